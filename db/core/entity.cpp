/*
 * Holds the out-of-line parts of the generated entity helpers: a replaceable clock, the life-cycle
 * log lines, the errors that finders and saves throw, ORDER BY and paging text, the cached UPDATE
 * texts per dirty mask, the change-journal rows, and the collection of after-commit failures. The
 * UPDATE texts live in `g_connection.maskedTexts`, so every table shares one bounded cache.
 */
#include "db/core/entity.h"

#include "base/debugengine.h"

#include <QDebug>
#include <QTime>

#include <limits>

namespace DB {

QDateTime dropMilliseconds(const QDateTime &value)
{
    // An invalid value, or one already on a whole second, comes back as it is; 12:30:45.678
    // becomes 12:30:45, and setTime leaves the date and time zone alone.
    if (!value.isValid() || value.time().msec() == 0)
        return value;
    QDateTime cut = value;
    const QTime time = value.time();
    cut.setTime(QTime(time.hour(), time.minute(), time.second()));
    return cut;
}

namespace Internal {
namespace Entity {

namespace {

const char *const kLifeCycle = "DB::Object::life_cycle";

// A function-local static, so the clock exists on first use whatever the order of static
// initialisation; empty means the system clock.
std::function<QDateTime()> &clock()
{
    static std::function<QDateTime()> value;
    return value;
}

} // namespace

QDateTime now()
{
    const std::function<QDateTime()> &c = clock();
    return c ? c() : QDateTime::currentDateTimeUtc();
}

void setClock(std::function<QDateTime()> value)
{
    clock() = std::move(value);
}

// Saves the clock in force and pins a constant one; nested ClockAt objects must end in reverse
// order for each to give back the right clock.
ClockAt::ClockAt(const QDateTime &at)
    : m_previous(std::move(clock()))
{
    clock() = [at] { return at; };
}

ClockAt::~ClockAt()
{
    clock() = std::move(m_previous);
}

bool lifeCycleEnabled()
{
    return DebugEngine::is_debug_enabled_for(kLifeCycle).enabled();
}

void lifeCycle(const char *text, const QObject *object)
{
    const DebugEngine::LogInfo info = DebugEngine::is_debug_enabled_for(kLifeCycle);
    if (!info.enabled())
        return;
    const auto context = info.set_context();
    qCritical() << text << object;
}

void lifeCycleLoaded(const char *className, const char *operation, const QObject *object,
                     std::initializer_list<KeyPart> key)
{
    const DebugEngine::LogInfo info = DebugEngine::is_debug_enabled_for(kLifeCycle);
    if (!info.enabled())
        return;
    const auto context = info.set_context();
    const QByteArray text = QByteArray("[DB::Object::LifeCycle ") + className + "::" + operation + "]";
    // The QDebug object writes when it is destroyed at the end of the function, so the key parts
    // all go on this one line.
    QDebug line = qCritical();
    line << text.constData() << object << "Pk:";
    for (const KeyPart &part : key) {
        line << (QByteArray(part.name) + " =").constData();
        // A text key is printed as text; any other key value is printed as a long long.
        if (part.value.userType() == QMetaType::QString)
            line << part.value.toString();
        else
            line << part.value.toLongLong();
    }
}

void unknownConcreteInstance(const char *line)
{
    qCritical() << line;
    throw BaseError("Internal error: found unknown concrete instance");
}

void missingValue(const char *className, const char *table, const char *column)
{
    qCritical() << (QByteArray("[DB::") + className + "::save] Missing field value for " + column).constData();
    NotNullValidationError error(std::string("The field '") + table + "' can not be null");
    error.column = column;
    throw error;
}

int assignedIntKey(const SqlQuery &query, const char *table)
{
    const QVariant id = query.lastInsertId();
    bool ok = false;
    const qlonglong value = id.toLongLong(&ok);
    // A failed conversion, or a row id such as 2147483648 that an int cannot hold, throws instead
    // of truncating.
    if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw BaseError(QStringLiteral("Row id %1 assigned in table '%2' is outside the range of its key")
                            .arg(id.toString(), QString::fromUtf8(table))
                            .toStdString());
    return static_cast<int>(value);
}

std::string refuseSensitiveLiteral(const QVariant &)
{
    throw BaseError("A sensitive column can not be a query builder condition");
}

void existingObjectNotFound()
{
    throw BaseError("Internal error: existing object could not be found by primary key");
}

std::string orderByText(const std::vector<OrderByField> &order, const char *const *columns, std::size_t count,
                        const char *prefix)
{
    std::string text;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const OrderByField &item = order[i];
        bool known = false;
        // An exact, case-sensitive comparison with each column name in turn.
        for (std::size_t c = 0; c < count && !known; ++c)
            known = item.name == columns[c];
        if (!known) {
            qCritical() << (std::string(prefix) + " Invalid Order By Field:").c_str() << item.name.c_str();
            throw BaseError(std::string(prefix) + " Invalid Order By Field");
        }
        // For the items a ascending and b descending this builds " ORDER BY `a` ASC, `b` DESC".
        text += i == 0 ? " ORDER BY" : ",";
        text += " `";
        text += item.name;
        text += item.descending() ? "` DESC" : "` ASC";
    }
    return text;
}

void appendPaging(std::string &sql, int limit)
{
    // A negative limit means no paging; bindPaging must get the same limit, or the placeholders
    // and the bindings disagree.
    if (limit >= 0)
        sql += " LIMIT :limit OFFSET :offset";
}

void bindPaging(SqlQuery &query, int limit, int offset)
{
    if (limit < 0)
        return;
    query.bindValue(QStringLiteral(":limit"), limit);
    query.bindValue(QStringLiteral(":offset"), offset);
}

const QString &updateText(const UpdateStatement &statement, quint32 mask)
{
    auto &texts = g_connection.maskedTexts;
    // The key is the descriptor's address, so a descriptor must keep one address for as long as
    // its texts are used.
    const Connection::MaskedText key{&statement, mask};
    const auto found = texts.find(key);
    if (found != texts.end())
        return found->second;
    // A bound for the masks of every table; statements prepared with a text
    // dropped here keep their own copy.
    if (texts.size() >= 512)
        texts.clear();
    std::string sql = statement.head;
    bool first = true;
    for (int i = 0; i < statement.count; ++i) {
        // Bit i selects pieces[i]: with a mask of 0b101 the text is head, piece 0, ",", piece 2,
        // then where.
        if (!(mask & (1u << i)))
            continue;
        if (!first)
            sql += ',';
        sql += statement.pieces[i];
        first = false;
    }
    sql += statement.where;
    return texts.emplace(key, sqlText(sql)).first->second;
}

bool firstRow(SqlQuery &query)
{
    return query.hasRecords();
}

long long writeJournal(SqlQuery &query, const QDateTime &now, const JournalLink &link, const QVariant &rowKey)
{
    // Inside a DBSync scope no journal is written, and the 0 returned names no journal row.
    if (DB::in_dbsync())
        return 0;
    query.prepareCached(link.journalInsert);
    query.bindValue(link.timePlaceholder, now);
    query.exec();
    // The journal id is read before the statement is prepared again for the link row.
    const long long journalId = query.lastInsertId().toLongLong();
    query.prepareCached(link.linkInsert);
    query.bindValue(link.journalPlaceholder, journalId);
    query.bindValue(link.rowPlaceholder, rowKey);
    query.exec();
    return journalId;
}

void AfterCommitRun::keep(std::exception_ptr failure)
{
    // The first failure is kept for finish(); each later one is logged and dropped.
    if (!m_first) {
        m_first = failure;
        return;
    }
    try {
        // Rethrown only so that its message can be read.
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        qCritical() << "[DB::Transaction] after-commit callback failed:" << e.what();
    } catch (...) {
        qCritical() << "[DB::Transaction] after-commit callback failed:" << "unknown exception";
    }
}

void AfterCommitRun::finish() const
{
    if (m_first)
        std::rethrow_exception(m_first);
}

} // namespace Entity
} // namespace Internal
} // namespace DB
