// Office reservations on a database made from the schema: the rule status,
// the requests and their answers (through a remote that answers as
// scripted), the listing of a user's assignments, the expiry of one
// assignment and the expiry timer.

#include "cluster/databasesynchronization_p.h"
#include "cluster/officemanager.h"
#include "db/core/connection.h"
#include "db/models/door.h"
#include "db/models/doorassignment.h"
#include "db/models/mainjournal.h"

#include "scriptedremote.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdb.h"
#include "tests/support/timerorder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QtTest>

using namespace std::chrono_literals;
using OfficeManager::LocalAssignment;
using OfficeManager::UsageRule;
namespace DS = DatabaseSynchronization;

namespace {

// Method names under which the scripted remote is given its answers and under which its recorded
// calls are read back with calls().
const QString kOptions = QStringLiteral("OfficeManager::get_options_for_user");
const QString kCreate = QStringLiteral("OfficeManager::create_assignment_for_user");
// Lets load() find soft-deleted rows as well, so a removed or terminated assignment can still be
// inspected.
const DB::Flags kWithDeleted(DB::Flag::IncludeDeleted);

// Runs raw SQL on the test connection, outside the models, and returns whether the statement ran.
bool run(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

// Wraps the value in a one-element array because QJsonDocument holds only an object or an array,
// so the params {"User":{"Id":17}} compare as the text [{"User":{"Id":17}}].
QString compact(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// Drops the milliseconds and keeps UTC: the precision at which listing expects getExpiredAt to
// come back.
QDateTime wholeSeconds(const QDateTime &t)
{
    return QDateTime::fromSecsSinceEpoch(t.toSecsSinceEpoch(), Qt::UTC);
}

// A row to store, filled by position: for example, Row{4, false, 5, t, std::nullopt, false, true}
// sets allowRemoval, not deleted, because allowRemoval is the seventh field.
struct Row
{
    int id;
    bool dynamic;
    // User 5 is the user that listing and the expiry tests work with.
    int user = 5;
    // An invalid time means store() leaves ExpiresAt unset.
    QDateTime expiresAt = QDateTime();
    std::optional<DB::OfficeDoorAssignmentExpiresAtReason> reason = std::nullopt;
    bool expired = false;
    bool allowRemoval = false;
    bool deleted = false;
};

// Builds a dynamic assignment (always under rule 9) or a permanent one, with the given id and a
// door derived from it: id 11 gets door 11 % 7 + 1 = 5. Each call saves, and so commits, which
// moves the expiry timer of a started component to 2000 ms.
void store(const Row &row)
{
    std::unique_ptr<DB::OfficeDoorAssignment> a;
    if (row.dynamic) {
        auto d = DB::DynamicDoorAssignment::create();
        d->setUserId(row.user);
        d->setRuleId(9);
        a = std::move(d);
    } else {
        auto p = DB::PermanentDoorAssignment::create();
        p->setUserId(row.user);
        a = std::move(p);
    }
    a->setId(row.id);
    a->setDoorId(row.id % 7 + 1);
    // Only a valid time is written, so a row with no planned end keeps ExpiresAt unset.
    if (row.expiresAt.isValid())
        a->setExpiresAt(row.expiresAt);
    a->setExpiresAtReason(row.reason);
    a->setExpired(row.expired);
    a->setAllowRemovalByUserAfterExpiration(row.allowRemoval);
    // Saved before any removal, so a row marked deleted exists as a stored, soft-deleted row that
    // listing and the expiry pass must skip.
    a->save();
    if (row.deleted)
        a->remove();
}

// Looks a row up by primary key, soft-deleted rows included.
std::unique_ptr<DB::OfficeDoorAssignment> load(int id)
{
    return DB::OfficeDoorAssignmentPk{id}.findByPk(kWithDeleted);
}

// Comma-joined ids in the order listed, for example "2,4,7,1".
QString ids(const std::vector<LocalAssignment> &list)
{
    QStringList out;
    for (const auto &a : list)
        out << QString::number(a.assignment()->getId());
    return out.join(',');
}

} // namespace

// Each test gets a fresh database, debug engine and scripted remote from init(); the component
// under test is started inside the test with startOffice(), so scripts can be set before it
// exists.
class TestOfficeManager : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<TestDebugEngine> m_debug;
    std::unique_ptr<ScriptedRemote> m_remote;
    std::unique_ptr<OfficeManager::LockerComponent> m_office;

    // first = 3600000 ms keeps the expiry timer's first pass an hour away, out of the way of the
    // request tests; singleton() checks that this is the timer's interval at start.
    static OfficeManager::Timings quietTimings()
    {
        OfficeManager::Timings t;
        t.first = 3600000ms;
        return t;
    }
    // The new component is built before m_office lets go of the old one, and a second live
    // instance throws std::logic_error (see singleton()), so call this only while m_office is
    // empty.
    OfficeManager::LockerComponent &startOffice(OfficeManager::Timings timings = quietTimings())
    {
        m_office = std::make_unique<OfficeManager::LockerComponent>(m_remote->function(), timings);
        return *m_office;
    }

private slots:
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        m_debug = std::make_unique<TestDebugEngine>();
        m_remote = std::make_unique<ScriptedRemote>();
    }
    // Torn down in order of use: the component and the synchronization service first, then one
    // turn of the event loop to deliver what they posted, and only then the remote, the debug
    // engine and the database.
    void cleanup()
    {
        m_office.reset();
        DS::g_private.reset();
        QTest::qWait(0);
        m_remote.reset();
        m_debug.reset();
        m_db.reset();
    }

