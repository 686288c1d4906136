/*
 * Implements the locker side of office reservations. LockerComponent is the single instance per
 * process and owns a Private, which holds the call function to the manager node, the timings and
 * the expiry timer. Remote requests first wait for the journal synchronisation or their time-out,
 * then call the manager node and report through a callback with an ok flag. A reservation resolves
 * to a local row that must already have arrived. Listing a user's assignments expires the due ones
 * first, and a repeating timer expires due rows in one commit and re-arms for the next planned
 * end; assignment commits pull it forward to the short interval.
 */
#include "cluster/officemanager.h"

#include "base/debugengine.h"
#include "cluster/databasesynchronization.h"
#include "db/core/jsonaccessors.h"
#include "db/core/transaction.h"
#include "db/models/door.h"
#include "db/models/doorassignment.h"

#include <QJsonArray>
#include <QPointer>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace OfficeManager {

LockerComponent *LockerComponent::m_instance = nullptr;

namespace {

const char kLog[] = "log";

using Baykeeper::CallResult;

// QTimer takes an int, so spans are clamped into 0 to INT_MAX; for example 3,000,000,000 ms
// becomes 2147483647 and a negative span becomes 0.
int toInterval(std::chrono::milliseconds ms)
{
    return int(std::clamp<qint64>(ms.count(), 0, std::numeric_limits<int>::max()));
}

// The rows of a query, all read before any of them is saved.
template <typename Builder, typename Row>
std::vector<std::unique_ptr<Row>> readAll(const Builder &builder)
{
    // The result is drained into the vector first, so that the saves made afterwards never run
    // while the query is still open.
    std::vector<std::unique_ptr<Row>> rows;
    auto result = builder.exec();
    while (auto row = result.next())
        rows.push_back(std::move(row));
    return rows;
}

// Expires the due rows and keeps those the user still sees.
void collectListed(std::vector<std::unique_ptr<DB::OfficeDoorAssignment>> rows, std::vector<LocalAssignment> &out)
{
    for (auto &row : rows) {
        // Expiry runs before the filters, so a row whose end has just passed is judged by its new
        // expired state.
        expire_if_due(*row);
        if (row->getIsDeleted())
            continue;
        // An expired row stays listed only when the user may still remove it; otherwise it is
        // dropped like a deleted one.
        if (row->getExpired() && !row->getAllowRemovalByUserAfterExpiration())
            continue;
        DEBUG_ENGINE_LOG(kLog, qCritical() << "[OfficeManager] assignment" << row->getId());
        out.emplace_back(std::move(row));
    }
}

} // namespace

// --------------------------------------------------------------- UsageRule

UsageRule::UsageRule(const QJsonValue &value)
    : m_rule(value.toObject())
{
}

UsageRule::Status UsageRule::getStatus() const
{
    // A missing Status, or any text not matched below, gives Unknown.
    const QString status = m_rule.value(QStringLiteral("Status")).toString();
    if (status == QLatin1String("Available"))
        return Available;
    if (status == QLatin1String("MaxNumberOfAssignmentsReached"))
        return MaxNumberOfAssignmentsReached;
    if (status == QLatin1String("NoAvailableDoors"))
        return NoAvailableDoors;
    if (status == QLatin1String("Expired"))
        return Expired;
    return Unknown;
}

// Kept in the rule's interface, though no screen shows a rule's name and the
// manager node sends none to take it from: the fixed text is meant, and
// nothing calls it.
QString UsageRule::getDisplayName() const
{
    return QStringLiteral("TODO");
}

void UsageRule::make_reservation(DB::UserPk user, std::chrono::milliseconds timeout,
                                 std::function<void(LocalAssignment, bool)> callback) const
{
    // Goes through the single instance, so this throws std::logic_error when no LockerComponent
    // exists.
    LockerComponent::instance().d().makeReservation(*this, user, timeout, std::move(callback));
}

// --------------------------------------------------------- LocalAssignment

