#include "db/core/sqlquery.h"

#include "app/debugengine.h"
#include "db/core/connection.h"
#include "db/core/errors.h"

#include <QDebug>
#include <QSqlError>

#include <algorithm>
#include <regex>
#include <vector>

namespace DB {

namespace {

void ensureOpen(const char *name)
{
    Internal::OpenFailure failure;
    if (!Internal::ensure_open(failure))
        throw SqlQueryError(name, "Open", failure.driverText.c_str(), failure.databaseText.c_str(),
                            failure.nativeErrorCode.c_str());
}

bool isAsciiLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

QByteArray prefixed(const char *name, const char *suffix)
{
    return QByteArray("[") + name + "] " + suffix;
}

struct Occurrence
{
    size_t position;
    size_t length;
    const std::string *literal;
};

} // namespace

SqlQuery::SqlQuery(const char *name)
    : m_name(name)
{
    ensureOpen(name);
}

SqlQuery::~SqlQuery()
{
    release();
}

QSqlQuery &SqlQuery::q() const
{
    if (!m_query) {
        m_query = std::make_unique<QSqlQuery>(Internal::g_connection.database);
        // Rows are read once, front to back; nothing needs them cached.
        m_query->setForwardOnly(true);
    }
    return *m_query;
}

void SqlQuery::release()
{
    if (m_cachedText.isEmpty())
        return;
    Internal::g_connection.statements.give(std::move(m_cachedText), std::move(m_query));
    m_cachedText.clear();
    m_sensitive.clear();
}

void SqlQuery::prepareQuery(const QString &text)
{
    if (!q().prepare(text)) {
        qCritical() << prefixed(m_name, "Prepare SQL Error:").constData() << m_query->lastError() << "SQL:" << text;
        throwError("prepare");
    }
}

SqlQuery &SqlQuery::prepare(const QString &text)
{
    release();
    prepareQuery(text);
    return *this;
}

SqlQuery &SqlQuery::prepareCached(const QString &text)
{
    release();
    if (std::unique_ptr<QSqlQuery> cached = Internal::g_connection.statements.take(text)) {
        m_query = std::move(cached);
    } else {
        m_query.reset();
        prepareQuery(text);
    }
    m_cachedText = text;
    return *this;
}

SqlQuery &SqlQuery::markSensitive(const QString &placeholder)
{
    m_sensitive.insert(placeholder);
    return *this;
}

void SqlQuery::bindVariant(const QString &placeholder, const QVariant &value)
{
    q().bindValue(placeholder, value, QSql::In);
}

SqlQuery &SqlQuery::exec()
{
    const DebugEngine::Label label = DebugEngine::add_label(m_name);
    const DebugEngine::LogInfo info = DebugEngine::is_debug_enabled_for("DB::SqlQuery::stmt");
    if (info.enabled()) {
        const auto context = info.set_context();
        qCritical().noquote() << prefixed(m_name, "SQL:").constData() << QString::fromStdString(renderStatement());
    }
    QSqlQuery &query = q();
    if (!query.exec()) {
        qCritical() << prefixed(m_name, "SQL Error:").constData() << query.lastError() << "SQL:" << query.lastQuery();
        throwError("exec");
    }
    return *this;
}

SqlQuery &SqlQuery::exec(const QString &text)
{
    prepare(text);
    return exec();
}

SqlQuery &SqlQuery::first()
{
    // Already on the first row (after hasRecords): stay there.
    QSqlQuery &query = q();
    if (query.at() == 0 || query.first())
        return *this;
    qCritical() << prefixed(m_name, "SQL returned 0 rows, 1 row was expected").constData();
    throwError("first");
}

bool SqlQuery::hasRecords()
{
    QSqlQuery &query = q();
    return query.at() == 0 || query.first();
}

bool SqlQuery::next()
{
    return q().next();
}

bool SqlQuery::isNull(int column) const
{
    return q().isNull(column);
}

int SqlQuery::size() const
{
    return q().size();
}

QVariant SqlQuery::lastInsertId() const
{
    return q().lastInsertId();
}

int SqlQuery::numRowsAffected() const
{
    return q().numRowsAffected();
}

void SqlQuery::throwError(const char *operation) const
{
    const QSqlError error = q().lastError();
    throw SqlQueryError(m_name, operation, error.driverText().toStdString().c_str(),
                        error.databaseText().toStdString().c_str(), error.nativeErrorCode().toStdString().c_str());
}

std::string SqlQuery::renderStatement() const
{
    std::string text = q().lastQuery().toStdString();
    text = std::regex_replace(text, std::regex("\n"), " ");
    text = std::regex_replace(text, std::regex(" [ ]*"), " ");

    const QMap<QString, QVariant> bound = q().boundValues();
    std::vector<std::string> literals;
    literals.reserve(static_cast<size_t>(bound.size()));
    std::vector<Occurrence> occurrences;
    for (auto it = bound.constBegin(); it != bound.constEnd(); ++it) {
        try {
            literals.push_back(m_sensitive.contains(it.key()) ? std::string("'***'")
                                                              : TypeUtils::toSqlLiteral(it.value()));
        } catch (const std::exception &) {
            // Logged by the renderer; the placeholder stays as it is.
            literals.emplace_back();
            continue;
        }
        const std::string placeholder = it.key().toStdString();
        if (placeholder.empty())
            continue;
        for (size_t found = text.find(placeholder); found != std::string::npos;
             found = text.find(placeholder, found + 1)) {
            const size_t after = found + placeholder.size();
            if (after == text.size() || !isAsciiLetterOrDigit(text[after]))
                occurrences.push_back({found, placeholder.size(), &literals.back()});
        }
    }

    // One placeholder may begin another (":a" and ":a_b"): the longer one wins.
    std::sort(occurrences.begin(), occurrences.end(), [](const Occurrence &a, const Occurrence &b) {
        return a.position != b.position ? a.position < b.position : a.length > b.length;
    });
    std::vector<Occurrence> kept;
    for (const Occurrence &occurrence : occurrences) {
        if (!kept.empty() && occurrence.position < kept.back().position + kept.back().length)
            continue;
        kept.push_back(occurrence);
    }
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        text.replace(it->position, it->length, *it->literal);
    return text;
}

} // namespace DB
