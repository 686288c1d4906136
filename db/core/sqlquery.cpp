/*
 * Wraps one Internal::Statement behind a named interface that throws on failure. A query either
 * owns a statement, made lazily by ownStatement, or borrows one from the connection's statement
 * cache through prepareCached. release hands a borrowed statement back on re-prepare and in the
 * destructor, freeing that cache entry for the next query of the same text. Failures of prepare,
 * exec and first are logged with the name in brackets and thrown as SqlQueryError with the
 * statement's driver text, database text and native code. When its debug category is enabled, exec
 * also logs the statement with bound values substituted by renderStatement.
 */
#include "db/core/sqlquery.h"

#include "base/debugengine.h"
#include "db/core/connection.h"
#include "db/core/errors.h"
#include "db/core/statement.h"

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
    // A connection that cannot be opened throws during construction, with "Open" as the operation.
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

Internal::Statement &SqlQuery::ownStatement() const
{
    // The mutable members let const readers create the own statement on first use, which also
    // becomes the statement in use.
    if (!m_own)
        m_own = std::make_unique<Internal::Statement>();
    m_statement = m_own.get();
    return *m_statement;
}

void SqlQuery::release()
{
    if (!m_cached)
        return;
    Internal::g_connection.statements.give(m_statement);
    // Falls back to the own statement, which may still be null, and drops the sensitive marks that
    // belonged to the borrowed text.
    m_statement = m_own.get();
    m_cached = false;
    m_sensitive.clear();
}

void SqlQuery::prepareFailed(const Internal::Statement &statement, const QString &text) const
{
    qCritical() << prefixed(m_name, "Prepare SQL Error:").constData() << statement.lastError().toSqlError()
                << "SQL:" << text;
    throwError("prepare");
}

void SqlQuery::prepareOwn(const QString &text)
{
    Internal::Statement &own = statement();
    if (!own.prepare(text))
        prepareFailed(own, text);
}

SqlQuery &SqlQuery::prepare(const QString &text)
{
    release();
    prepareOwn(text);
    return *this;
}

SqlQuery &SqlQuery::prepareCached(const QString &text)
{
    release();
    Internal::StatementCache &cache = Internal::g_connection.statements;
    // A cached statement of the same text that no other query holds is reused without preparing
    // again.
    if (Internal::Statement *cached = cache.take(text)) {
        m_statement = cached;
        m_cached = true;
        return *this;
    }
    auto prepared = std::make_unique<Internal::Statement>();
    if (!prepared->prepare(text)) {
        // Kept as the own statement, so that its error can be read.
        m_own = std::move(prepared);
        m_statement = m_own.get();
        prepareFailed(*m_statement, text);
    }
    // A non-null result is the statement the cache now keeps; it is used as borrowed and handed
    // back by release.
    if (Internal::Statement *cached = cache.insert(text, prepared)) {
        m_statement = cached;
        m_cached = true;
    } else {
        // The text is held by a statement in use (or the cache is full of
        // them): this one stays private.
        m_own = std::move(prepared);
        m_statement = m_own.get();
    }
    return *this;
}

SqlQuery &SqlQuery::markSensitive(const QString &placeholder)
{
    m_sensitive.insert(placeholder);
    return *this;
}

void SqlQuery::bindVariant(const QString &placeholder, QVariant value)
{
    statement().bind(placeholder, std::move(value));
}

SqlQuery &SqlQuery::exec()
{
    const DebugEngine::Label label = DebugEngine::add_label(m_name);
    const DebugEngine::LogInfo info = DebugEngine::is_debug_enabled_for("DB::SqlQuery::stmt");
    if (info.enabled()) {
        const auto context = info.set_context();
        qCritical().noquote() << prefixed(m_name, "SQL:").constData() << QString::fromStdString(renderStatement());
    }
    Internal::Statement &running = statement();
    if (!running.exec()) {
        // With quietAboutLocks set, lock errors are not logged, but they are still thrown.
        if (!Internal::g_connection.quietAboutLocks
            || !isLockErrorCode(running.lastError().nativeErrorCode.toStdString()))
            qCritical() << prefixed(m_name, "SQL Error:").constData() << running.lastError().toSqlError() << "SQL:"
                        << running.text();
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
    Internal::Statement &current = statement();
    if (current.at() == 0 || current.first())
        return *this;
    // Reached for a result with no rows, or one already moved past its first row on the
    // forward-only statement.
    qCritical() << prefixed(m_name, "SQL returned 0 rows, 1 row was expected").constData();
    throwError("first");
}

bool SqlQuery::hasRecords()
{
    Internal::Statement &current = statement();
    // The same test as first, without logging or throwing: false for a result with no rows.
    return current.at() == 0 || current.first();
}

bool SqlQuery::next()
{
    return statement().next();
}

bool SqlQuery::isNull(int column) const
{
    return statement().isNull(column);
}

QVariant SqlQuery::value(int column) const
{
    return statement().value(column);
}

int SqlQuery::intValue(int column) const
{
    return statement().intValue(column);
}

qlonglong SqlQuery::longLongValue(int column) const
{
    return statement().longLongValue(column);
}

float SqlQuery::floatValue(int column) const
{
    return statement().floatValue(column);
}

bool SqlQuery::boolValue(int column) const
{
    return statement().boolValue(column);
}

QString SqlQuery::stringValue(int column) const
{
    return statement().stringValue(column);
}

int SqlQuery::size() const
{
    // The driver does not count the rows of a result.
    return -1;
}

QVariant SqlQuery::lastInsertId() const
{
    return statement().lastInsertId();
}

int SqlQuery::numRowsAffected() const
{
    return statement().numRowsAffected();
}

void SqlQuery::throwError(const char *operation) const
{
    const Internal::StatementError &error = statement().lastError();
    throw SqlQueryError(m_name, operation, error.driverText.toStdString().c_str(),
                        error.databaseText.toStdString().c_str(), error.nativeErrorCode.toStdString().c_str());
}

std::string SqlQuery::renderStatement() const
{
    std::string text = statement().text().toStdString();
    // Newlines become blanks and runs of blanks collapse to one, so the logged statement fits on
    // one line.
    text = std::regex_replace(text, std::regex("\n"), " ");
    text = std::regex_replace(text, std::regex(" [ ]*"), " ");

    const QMap<QString, QVariant> bound = statement().boundValues();
    std::vector<std::string> literals;
    // The reserve matters because occurrences keep pointers into literals. At most one literal is
    // pushed per bound value, so no reallocation can move them.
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
            // A match counts only where no letter or digit follows. An underscore does not end a
            // name here, so ":a" also matches at the start of ":a_b".
            if (after == text.size() || !isAsciiLetterOrDigit(text[after]))
                occurrences.push_back({found, placeholder.size(), &literals.back()});
        }
    }

    // One placeholder may begin another (":a" and ":a_b"): the longer one wins.
    std::sort(occurrences.begin(), occurrences.end(), [](const Occurrence &a, const Occurrence &b) {
        return a.position != b.position ? a.position < b.position : a.length > b.length;
    });
    std::vector<Occurrence> chosen;
    for (const Occurrence &occurrence : occurrences) {
        // A match that starts inside the span of the last chosen one overlaps it and is dropped.
        if (!chosen.empty() && occurrence.position < chosen.back().position + chosen.back().length)
            continue;
        chosen.push_back(occurrence);
    }
    // Replacing from the last match backwards keeps earlier positions valid even though literals
    // differ in length from their placeholders.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it)
        text.replace(it->position, it->length, *it->literal);
    return text;
}

} // namespace DB