    // ------------------------------------------------------------ the rules

    void status_data()
    {
        // The status comes from "Status" only when it is exactly one of the four names (1 to 4); a
        // different case, other text, a number, a missing field or a rule that is not an object
        // all give 0.
        QTest::addColumn<QJsonValue>("rule");
        QTest::addColumn<int>("status");
        auto rule = [](const QJsonValue &status) { return QJsonValue(QJsonObject{{"Status", status}, {"Pk", 1}}); };
        QTest::newRow("Available") << rule("Available") << 1;
        QTest::newRow("MaxNumberOfAssignmentsReached") << rule("MaxNumberOfAssignmentsReached") << 2;
        QTest::newRow("NoAvailableDoors") << rule("NoAvailableDoors") << 3;
        QTest::newRow("Expired") << rule("Expired") << 4;
        QTest::newRow("lower case") << rule("available") << 0;
        QTest::newRow("other text") << rule("Reserved") << 0;
        QTest::newRow("a number") << rule(1) << 0;
        QTest::newRow("no Status") << QJsonValue(QJsonObject{{"Pk", 1}}) << 0;
        QTest::newRow("not an object") << QJsonValue("Available") << 0;
    }
    void status()
    {
        QFETCH(QJsonValue, rule);
        QFETCH(int, status);
        // Compared as int because the expected values are the enum's numbers.
        QCOMPARE(int(UsageRule(rule).getStatus()), status);
    }

    // --------------------------------------------------------- the requests

