#pragma once

// Reads the database of a program the test runs, beside it: a read-only
// connection of its own, gone again before the rows are returned.

#include <QLatin1Char>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace ProgramDatabase {

// The rows of `sql` as "a,b,..."; none when the file or the query fails.
inline QStringList rows(const QString &database, const QString &sql)
{
    QStringList result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(sql);
            while (query.next()) {
                QStringList row;
                for (int i = 0; query.value(i).isValid(); ++i)
                    row << query.value(i).toString();
                result << row.join(QLatin1Char(','));
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return result;
}

} // namespace ProgramDatabase