LocalAssignment::LocalAssignment() = default;
LocalAssignment::LocalAssignment(std::unique_ptr<DB::OfficeDoorAssignment> assignment)
    : m_assignment(std::move(assignment))
{
}
LocalAssignment::LocalAssignment(LocalAssignment &&) noexcept = default;
LocalAssignment &LocalAssignment::operator=(LocalAssignment &&) noexcept = default;
LocalAssignment::~LocalAssignment() = default;

// These accessors dereference the row, so they must only be called on an assignment that is not
// empty.
DB::DoorPk LocalAssignment::getDoorPk() const
{
    return m_assignment->getDoorPk();
}

bool LocalAssignment::getExpired() const
{
    return m_assignment->getExpired();
}

QDateTime LocalAssignment::getExpiredAt() const
{
    return m_assignment->getExpiredAt();
}

QDateTime LocalAssignment::getExpiresAt() const
{
    return m_assignment->getExpiresAt();
}

bool LocalAssignment::getAllowTerminateByUser() const
{
    return m_assignment->getAllowTerminateByUser();
}

bool LocalAssignment::getAllowRemovalByUserAfterExpiration() const
{
    return m_assignment->getAllowRemovalByUserAfterExpiration();
}

bool LocalAssignment::terminate()
{
    // Always reports true; whatever remove does with the row is left to the row itself.
    m_assignment->remove();
    return true;
}

// ------------------------------------------------------------------ expiry

void expire_if_due(DB::OfficeDoorAssignment &assignment)
{
    expire_if_due(assignment, QDateTime::currentDateTimeUtc());
}

void expire_if_due(DB::OfficeDoorAssignment &assignment, const QDateTime &now)
{
    // An already expired row is left untouched, so a later pass never overwrites its reason or
    // time.
    if (assignment.getExpired())
        return;
    const QDateTime expiresAt = assignment.getExpiresAt();
    // A row with no planned end never expires here, and the row is due once now is equal to or
    // later than its end.
    if (expiresAt.isNull() || now < expiresAt)
        return;
    assignment.setExpired(true);
    DB::optional<DB::OfficeDoorAssignmentExpiredReason> reason;
    if (const auto planned = assignment.getExpiresAtReason())
        reason = DB::OfficeDoorAssignmentExpiredReason(int(*planned));
    assignment.setExpiredReason(reason);
    // The expiry time is the planned end, not the pass time, so a late pass still records when the
    // assignment actually ended.
    assignment.setExpiredAt(expiresAt);
    assignment.save();
}

// ----------------------------------------------------------------- Private

Private::Private(LockerServices::CallFunction call, Timings timings)
    : call(LockerServices::orFailing(std::move(call)))
    , timings(timings)
{
    connect(&expiryTimer, &QTimer::timeout, this, &Private::expiryPass);
    expiryTimer.setSingleShot(false);
    // The first pass waits for timings.first; after that, each pass sets the next interval itself.
    expiryTimer.start(toInterval(timings.first));
    // Registered for as long as this lives.
    DB::OfficeDoorAssignment::add_callback_after_commit(
        this, [this](const DB::OfficeDoorAssignment::CommitCallbackInfo &) {
            // Any committed assignment may have a new or earlier end, so the next pass is pulled
            // forward to the short interval.
            expiryTimer.start(toInterval(this->timings.soon));
        });
}

Private::~Private() = default;

void Private::afterJournalSynced(std::chrono::milliseconds timeout, std::function<void()> then) const
{
    // Both releases end with the service: a call must not go out on behalf
    // of a service (and a caller) that has been taken down meanwhile.
    const QPointer<Private> self(const_cast<Private *>(this));
    // Two paths can release: the time-out and the end of the synchronisation wait. The shared flag
    // lets only the first one run then.
    auto done = std::make_shared<bool>(false);
    auto proceed = [done, then = std::move(then)] {
        if (*done)
            return;
        *done = true;
        then();
    };
    // The wait has no limit of its own; the caller's time-out bounds it, and
    // a release after that is ignored.
    QTimer::singleShot(toInterval(timeout), self.data(), proceed);
    DatabaseSynchronization::wait_for_master_is_synced([self, proceed](bool) {
        if (self)
            proceed();
    });
}