    void optionsAnswers_data()
    {
        // An undefined reply makes the row script an error answer instead of a result.
        QTest::addColumn<QJsonValue>("reply"); // undefined: an error answer
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("statuses");
        QTest::addColumn<QString>("logged");

        // The second rule's Pk is an object, and its status is still read: 4.
        const QJsonArray rules{QJsonObject{{"Status", "Available"}, {"Pk", 3}},
                               QJsonObject{{"Status", "Expired"}, {"Pk", QJsonObject{{"Id", 4}}}}};
        QTest::newRow("two rules") << QJsonValue(QJsonObject{{"Rules", rules}}) << true << "1,4" << "";
        QTest::newRow("empty") << QJsonValue(QJsonObject{{"Rules", QJsonArray()}}) << true << "" << "";
        // A missing or non-array Rules still succeeds, with no rules; only a reply that is not an
        // object, or an error answer, fails and logs a critical line.
        QTest::newRow("no Rules") << QJsonValue(QJsonObject{{"Other", 1}}) << true << "" << "";
        QTest::newRow("Rules not an array") << QJsonValue(QJsonObject{{"Rules", "x"}}) << true << "" << "";
        QTest::newRow("not an object") << QJsonValue(QJsonArray()) << false << ""
                                       << "[OfficeManager] Could not getRemoteOptionsForUser: could not decode value as object";
        QTest::newRow("error answer") << QJsonValue(QJsonValue::Undefined) << false << ""
                                      << "[OfficeManager] Could not getRemoteOptionsForUser: Timeout happened";
    }
    void optionsAnswers()
    {
        QFETCH(QJsonValue, reply);
        QFETCH(bool, ok);
        QFETCH(QString, statuses);
        QFETCH(QString, logged);

        if (reply.isUndefined())
            m_remote->error(kOptions, "Timeout happened");
        else
            m_remote->result(kOptions, reply);
        auto &office = startOffice();
        LogCapture log;
        int calls = 0;
        // Starts opposite to the expected value, so a callback that never sets it fails the
        // compare.
        bool result = !ok;
        QStringList got;
        // The callback carries the asked user, 17, on failure as well as on success.
        office.getRemoteOptionsForUser(DB::UserPk{17}, 10000ms, [&](OfficeManager::AvailableOptions options, bool success) {
            ++calls;
            result = success;
            QCOMPARE(options.user.Id, 17);
            for (const auto &rule : options.rules)
                got << QString::number(rule.getStatus());
        });
        // Even an answer the script has ready at once reaches the callback only later, never
        // inside the call.
        QCOMPARE(calls, 0);
        QTRY_COMPARE(calls, 1);
        QCOMPARE(result, ok);
        QCOMPARE(got.join(','), statuses);
        if (!logged.isEmpty())
            QVERIFY2(log.lines(QtCriticalMsg).contains(logged), qPrintable(log.text()));

        // Exactly one request, with the user as {"User":{"Id":17}} and the caller's time-out
        // passed through unchanged.
        const auto requests = m_remote->calls(kOptions);
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(compact(requests[0]->params), QString("[{\"User\":{\"Id\":17}}]"));
        QCOMPARE(requests[0]->timeout, std::optional<std::chrono::milliseconds>(10000ms));
        // Once queued events have drained, no second callback has come.
        QVERIFY(TimerOrder::waitForQueued());
        QCOMPARE(calls, 1);
    }

