#pragma once

// A working directory for the built program: a database file made from the
// project's schema, with "icon.path" on the icon resource file the build
// makes, and a serial code.

#include "tests/support/testdb.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class ProgramDir
{
public:
    ProgramDir() = default;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // The SQL text of one `Settings` row.
    static QString settingSql(const QString &key, const QString &value)
    {
        return QStringLiteral("INSERT INTO `Settings` (`Key`, `Value`) VALUES (%1, %2);")
            .arg(quoted(key), quoted(value));
    }
    static QString quoted(QString text)
    {
        return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
    }

    // Makes `name` from the schema, with the built icons under "icon.path"
    // (unless `withIcons` is false) and then `sql`. Empty on success, else
    // the reason.
    QString makeDatabase(const QString &sql = QString(), const QString &name = QStringLiteral("baykeeper.sqlite3"),
                         bool withIcons = true) const
    {
        QString error;
        const QString file = filePath(name);
        if (!TestDatabase::createDatabaseFile(file, &error))
            return error;
        QString rows = sql;
        if (withIcons)
            rows.prepend(settingSql(QStringLiteral("icon.path"), QStringLiteral(BK_ICONS_WHITE_FILE)));
        if (!rows.isEmpty() && !TestDatabase::execFile(file, rows, &error))
            return error;
        return QString();
    }

    bool writeSerialCode(const QByteArray &code = "TEST-0001\n") const
    {
        QFile file(filePath(QStringLiteral("serial_code")));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(code) == code.size();
    }

    QStringList entries() const
    {
        return QDir(path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden, QDir::Name);
    }

private:
    QTemporaryDir m_dir;
};
