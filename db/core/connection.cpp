#include "db/core/connection.h"

#include "db/core/transaction.h"

#include <QSqlError>

namespace DB {
namespace Internal {

namespace {
constexpr std::size_t kCachedStatements = 128;
} // namespace

StatementCache::StatementCache() = default;
StatementCache::~StatementCache() = default;

std::size_t StatementCache::Hash::operator()(const QString &text) const
{
    const int size = text.size();
    std::size_t hash = static_cast<std::size_t>(size);
    const int step = size > 32 ? size / 32 : 1;
    for (int i = 0; i < size; i += step)
        hash = hash * 31 + text.at(i).unicode();
    return hash;
}

std::unique_ptr<QSqlQuery> StatementCache::take(const QString &text)
{
    const auto it = m_entries.find(text);
    if (it == m_entries.end())
        return nullptr;
    std::unique_ptr<QSqlQuery> query = std::move(it->second.query);
    m_entries.erase(it);
    return query;
}

void StatementCache::give(QString text, std::unique_ptr<QSqlQuery> query)
{
    if (!query || !g_connection.database.isOpen())
        return;
    const auto found = m_entries.find(text);
    if (found != m_entries.end())
        return;
    query->finish();
    if (m_entries.size() >= kCachedStatements) {
        // Full: the statement given back longest ago goes.
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->second.stamp < oldest->second.stamp)
                oldest = it;
        m_entries.erase(oldest);
    }
    m_entries.emplace(std::move(text), Entry{std::move(query), ++m_clock});
}

void StatementCache::clear()
{
    m_entries.clear();
}

Connection g_connection;

Connection::Connection() = default;
Connection::~Connection() = default;

bool ensure_open(OpenFailure &failure)
{
    QSqlDatabase &db = g_connection.database;
    const auto &stack = g_connection.transactionStack;
    if (!stack.empty() && (stack.back()->connectionLost || !db.isOpen())) {
        failure = {"connection lost inside a transaction", "", ""};
        return false;
    }
    if (db.isOpen())
        return true;
    g_connection.statements.clear();
    const bool opened = db.open();
    if (opened && db.isOpen() && !db.isOpenError())
        return true;
    const QSqlError error = db.lastError();
    failure = {error.driverText().toStdString(), error.databaseText().toStdString(),
               error.nativeErrorCode().toStdString()};
    return false;
}

} // namespace Internal
} // namespace DB