    void reservationAnswers_data()
    {
        QTest::addColumn<QJsonValue>("rule");
        QTest::addColumn<QJsonValue>("reply");
        // The script stores row 21 before answering: a reservation succeeds only when the answered
        // Id has a local row, and "row not there" fails without logging anything.
        QTest::addColumn<bool>("storeFirst"); // the row arrives before the answer
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("logged");

        const QJsonValue rule = QJsonObject{{"Status", "Available"}, {"Pk", QJsonObject{{"Id", 3}, {"Kind", "x"}}}};
        const QJsonValue answer = QJsonObject{{"assignment", QJsonObject{{"Id", 21}}}};
        // The rule's whole Pk object goes out as Rule, its extra keys included, next to the user.
        const QString params = "[{\"Rule\":{\"Id\":3,\"Kind\":\"x\"},\"User\":{\"Id\":17}}]";
        QTest::newRow("row stored") << rule << answer << true << true << params << "";
        QTest::newRow("row not there") << rule << answer << false << false << params << "";
        // With no Pk the request leaves Rule out and carries only the user.
        QTest::newRow("no Pk") << QJsonValue(QJsonObject{{"Status", "Available"}}) << answer << true << true
                               << "[{\"User\":{\"Id\":17}}]" << "";
        // An assignment without an Id fails silently; a missing assignment or a non-numeric Id
        // fails and logs a decode error.
        QTest::newRow("key without Id") << rule << QJsonValue(QJsonObject{{"assignment", QJsonObject()}}) << true
                                        << false << params << "";
        QTest::newRow("no assignment") << rule << QJsonValue(QJsonObject{{"x", 1}}) << true << false << params
                                       << "[OfficeManager] Could not make_reservation: could not decode value as object";
        QTest::newRow("Id not a number") << rule << QJsonValue(QJsonObject{{"assignment", QJsonObject{{"Id", "21"}}}})
                                         << true << false << params
                                         << "[OfficeManager] Could not make_reservation: could not decode value as numeric";
        QTest::newRow("error answer") << rule << QJsonValue(QJsonValue::Undefined) << true << false << params
                                      << "[OfficeManager] Could not make_reservation: Timeout happened";
    }
    void reservationAnswers()
    {
        QFETCH(QJsonValue, rule);
        QFETCH(QJsonValue, reply);
        QFETCH(bool, storeFirst);
        QFETCH(bool, ok);
        QFETCH(QString, params);
        QFETCH(QString, logged);

        // The script runs when the call is made and returns either a failure or the row's reply.
        m_remote->script(kCreate, [&](const QJsonValue &) -> std::optional<Baykeeper::CallResult> {
            if (storeFirst)
                store(Row{21, true, 17});
            if (reply.isUndefined())
                return ScriptedRemote::failure("Timeout happened");
            return ScriptedRemote::ok(reply);
        });
        startOffice();
        LogCapture log;
        int calls = 0;
        bool result = !ok;
        int id = -1;
        // make_reservation is called on the rule itself but goes through the started component: in
        // takenDownWhileWaiting() it sends nothing once the component is gone.
        UsageRule(rule).make_reservation(DB::UserPk{17}, 5000ms, [&](LocalAssignment assignment, bool success) {
            ++calls;
            result = success;
            // 0 marks an empty assignment, so the compare below holds for both outcomes.
            id = assignment.isEmpty() ? 0 : assignment.assignment()->getId();
        });
        QTRY_COMPARE(calls, 1);
        QCOMPARE(result, ok);
        QCOMPARE(id, ok ? 21 : 0);
        // With no failure expected, no [OfficeManager] line at all may appear, so a silent failure
        // is told apart from a logged one.
        if (logged.isEmpty())
            QCOMPARE(log.matching("[OfficeManager]"), QStringList());
        else
            QVERIFY2(log.lines(QtCriticalMsg).contains(logged), qPrintable(log.text()));
        const auto requests = m_remote->calls(kCreate);
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(compact(requests[0]->params), params);
        QCOMPARE(requests[0]->timeout, std::optional<std::chrono::milliseconds>(5000ms));
        QVERIFY(TimerOrder::waitForQueued());
        QCOMPARE(calls, 1);
    }

    // With the journal acknowledged, the call goes out at once; with the push
    // halted it waits, but no longer than the caller's time-out, and the
    // release at the drop is ignored.
    void waitForJournal()
    {
        // A journal id of -1 keeps the synchronization device busy: the halted state in which
        // office calls wait for the journal.
        m_remote->result("DatabaseSynchronization::get_sync_journal_id", -1);
        m_remote->result(kOptions, QJsonObject{{"Rules", QJsonArray{QJsonObject{{"Status", "Available"}}}}});
        DS::g_private = std::make_unique<DS::Private>(nullptr, m_remote->function(), DS::Timings());
        DS::g_private->setLinkAuthenticated(true);
        // Only once the device is busy does the office call have something to wait for.
        QTRY_VERIFY(DS::g_private->device->busy);

        auto &office = startOffice();
        int calls = 0;
        bool result = false;
        const qint64 askedAt = m_remote->elapsedMs();
        office.getRemoteOptionsForUser(DB::UserPk{1}, 300ms, [&](OfficeManager::AvailableOptions options, bool ok) {
            ++calls;
            result = ok && options.rules.size() == 1;
        });
        QTRY_COMPARE(calls, 1);
        QVERIFY(result);
        // Asked only once the wait was over.
        const qint64 waited = m_remote->calls(kOptions)[0]->atMs - askedAt;
        // The request went out only after the 300 ms wait; 290 allows for timer slack.
        QVERIFY2(waited >= 290, qPrintable(QString::number(waited)));

        // Dropping the link releases the wait at the drop, which must neither call back again nor
        // send a second request.
        DS::g_private->setLinkAuthenticated(false);
        QVERIFY(TimerOrder::waitForQueued());
        QCOMPARE(calls, 1);
        QCOMPARE(m_remote->calls(kOptions).size(), size_t(1));

        // Synced: no wait at all.
        m_remote->result("DatabaseSynchronization::get_sync_journal_id", 0);
        DS::g_private->setLinkAuthenticated(true);
        QTRY_VERIFY(DS::g_private->device->remoteJournalIdKnown);
        office.getRemoteOptionsForUser(DB::UserPk{1}, 300ms, [&](OfficeManager::AvailableOptions, bool) { ++calls; });
        QCOMPARE(m_remote->calls(kOptions).size(), size_t(2));
        QTRY_COMPARE(calls, 2);
    }

