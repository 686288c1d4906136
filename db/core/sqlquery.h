#pragma once

#include "db/core/typetraits.h"
#include "db/core/types.h"

#include <QSet>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>

namespace DB {

// A named statement on the connection. The name labels its log lines, its
// debug label and its errors; it must outlive the statement (a literal).
//
// Calling order: construct, prepare, bind every placeholder, exec, then
// hasRecords (a row may be missing) or first (a row must exist), next for
// further rows, reading the columns from query().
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
    bool isNull(int column) const;
    int size() const;
    QVariant lastInsertId() const;
    int numRowsAffected() const;
    QVariant value(int column) const { return q().value(column); }

    const char *name() const { return m_name; }
    QSqlQuery &query() { return q(); }
    const QSqlQuery &query() const { return q(); }

    // The statement-log text: the last prepared statement on one line with
    // every bound placeholder replaced by the literal of its value.
    std::string renderStatement() const;

private:
    void bindVariant(const QString &placeholder, const QVariant &value);
    [[noreturn]] void throwError(const char *operation) const;
    QSqlQuery &q() const;
    // Hands a statement taken from the connection's cache back to it.
    void release();
    void prepareQuery(const QString &text);

    const char *m_name;
    // Made on first use; taken from the cache when m_cachedText is set.
    mutable std::unique_ptr<QSqlQuery> m_query;
    QString m_cachedText;
    QSet<QString> m_sensitive;
};

} // namespace DB
