#pragma once

#include "db/core/sqlquery.h"

#include <QString>

#include <memory>
#include <utility>

namespace DB {

// Cursor over an executed statement: each next() decodes one more row into a
// new object owned by the caller, or gives null once the rows are exhausted.
template <typename T>
class QueryResult
{
public:
    using Decoder = std::unique_ptr<T> (*)(SqlQuery &);

    QueryResult() = default;
    QueryResult(Decoder decoder, std::unique_ptr<SqlQuery> query)
        : d(new Private{decoder, std::move(query)})
    {
    }
    QueryResult(QueryResult &&) noexcept = default;
    QueryResult &operator=(QueryResult &&) noexcept = default;
    QueryResult(const QueryResult &) = delete;
    QueryResult &operator=(const QueryResult &) = delete;
    ~QueryResult() = default;

    std::unique_ptr<T> next()
    {
        if (!d || !d->decoder || !d->query)
            return nullptr;
        return d->decoder(*d->query);
    }

private:
    struct Private
    {
        Decoder decoder;
        std::unique_ptr<SqlQuery> query;
    };
    std::unique_ptr<Private> d;
};

// A statement text with its row decoder. Each exec() prepares a fresh
// statement, runs it and hands it over to the result it returns. A text run
// again reuses the connection's prepared statement of that text while no
// other result holds it.
template <typename T>
class PreparedQuery
{
public:
    using Decoder = typename QueryResult<T>::Decoder;

    PreparedQuery(QString text, Decoder decoder)
        : d(new Private{std::move(text), decoder, nullptr})
    {
    }
    PreparedQuery(PreparedQuery &&) noexcept = default;
    PreparedQuery &operator=(PreparedQuery &&) noexcept = default;
    PreparedQuery(const PreparedQuery &) = delete;
    PreparedQuery &operator=(const PreparedQuery &) = delete;
    ~PreparedQuery() = default;

    QueryResult<T> exec()
    {
        if (!d->query) {
            d->query = std::make_unique<SqlQuery>("DB::QueryResult<T>::exec");
            d->query->prepareCached(d->text);
        }
        d->query->exec();
        return QueryResult<T>(d->decoder, std::move(d->query));
    }

    const QString &text() const { return d->text; }

private:
    struct Private
    {
        QString text;
        Decoder decoder;
        std::unique_ptr<SqlQuery> query;
    };
    std::unique_ptr<Private> d;
};

} // namespace DB