    // A service taken down while its call waits for the journal sends
    // nothing later, neither at the wait's time-out nor at its release.
    void takenDownWhileWaiting()
    {
        // Both kinds of call are left waiting on a busy device; the component is then destroyed,
        // the 100 ms time-out passes and the link drops, and neither a callback nor a request may
        // follow.
        m_remote->result("DatabaseSynchronization::get_sync_journal_id", -1);
        m_remote->result(kOptions, QJsonObject{{"Rules", QJsonArray{}}});
        m_remote->result(kCreate, QJsonObject{{"assignment", QJsonObject{{"Id", 1}}}});
        DS::g_private = std::make_unique<DS::Private>(nullptr, m_remote->function(), DS::Timings());
        DS::g_private->setLinkAuthenticated(true);
        QTRY_VERIFY(DS::g_private->device->busy);

        int calls = 0;
        startOffice().getRemoteOptionsForUser(DB::UserPk{1}, 100ms,
                                              [&](OfficeManager::AvailableOptions, bool) { ++calls; });
        UsageRule(QJsonObject{{"Pk", 1}}).make_reservation(DB::UserPk{1}, 100ms,
                                                           [&](LocalAssignment, bool) { ++calls; });
        m_office.reset();
        QVERIFY(TimerOrder::waitPast(100ms));
        DS::g_private->setLinkAuthenticated(false);
        QVERIFY(TimerOrder::waitForQueued());
        QCOMPARE(calls, 0);
        QVERIFY(m_remote->calls(kOptions).empty());
        QVERIFY(m_remote->calls(kCreate).empty());
    }

    // With the link down the wait answers false and the call fails; the
    // callback still comes exactly once.
    void linkDown()
    {
        // Both calls fail through scripted errors with no synchronization service at all: each
        // callback sees failure, none comes inside its call, and each comes exactly once after
        // queued events drain.
        m_remote->error(kOptions, "Timeout happened");
        m_remote->error(kCreate, "Timeout happened");
        auto &office = startOffice();
        int calls = 0;
        office.getRemoteOptionsForUser(DB::UserPk{1}, 10000ms, [&](OfficeManager::AvailableOptions, bool ok) {
            ++calls;
            QVERIFY(!ok);
        });
        UsageRule(QJsonObject{{"Pk", 1}}).make_reservation(DB::UserPk{1}, 5000ms, [&](LocalAssignment a, bool ok) {
            ++calls;
            QVERIFY(!ok && a.isEmpty());
        });
        QCOMPARE(calls, 0);
        QTRY_COMPARE(calls, 2);
        QVERIFY(TimerOrder::waitForQueued());
        QCOMPARE(calls, 2);
    }

