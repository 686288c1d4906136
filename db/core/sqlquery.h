#pragma once

#include "db/core/typetraits.h"
#include "db/core/types.h"

#include <QSet>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>

namespace DB {

namespace Internal {
class Statement;
} // namespace Internal

// A named statement on the connection. The name labels its log lines, its
// debug label and its errors; it must outlive the statement (a literal).
//
// Calling order: construct, prepare, bind every placeholder, exec, then
// hasRecords (a row may be missing) or first (a row must exist), next for
// further rows, reading the columns of the current row with value or the
// typed readers.
class SqlQuery
{
public:
    // Opens the connection first when it is closed.
    explicit SqlQuery(const char *name);
    ~SqlQuery();
    SqlQuery(const SqlQuery &) = delete;
    SqlQuery &operator=(const SqlQuery &) = delete;

    SqlQuery &prepare(const QString &text);
    // The same for a text that never varies between calls (values only ever
    // reach it as bound placeholders): the prepared statement is kept on the
    // connection and reused by the next statement of the same text.
    SqlQuery &prepareCached(const QString &text);

    // Binds one named placeholder as an input value.
    template <typename T>
    SqlQuery &bindValue(const QString &placeholder, const T &value)
    {
        bindVariant(placeholder, TypeUtils::toBindValue(value));
        return *this;
    }

    // The same, for a value that must never reach a log line: the statement
    // log shows '***' in its place.
    template <typename T>
    SqlQuery &bindValue(const QString &placeholder, const T &value, SensitiveTag)
    {
        markSensitive(placeholder);
        return bindValue(placeholder, value);
    }

    SqlQuery &markSensitive(const QString &placeholder);

    SqlQuery &exec();
    SqlQuery &exec(const QString &text);
    SqlQuery &first();
    bool hasRecords();
    bool next();
    int size() const;
    QVariant lastInsertId() const;
    int numRowsAffected() const;

    // The current row's columns, as the Qt driver converts them: an integer
    // as qlonglong, a real as double, text as QString, a blob as QByteArray,
    // NULL as a null QString.
    bool isNull(int column) const;
    QVariant value(int column) const;
    // value(column).toInt() and the like, without building the variant.
    int intValue(int column) const;
    qlonglong longLongValue(int column) const;
    float floatValue(int column) const;
    bool boolValue(int column) const;
    // A null string for SQL NULL, else value(column).toString().
    QString stringValue(int column) const;

    const char *name() const { return m_name; }

    // The statement-log text: the last prepared statement on one line with
    // every bound placeholder replaced by the literal of its value.
    std::string renderStatement() const;

private:
    void bindVariant(const QString &placeholder, QVariant value);
    [[noreturn]] void throwError(const char *operation) const;
    Internal::Statement &statement() const { return m_statement ? *m_statement : ownStatement(); }
    Internal::Statement &ownStatement() const;
    // Hands a statement taken from the connection's cache back to it.
    void release();
    void prepareOwn(const QString &text);
    [[noreturn]] void prepareFailed(const Internal::Statement &statement, const QString &text) const;

    const char *m_name;
    // The statement in use: the own one, or one taken from the cache.
    mutable Internal::Statement *m_statement = nullptr;
    // Made on first use.
    mutable std::unique_ptr<Internal::Statement> m_own;
    bool m_cached = false;
    QSet<QString> m_sensitive;
};

} // namespace DB