void Private::getRemoteOptionsForUser(DB::UserPk user, std::chrono::milliseconds timeout,
                                      std::function<void(AvailableOptions, bool)> callback) const
{
    // The call function and the request are copied into the deferred lambda, so nothing in it
    // refers back to this object.
    const QJsonObject params{{"User", user.asJson()}};
    LockerServices::CallFunction call = this->call;
    afterJournalSynced(timeout, [call, params, timeout, user, callback] {
        auto answer = [user, callback](const CallResult &outcome) {
            AvailableOptions options{user, {}};
            bool ok = false;
            try {
                if (outcome.error)
                    std::rethrow_exception(outcome.error);
                const QJsonObject result = ::getObject(outcome.value);
                const QJsonValue rules = result.value(QStringLiteral("Rules"));
                // A Rules member that is missing or not an array gives an empty rule list that
                // still counts as a success.
                if (rules.isArray()) {
                    for (const QJsonValue &rule : rules.toArray())
                        options.rules.emplace_back(rule);
                }
                ok = true;
            } catch (...) {
                qCritical().noquote() << "[OfficeManager]"
                                      << "Could not getRemoteOptionsForUser:"
                                      << LockerServices::errorText(std::current_exception());
                // On any failure the callback gets the user with no rules and false; it is only
                // called when it is not empty.
                options.rules.clear();
            }
            if (callback)
                callback(std::move(options), ok);
        };
        call(QStringLiteral("OfficeManager::get_options_for_user"), params, timeout, answer);
    });
}

void Private::makeReservation(const UsageRule &rule, DB::UserPk user, std::chrono::milliseconds timeout,
                              std::function<void(LocalAssignment, bool)> callback) const
{
    QJsonObject params{{"User", user.asJson()}};
    // A rule without "Pk" sends no "Rule".
    const QJsonValue pk = rule.json().value(QStringLiteral("Pk"));
    if (!pk.isUndefined())
        params.insert(QStringLiteral("Rule"), pk);
    LockerServices::CallFunction call = this->call;
    afterJournalSynced(timeout, [call, params, timeout, callback] {
        auto answer = [callback](const CallResult &outcome) {
            LocalAssignment assignment;
            bool ok = false;
            try {
                if (outcome.error)
                    std::rethrow_exception(outcome.error);
                const QJsonObject result = ::getObject(outcome.value);
                const QJsonValue key = result.value(QStringLiteral("assignment"));
                // fromJson may throw on a malformed key; that lands in the catch below and gives
                // an empty assignment and false.
                const DB::OfficeDoorAssignmentPk pk = DB::OfficeDoorAssignmentPk::fromJson(key);
                // The row must have arrived through synchronisation already.
                if (key.toObject().contains(QStringLiteral("Id"))) {
                    if (auto row = pk.findByPk()) {
                        assignment = LocalAssignment(std::move(row));
                        ok = true;
                    }
                }
            } catch (...) {
                qCritical().noquote() << "[OfficeManager]"
                                      << "Could not make_reservation:"
                                      << LockerServices::errorText(std::current_exception());
                assignment = LocalAssignment();
                ok = false;
            }
            if (callback)
                callback(std::move(assignment), ok);
        };
        call(QStringLiteral("OfficeManager::create_assignment_for_user"), params, timeout, answer);
    });
}

std::vector<LocalAssignment> Private::getLocalAssignments(DB::UserPk user) const
{
    DEBUG_ENGINE_LOG(kLog, qCritical() << "[OfficeManager] Getting local assignments for user" << user.Id);
    // The user's live rows by the user's index, with the user bound: a
    // statement made for one user serves every other (a builder would write
    // the user into its text and prepare it again for each new user).
    std::vector<std::unique_ptr<DB::OfficeDoorAssignment>> permanentRows;
    std::vector<std::unique_ptr<DB::OfficeDoorAssignment>> dynamicRows;
    // Every row is read before the first expiry saves one.
    DB::PermanentDoorAssignment::getAllViaIndexUser(
        user.Id, [&](std::unique_ptr<DB::PermanentDoorAssignment> row) { permanentRows.push_back(std::move(row)); });
    DB::DynamicDoorAssignment::getAllViaIndexUser(
        user.Id, [&](std::unique_ptr<DB::DynamicDoorAssignment> row) { dynamicRows.push_back(std::move(row)); });

    std::vector<LocalAssignment> listed;
    // Permanent rows are listed before dynamic ones, and each set keeps the order in which the
    // index returned it.
    collectListed(std::move(permanentRows), listed);
    collectListed(std::move(dynamicRows), listed);
    return listed;
}