    // A call that cannot even be made answers false too, later, through the
    // call's own failure: without a link component, or without a function.
    void callThatCannotBeMade_data()
    {
        // true uses the link's call function while no ClusterNetwork component exists; false
        // passes an empty std::function, whose bad_function_call ends up in the log.
        QTest::addColumn<bool>("linkCall"); // else an empty call function
        QTest::addColumn<QString>("logged");
        QTest::newRow("no link component") << true
                                           << "Could not getRemoteOptionsForUser: Using uncontructed ClusterNetwork component";
        QTest::newRow("no call function") << false << "Could not getRemoteOptionsForUser: bad_function_call";
    }
    void callThatCannotBeMade()
    {
        QFETCH(bool, linkCall);
        QFETCH(QString, logged);
        m_office = std::make_unique<OfficeManager::LockerComponent>(
            linkCall ? LockerServices::linkCall() : LockerServices::CallFunction(), quietTimings());
        LogCapture log;
        int calls = 0;
        m_office->getRemoteOptionsForUser(DB::UserPk{1}, 10ms, [&](OfficeManager::AvailableOptions, bool ok) {
            ++calls;
            QVERIFY(!ok);
        });
        // Even a call that cannot be made answers only after getRemoteOptionsForUser has returned.
        QCOMPARE(calls, 0);
        QTRY_COMPARE(calls, 1);
        QVERIFY2(log.text().contains(logged), qPrintable(log.text()));
    }

    // -------------------------------------------------------------- listing

    void listing()
    {
        // Rows 3 and 8 have no removal flag and are left out as expired, row 5 belongs to another
        // user, and row 6 is deleted; the expected order puts the permanent rows 2, 4, 7 before
        // the dynamic row 1.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        store(Row{1, true});                                              // dynamic, open
        store(Row{2, false});                                             // permanent, open
        store(Row{3, true, 5, now.addSecs(-60)});                         // due, no removal flag: drops
        store(Row{4, false, 5, now.addSecs(-60), std::nullopt, false, true}); // due, stays expired
        store(Row{5, true, 6});                                           // another user
        store(Row{6, false, 5, QDateTime(), std::nullopt, false, false, true}); // deleted
        store(Row{7, false, 5, now.addDays(1)});                          // open, ends tomorrow
        store(Row{8, true, 5, QDateTime(), std::nullopt, true, false});   // expired earlier

        auto &office = startOffice();
        const auto listed = office.getLocalAssignments(DB::UserPk{5});
        QCOMPARE(ids(listed), QString("2,4,7,1"));
        // listed[1] is row 4: expired, with ExpiredAt set to its planned end at whole seconds.
        QVERIFY(listed[1].getExpired());
        QCOMPARE(listed[1].getExpiredAt(), wholeSeconds(now.addSecs(-60)));
        // Listing stores the expiry it finds due (row 3), and leaves a future end (row 7) open.
        QVERIFY(load(3)->getExpired());
        QVERIFY(!load(7)->getExpired());

        // Terminated: soft-deleted, and gone from the next listing.
        auto all = office.getLocalAssignments(DB::UserPk{5});
        const qint64 journalBefore = DB::MainJournal::getMaximumId();
        // all[3] is the dynamic row 1; terminating it adds exactly one journal entry, a
        // dynamic-assignment entry for id 1.
        QVERIFY(all[3].terminate());
        const qint64 entry = DB::MainJournal::getMaximumId();
        QCOMPARE(entry, journalBefore + 1);
        QVERIFY(DB::MainJournalDynamicDoorAssignment::findByPk(entry, 1));
        // Termination soft-deletes the row and sets DeletedAt; the row stays findable through
        // kWithDeleted.
        const auto terminated = load(1);
        QVERIFY(terminated->getIsDeleted());
        QVERIFY(terminated->getDeletedAt().isValid());
        QCOMPARE(ids(office.getLocalAssignments(DB::UserPk{5})), QString("2,4,7"));
    }

    // -------------------------------------------------------------- expiry

