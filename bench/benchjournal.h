#pragma once

// The upstream journal push as the benchmarks drive it: a backlog of change
// journal entries written with raw SQL, and the push of it to a manager node
// that answers from this process on the next turn of the event loop (no
// link), the baseline of the push through the real link.
#include "cluster/databasesynchronization_p.h"
#include "db/core/settings.h"

#include <QDateTime>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QTimer>

#include "bench/benchsupport.h"

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>

namespace Bench {

// `count` journal entries, each naming one new access-log row of door 1,
// created at `when`; the journal, its access-log links, the access log and
// the acknowledged id emptied first.
inline void fillJournal(sqlite3 *db, int count, const QDateTime &when)
{
    rawExec(db, "DELETE FROM MainJournal; DELETE FROM MainJournalDoorAccessLog; DELETE FROM DoorAccessLog;"
                "DELETE FROM Settings WHERE Key = 'LastMainJournalId'; BEGIN");
    const std::string at = when.toUTC().toString(Qt::ISODate).toStdString();
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        rawExec(db, ("INSERT INTO DoorAccessLog (Id, DoorId, `When`, WasRequested, DidOpen, DoorAssignmentId) VALUES ("
                     + n + ", 1, '" + at + "', 1, 1, NULL); INSERT INTO MainJournal (Id, CreatedAt) VALUES (" + n
                     + ", '" + at + "'); INSERT INTO MainJournalDoorAccessLog (RefMainJournalId, RefDoorAccessLogId) "
                     + "VALUES (" + n + ", " + n + ")")
                        .c_str());
    }
    rawExec(db, "COMMIT");
}

// A manager node that answers every call on the next turn of the event loop.
inline LockerServices::CallFunction answering(std::function<QJsonValue(const QString &, const QJsonValue &)> answer)
{
    return [answer](const QString &method, const QJsonValue &params, std::optional<std::chrono::milliseconds>,
                    ClusterNetwork::CallContinuation then) {
        const QJsonValue value = answer(method, params);
        QTimer::singleShot(0, [then, value] { then(Baykeeper::CallResult{value, nullptr}); });
    };
}

// Runs the event loop until `done` holds (checked every millisecond) or
// `limitMs` have passed; true when it held.
inline bool runUntil(const std::function<bool()> &done, int limitMs = 600000)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// The push's timings with the poll and the cleanup out of the way.
inline DatabaseSynchronization::Timings quietSyncTimings()
{
    DatabaseSynchronization::Timings timings;
    timings.firstPoll = timings.firstCleanup = std::chrono::hours(24);
    return timings;
}

// The push of the whole journal, from the link's authentication to the
// manager node holding the last entry, against a node in this process that
// holds none of it; ms, or a negative value when the push did not end with
// `lastId` acknowledged.
inline double inProcessPush(qint64 lastId)
{
    namespace DS = DatabaseSynchronization;
    DS::g_private = std::make_unique<DS::Private>(
        nullptr, answering([](const QString &method, const QJsonValue &) {
            return method == QLatin1String("DatabaseSynchronization::get_sync_journal_id") ? QJsonValue(0)
                                                                                          : QJsonValue();
        }),
        quietSyncTimings());
    bool synced = false;
    QElapsedTimer clock;
    clock.start();
    DS::g_private->setLinkAuthenticated(true);
    DS::wait_for_master_is_synced([&](bool ok) { synced = ok; });
    runUntil([&] { return synced; });
    const double ms = clock.nsecsElapsed() / 1e6;
    const QString last = DB::Settings::getValue(QStringLiteral("LastMainJournalId"), QString());
    DS::g_private.reset();
    return synced && last == QString::number(lastId) ? ms : -1;
}

} // namespace Bench