void Private::expiryPass()
{
    // One timestamp serves both the query and each expiry check, so a row counts as due by the
    // same instant throughout the pass.
    const QDateTime start = QDateTime::currentDateTimeUtc();

    DB::OfficeDoorAssignmentQueryBuilder due;
    due.where_eq(false, DB::OfficeDoorAssignment::Field::Expired, false)
        .where_less_than(DB::OfficeDoorAssignment::Field::ExpiresAt, start);
    // Every due row is read before the first one is saved.
    auto rows = readAll<DB::OfficeDoorAssignmentQueryBuilder, DB::OfficeDoorAssignment>(due);
    // All due rows are saved inside one commit, so an assignment commit is made once per pass
    // rather than once per row.
    DB::commitAsOnePass("office_expiry_pass", [&rows, &start] {
        for (auto &row : rows)
            expire_if_due(*row, start);
    });

    DB::OfficeDoorAssignmentQueryBuilder next;
    next.where_eq(false, DB::OfficeDoorAssignment::Field::Expired, false)
        .where_is_null(true, DB::OfficeDoorAssignment::Field::ExpiresAt)
        .order(DB::OfficeDoorAssignment::Field::ExpiresAt, DB::order::ASC)
        .limit(1);
    std::unique_ptr<DB::OfficeDoorAssignment> nextRow;
    {
        auto result = next.exec();
        nextRow = result.next();
    }

    // A span beyond the timer's range re-arms it at the longest it takes.
    expiryTimer.start(toInterval(expiryInterval(start, nextRow ? nextRow->getExpiresAt() : QDateTime(), timings)));
}

std::chrono::milliseconds expiryInterval(const QDateTime &start, const QDateTime &next, const Timings &timings)
{
    // With defaults, a null next gives 300000 ms and a next already before start gives 2000 ms; a
    // next equal to start gives 0.
    if (next.isNull())
        return timings.idle;
    if (next < start)
        return timings.soon;
    return std::chrono::milliseconds(start.msecsTo(next));
}

// ---------------------------------------------------------- LockerComponent

LockerComponent::LockerComponent(Baykeeper::LockerComponent &, Timings timings)
    : LockerComponent(LockerServices::linkCall(), timings)
{
}

LockerComponent::LockerComponent(LockerServices::CallFunction call, Timings timings)
{
    const auto label = DebugEngine::add_label("OfficeManager::constructor");
    // A second instance throws before its Private is built, so no second expiry timer or commit
    // callback is ever created.
    if (m_instance)
        throw std::logic_error("Contructing OfficeManager::LockerComponent instance again");
    m_private = std::make_unique<Private>(std::move(call), timings);
    m_instance = this;
}

LockerComponent::~LockerComponent()
{
    // Private is destroyed first, which stops its timer and drops its commit callback while the
    // instance is still registered.
    m_private.reset();
    // The static pointer is cleared only if it points at this object.
    if (m_instance == this)
        m_instance = nullptr;
}

LockerComponent &LockerComponent::instance()
{
    if (!m_instance)
        throw std::logic_error("Using uncontructed OfficeManager::LockerComponent instance");
    return *m_instance;
}

void LockerComponent::getRemoteOptionsForUser(DB::UserPk user, std::chrono::milliseconds timeout,
                                              std::function<void(AvailableOptions, bool)> callback) const
{
    m_private->getRemoteOptionsForUser(user, timeout, std::move(callback));
}

std::vector<LocalAssignment> LockerComponent::getLocalAssignments(DB::UserPk user) const
{
    return m_private->getLocalAssignments(user);
}

} // namespace OfficeManager