    void expiry_data()
    {
        // The offset is ExpiresAt minus now, so the test passes now as planned minus the offset.
        QTest::addColumn<int>("offsetMs"); // ExpiresAt - now
        QTest::addColumn<bool>("hasReason");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("expires");

        // Every reason from 1 to 5, and no reason at all, expires a row that is due.
        for (int r = 1; r <= 5; ++r)
            QTest::newRow(qPrintable(QString("reason %1").arg(r))) << -1000 << true << r << true;
        QTest::newRow("no reason") << -1000 << false << 0 << true;
        // An end exactly at now counts as due; one a second ahead does not.
        QTest::newRow("exactly now") << 0 << true << 2 << true;
        QTest::newRow("a second ahead") << 1000 << true << 2 << false;
    }
    void expiry()
    {
        QFETCH(int, offsetMs);
        QFETCH(bool, hasReason);
        QFETCH(int, reason);
        QFETCH(bool, expires);

        const QDateTime planned(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
        Row row{11, true, 5, planned};
        if (hasReason)
            row.reason = DB::OfficeDoorAssignmentExpiresAtReason(reason);
        store(row);
        auto a = load(11);
        // now is passed in, so the expiry is checked against a fixed instant rather than the
        // clock.
        OfficeManager::expire_if_due(*a, planned.addMSecs(-offsetMs));

        const auto stored = load(11);
        QCOMPARE(stored->getExpired(), expires);
        // A row not yet due gets neither an ExpiredAt nor a reason.
        if (!expires) {
            QVERIFY(stored->getExpiredAt().isNull());
            QVERIFY(!stored->getExpiredReason());
            return;
        }
        // ExpiredAt is the planned end, not the now passed in: for offset -1000 it stays at
        // 10:00:00, not 10:00:01.
        QCOMPARE(stored->getExpiredAt(), planned);
        // The expired reason is taken over from the ExpiresAt reason, or left empty when there is
        // none.
        QCOMPARE(bool(stored->getExpiredReason()), hasReason);
        if (hasReason)
            QCOMPARE(int(*stored->getExpiredReason()), reason);

        // Expired already: nothing more happens.
        const QDateTime updated = stored->getUpdatedAt();
        OfficeManager::expire_if_due(*load(11), planned.addDays(3));
        QCOMPARE(load(11)->getUpdatedAt(), updated);
    }

    void intervals_data()
    {
        // LLONG_MIN stands for no planned end, turned into an invalid QDateTime below.
        QTest::addColumn<qint64>("nextInMs"); // the next planned end; LLONG_MIN: none
        QTest::addColumn<qint64>("interval");
        // No end gives 300000 ms, an end already past 2000 ms, an end right now 0, and a future
        // end exactly its distance.
        QTest::newRow("none") << std::numeric_limits<qint64>::min() << qint64(300000);
        QTest::newRow("past") << qint64(-5000) << qint64(2000);
        QTest::newRow("now") << qint64(0) << qint64(0);
        QTest::newRow("90 s") << qint64(90000) << qint64(90000);
    }
    void intervals()
    {
        QFETCH(qint64, nextInMs);
        QFETCH(qint64, interval);
        // start is both the now and the base of the next end, so the interval comes out exact.
        const QDateTime start = QDateTime::currentDateTimeUtc();
        const QDateTime next = nextInMs == std::numeric_limits<qint64>::min() ? QDateTime() : start.addMSecs(nextInMs);
        QCOMPARE(qint64(OfficeManager::expiryInterval(start, next, OfficeManager::Timings()).count()), interval);
    }

    // The timer as the passes and the commits set it, with the default values.
    void expiryTimer()
    {
        // Default timings: the first pass comes after 5000 ms, and the timer repeats.
        auto &office = startOffice(OfficeManager::Timings());
        QTimer &timer = office.d().expiryTimer;
        QCOMPARE(timer.interval(), 5000);
        QVERIFY(timer.isActive() && !timer.isSingleShot());

        // A pass with nothing planned sets the 300000 ms of no planned end.
        office.d().expiryPass();
        QCOMPARE(timer.interval(), 300000);

        const QDateTime now = QDateTime::currentDateTimeUtc();
        store(Row{1, true, 5, now.addSecs(-30)});
        // The commit alone moves the timer to 2000 ms, with no pass run.
        QCOMPARE(timer.interval(), 2000); // the commit
        store(Row{2, false, 5, now.addSecs(91)});
        office.d().expiryPass();
        QVERIFY(load(1)->getExpired());
        // The pass expires row 1, then aims at row 2's end 91 s ahead; the lower bound leaves room
        // for time spent since now was taken.
        QVERIFY2(timer.interval() > 85000 && timer.interval() <= 91000, qPrintable(QString::number(timer.interval())));

        // Any committed assignment brings the next pass to 2000 ms.
        auto a = load(2);
        // Saving an existing assignment through the model also commits, so it too sets 2000 ms.
        a->setAllowTerminateByUser(true);
        a->save();
        QCOMPARE(timer.interval(), 2000);
        QVERIFY(timer.isActive());

        // Far ahead: the longest interval the timer takes, still running.
        store(Row{3, true, 5, now.addDays(40)});
        // With row 2 gone, row 3, 40 days ahead, is next: 3,456,000,000 ms does not fit an int, so
        // the timer takes 2147483647, the largest interval it holds.
        run("DELETE FROM DoorAssignment WHERE Id = 2");
        office.d().expiryPass();
        QCOMPARE(timer.interval(), 2147483647);
        QVERIFY(timer.isActive());
    }

    // A pass expires every due row, of both kinds, and only those.
    void expiryPass()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Rows 1 to 4 are due, 100 to 400 s ago, and rows 5 and 6 end in an hour; even ids are
        // dynamic.
        for (int id = 1; id <= 6; ++id)
            store(Row{id, id % 2 == 0, 5, now.addSecs(id <= 4 ? -100 * id : 3600)});
        // Deleted and due, yet it must stay unexpired.
        store(Row{7, true, 5, now.addSecs(-10), std::nullopt, false, false, true}); // deleted
        auto &office = startOffice();
        // Counts the commits made during the pass.
        CommitCounter counter;
        office.d().expiryPass();
        // The pass's saves share one commit.
        QCOMPARE(counter.commits(), 1);
        QStringList expired;
        for (int id = 1; id <= 7; ++id)
            if (load(id)->getExpired())
                expired << QString::number(id);
        QCOMPARE(expired.join(','), QString("1,2,3,4"));
    }

    // A login lists the user's assignments with statements that do not
    // carry the user: one made for a user serves the next.
    void listingStatementsLeaveTheUserOut()
    {
        // Users 101 to 104 each get one assignment.
        for (int id = 1; id <= 4; ++id)
            store(Row{id, id % 2 == 0, 100 + id});
        auto &office = startOffice();
        // Two rounds list different users; identical statement texts show the user is bound as a
        // parameter rather than written into the text.
        QStringList texts[2];
        for (int i = 0; i < 2; ++i) {
            StatementTrace trace;
            QCOMPARE(office.getLocalAssignments(DB::UserPk{101 + 2 * i}).size(), size_t(1));
            QCOMPARE(office.getLocalAssignments(DB::UserPk{102 + 2 * i}).size(), size_t(1));
            texts[i] = trace.texts();
        }
        QVERIFY(!texts[0].isEmpty());
        QCOMPARE(texts[1], texts[0]);
    }

    // ---------------------------------------------------------- lifecycle

    void singleton()
    {
        auto &office = startOffice();
        // instance() returns the started component.
        QCOMPARE(&OfficeManager::LockerComponent::instance(), &office);
        QString error;
        try {
            // A second construction while one lives throws std::logic_error with this message.
            OfficeManager::LockerComponent second(m_remote->function());
        } catch (const std::logic_error &e) {
            error = e.what();
        }
        QCOMPARE(error, QString("Contructing OfficeManager::LockerComponent instance again"));
        m_office.reset();
        try {
            // Once the component is gone, instance() throws as well.
            OfficeManager::LockerComponent::instance();
        } catch (const std::logic_error &e) {
            error = e.what();
        }
        QCOMPARE(error, QString("Using uncontructed OfficeManager::LockerComponent instance"));

        // The commit hook of the gone component does nothing.
        store(Row{1, true});
        auto &again = startOffice();
        QCOMPARE(again.d().expiryTimer.interval(), 3600000);
        store(Row{2, true});
        QCOMPARE(again.d().expiryTimer.interval(), 2000);
    }
};

BK_CATCHING_TEST_MAIN(TestOfficeManager)
#include "tst_officemanager.moc"
