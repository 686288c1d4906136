// The sync journal row: its statements, the order of the create checks, its
// nullable time, its key class, and its removal with the rules of the three
// link tables (the permanent-assignment links go along, a door or
// dynamic-assignment link refuses, the refusal rolls everything back).

#include "db/core/connection.h"
#include "db/models/syncjournal.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QSqlQuery>
#include <QtTest>

#include <algorithm>

using DB::SyncJournal;
using DB::SyncJournalDoor;
using DB::SyncJournalDynamicDoorAssignment;
using DB::SyncJournalPermanentDoorAssignment;
using DB::SyncJournalPk;

namespace {

using tables::errorOf;
using tables::flags;
using tables::json;

// Reads the first column of the first row straight through Qt, past the models; gives an invalid
// QVariant when the query fails or returns no row.
QVariant scalar(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

// A whole-second UTC instant; the tests show that milliseconds added to it are dropped when it is
// stored and ignored when it is compared.
const QDateTime kNoon(QDate(2024, 5, 6), QTime(12, 0, 0), Qt::UTC);
// 2^40, beyond the 32-bit range, to check that keys travel as 64-bit values.
constexpr long long kBig = 1LL << 40;

// Inserts journal row id with LastJournalId set to last, -1 by default, and returns the saved
// object.
std::unique_ptr<SyncJournal> storedRow(long long id, int last = -1)
{
    auto row = SyncJournal::create();
    row->setId(id);
    row->setLastJournalId(last);
    row->save();
    return row;
}

void permanentLink(long long journal, int id)
{
    auto l = SyncJournalPermanentDoorAssignment::create();
    // The permanent link takes its journal key as a SyncJournalPk, while the door and dynamic
    // links take a plain id.
    l->setSyncJournalPk(SyncJournalPk{journal});
    l->setPermanentDoorAssignmentId(id);
    l->save();
}

void doorLink(long long journal, int id)
{
    auto l = SyncJournalDoor::create();
    l->setSyncJournalId(journal);
    l->setDoorId(id);
    l->save();
}

void dynamicLink(long long journal, int id)
{
    auto l = SyncJournalDynamicDoorAssignment::create();
    l->setSyncJournalId(journal);
    l->setDynamicDoorAssignmentId(id);
    l->save();
}

// Filled by the callbacks registered in initTestCase and cleared in init: one entry per commit
// here, and one event and one time per removal below, in call order.
QStringList g_commits;
QStringList g_events;
QList<QDateTime> g_times;

} // namespace

class TestSyncJournal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // flags turns the created, updated and removed marks into letters, such as "c", "u", "cu"
        // or "r" in the expectations.
        SyncJournal::add_callback_after_commit([](const SyncJournal::CommitCallbackInfo &i) {
            g_commits << QString("journal:%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
        // The before-remove callbacks record the order of removals and the time each was given, so
        // removal can check that they all share one time.
        SyncJournal::add_callback_before_remove([](const SyncJournal &j, DB::RemoveMode, QDateTime when) {
            g_events << QString("journal:%1").arg(j.getId());
            g_times << when;
        });
        SyncJournalPermanentDoorAssignment::add_callback_before_remove(
            [](const SyncJournalPermanentDoorAssignment &l, DB::RemoveMode mode, QDateTime when) {
                g_events << QString("permanent:%1/%2:%3")
                                .arg(l.getSyncJournalId())
                                .arg(l.getPermanentDoorAssignmentId())
                                .arg(mode == DB::RemoveMode::HARD ? "hard" : "soft");
                g_times << when;
            });
    }
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        g_commits.clear();
        g_events.clear();
        g_times.clear();
    }
    void cleanup() { m_db.reset(); }

    void statements()
    {
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        // One insert, then two saves that each update only the column that changed.
        storedRow(1);
        auto row = SyncJournal::findByPk(1);
        // The 300 ms are dropped: the UPDATE below writes 12:00:00Z.
        row->setSyncedAt(kNoon.addMSecs(300));
        row->save();
        row->setLastJournalId(4);
        row->save();
        QCOMPARE(capture.starting("[DB::SyncJournal::save] SQL:"),
                 QStringList({"[DB::SyncJournal::save] SQL: INSERT INTO `SyncJournal` (`Id`, `LastJournalId`, "
                              "`SyncedAt`) VALUES (1, -1, NULL)",
                              // Only the changed column and the key.
                              "[DB::SyncJournal::save] SQL: UPDATE `SyncJournal` SET `SyncedAt` = "
                              "'2024-05-06T12:00:00Z' WHERE `Id` = 1",
                              "[DB::SyncJournal::save] SQL: UPDATE `SyncJournal` SET `LastJournalId` = 4 WHERE `Id` = 1"}));
        QCOMPARE(capture.starting("[DB::SyncJournal::findByPk] SQL:"),
                 QStringList{"[DB::SyncJournal::findByPk] SQL: SELECT `SyncJournal`.`Id`, `SyncJournal`.`LastJournalId`, "
                             "`SyncJournal`.`SyncedAt` FROM `SyncJournal` WHERE `SyncJournal`.`Id` = 1"});
        QCOMPARE(scalar("SELECT `SyncedAt` FROM `SyncJournal`").toString(), QString("2024-05-06T12:00:00Z"));
        // Each save outside a transaction commits on its own, so there are three commits.
        QCOMPARE(g_commits, QStringList({"journal:1:c", "journal:1:u", "journal:1:u"}));
    }

    void createChecks_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("logged");
        // Bit 1 of mask sets Id and bit 2 sets LastJournalId.
        QTest::addColumn<quint32>("mask");
        const QString missingKey = "Missing primary key field values during save";
        // Without Id the key check fails first and nothing is logged, even when LastJournalId is
        // set.
        QTest::newRow("nothing") << missingKey << QStringList() << 0u;
        QTest::newRow("last journal id only") << missingKey << QStringList() << 2u;
        // With the key set the key check passes, so the missing LastJournalId is logged and the
        // save fails on the null field.
        QTest::newRow("key only") << "The field 'SyncJournal' can not be null"
                                  << QStringList{"[DB::SyncJournal::save] Missing field value for LastJournalId"} << 1u;
    }

    void createChecks()
    {
        QFETCH(QString, error);
        QFETCH(QStringList, logged);
        QFETCH(quint32, mask);
        auto row = SyncJournal::create();
        if (mask & 1u)
            row->setId(1);
        if (mask & 2u)
            row->setLastJournalId(0);
        MessageCapture capture;
        QCOMPARE(errorOf([&] { row->save(); }), error);
        QCOMPARE(capture.texts(), logged);
        QCOMPARE(SyncJournal::getRecordsCount(), 0LL);
        // A failed save leaves the dirty flags as they were, so the object can be completed and
        // saved.
        QCOMPARE(row->dirtyId(), bool(mask & 1u));
        QCOMPARE(row->dirtyLastJournalId(), bool(mask & 2u));
        QVERIFY(g_commits.isEmpty());
        // Still new: completing it inserts the row.
        row->setId(1);
        row->setLastJournalId(0);
        row->save();
        QCOMPARE(SyncJournal::findByPk(1)->getLastJournalId(), 0);
    }

    void columns()
    {
        storedRow(1);
        auto row = SyncJournal::findByPk(1);
        QVERIFY(row->getSyncedAt().isNull());
        QCOMPARE(json(row->getPropertiesAsJson()), QString(R"([{"Id":1,"LastJournalId":-1,"SyncedAt":null}])"));
        QCOMPARE(scalar("SELECT COUNT(*) FROM `SyncJournal` WHERE `SyncedAt` IS NULL").toInt(), 1);

        // Unchanged values leave the row clean.
        row->setLastJournalId(-1);
        row->setSyncedAt(QDateTime());
        QVERIFY(!row->dirty());
        row->setSyncedAt(kNoon);
        row->save();
        row = SyncJournal::findByPk(1);
        QCOMPARE(row->getSyncedAt(), kNoon);
        QCOMPARE(row->getSyncedAt().timeSpec(), Qt::UTC);
        // 999 ms later is still the same whole second, so the row stays clean.
        row->setSyncedAt(kNoon.addMSecs(999));
        QVERIFY(!row->dirty());

        // The key of a row already stored cannot be changed through its setter.
        QCOMPARE(errorOf([&] { row->setId(1); }),
                 QString("Tried to modifiy the field 'Id' 'in a primary key from DB::SyncJournal' for an existing "
                         "object in the database"));
        // From JSON the Id is ignored for a stored row without an error, 7.9 truncates to 7, and
        // the null clears SyncedAt, which had been kNoon.
        row->setPropertiesFromJson(QJsonObject{{"Id", 2}, {"LastJournalId", 7.9}, {"SyncedAt", QJsonValue::Null}});
        QCOMPARE(row->getId(), 1LL);
        QCOMPARE(row->getLastJournalId(), 7);
        QVERIFY(row->dirtyLastJournalId() && row->dirtySyncedAt() && !row->dirtyId());
        // A string is not decoded as a number.
        QCOMPARE(errorOf([&] { row->setLastJournalIdFromJson("8"); }), QString("could not decode value as numeric"));
        row->save();
        QCOMPARE(json(SyncJournal::findByPk(1)->getPropertiesAsJson()),
                 QString(R"([{"Id":1,"LastJournalId":7,"SyncedAt":null}])"));

        // 64-bit keys; the finders around row 1.
        storedRow(kBig);
        QVERIFY(!SyncJournal::findByPk(2));
        // findNextByPk gives the row with the next greater key and nothing after the largest: 0
        // gives 1, 1 gives kBig, kBig gives none.
        QCOMPARE(SyncJournal::findNextByPk(0LL)->getId(), 1LL);
        QCOMPARE(SyncJournal::findNextByPk(1LL)->getId(), kBig);
        QVERIFY(!SyncJournal::findNextByPk(kBig));
        QCOMPARE(SyncJournal::getMaximumPk().Id, kBig);
        // "lastJournalId" does not match the column's spelling LastJournalId and is refused as an
        // order-by field.
        QCOMPARE(errorOf([] { SyncJournal::getAll({{"lastJournalId", 0}}, -1, 0); }),
                 QString("[DB::SyncJournal::getAll] Invalid Order By Field"));
    }

    void createAndUpdateInOneTransaction()
    {
        {
            DB::Transaction outer("outer");
            auto row = SyncJournal::create();
            row->setId(1);
            row->setLastJournalId(-1);
            row->save();
            row->setLastJournalId(3);
            row->setSyncedAt(kNoon);
            row->save();
            outer.commit();
        }
        // Inside one transaction, the insert and the update merge into a single commit callback
        // that carries both marks.
        QCOMPARE(g_commits, QStringList{"journal:1:cu"});
        QCOMPARE(SyncJournal::findByPk(1)->getLastJournalId(), 3);
    }

    void keyClass()
    {
        // The double is truncated toward zero: 42.9 gives 42.
        QCOMPARE(SyncJournalPk::fromJson(QJsonObject{{"Id", 42.9}}).Id, 42LL);
        // kBig is exactly representable as a double, so it comes back unchanged.
        QCOMPARE(SyncJournalPk::fromJson(QJsonObject{{"Id", double(kBig)}}).Id, kBig);
        // Without "Id" the key is the class's default.
        QCOMPARE(SyncJournalPk::fromJson(QJsonObject{{"Other", 5}}).Id, 0LL);
        QCOMPARE(errorOf([] { SyncJournalPk::fromJson(QJsonObject{{"Id", "1"}}); }),
                 QString("could not decode value as numeric"));
        // A JSON value that is not an object is refused.
        QCOMPARE(errorOf([] { SyncJournalPk::fromJson(QJsonValue(3)); }), QString("could not decode value as object"));
        QCOMPARE(json(SyncJournalPk{kBig}.asJson()), QString(R"([{"Id":1099511627776}])"));
        storedRow(1);
        QCOMPARE(SyncJournalPk{1}.findByPk()->getLastJournalId(), -1);
        // The finder also takes a JSON key, and 1.5 truncates to 1.
        QCOMPARE(json(SyncJournal::findByPk(QJsonObject{{"Id", 1.5}})->getPkAsJson()), QString(R"([{"Id":1}])"));
    }

    // Row 1 with the links of `permanent`, `doors` and `dynamic`; row 2 with
    // one permanent link that must stay whatever happens to row 1.
    void removal_data()
    {
        QTest::addColumn<QList<int>>("permanent");
        QTest::addColumn<QList<int>>("doors");
        QTest::addColumn<QList<int>>("dynamic");
        QTest::addColumn<QString>("error");
        const QString doorRefusal = "Can not delete a DB::SyncJournal because a DB::SyncJournalDoor is referencing it";
        const QString dynamicRefusal =
            "Can not delete a DB::SyncJournal because a DB::SyncJournalDynamicDoorAssignment is referencing it";
        QTest::newRow("no links") << QList<int>() << QList<int>() << QList<int>() << "";
        QTest::newRow("permanent links") << QList<int>{7, 3, 5, 9} << QList<int>() << QList<int>() << "";
        QTest::newRow("permanent links and a door") << QList<int>{7, 3} << QList<int>{2} << QList<int>() << doorRefusal;
        QTest::newRow("a dynamic link") << QList<int>{4} << QList<int>() << QList<int>{6} << dynamicRefusal;
        QTest::newRow("a door and a dynamic link") << QList<int>() << QList<int>{2} << QList<int>{6} << doorRefusal;
    }

    void removal()
    {
        QFETCH(QList<int>, permanent);
        QFETCH(QList<int>, doors);
        QFETCH(QList<int>, dynamic);
        QFETCH(QString, error);
        storedRow(1);
        storedRow(2);
        for (int id : permanent)
            permanentLink(1, id);
        permanentLink(2, 5);
        for (int id : doors)
            doorLink(1, id);
        for (int id : dynamic)
            dynamicLink(1, id);
        // Setup commits are cleared so that only the removal's commits are compared.
        g_commits.clear();

        auto row = SyncJournal::findByPk(1);
        // The error is empty when the removal succeeds.
        QCOMPARE(errorOf([&] { row->remove(); }), error);

        // Before the rules, every permanent link went, in key order, with the
        // journal's time.
        QStringList expected{"journal:1"};
        // Links are created in data order, such as 7, 3, 5, 9, and their events must arrive
        // sorted: 3, 5, 7, 9.
        QList<int> sortedLinks = permanent;
        std::sort(sortedLinks.begin(), sortedLinks.end());
        for (int id : sortedLinks)
            expected << QString("permanent:1/%1:hard").arg(id);
        QCOMPARE(g_events, expected);
        // Every before-remove callback was given the same time.
        for (const QDateTime &when : g_times)
            QCOMPARE(when, g_times.first());
        // Row 2's permanent link survives in every case.
        QCOMPARE(SyncJournalPermanentDoorAssignment::getAllViaSyncJournalAssociation(2).next()->getPermanentDoorAssignmentId(), 5);

        if (error.isEmpty()) {
            QVERIFY(!SyncJournal::findByPk(1));
            // Only row 2's permanent link is left.
            QCOMPARE(SyncJournalPermanentDoorAssignment::getRecordsCount(), 1LL);
            QStringList commits{"journal:1:r"};
            // One commit for the journal row, marked as removed.
            QCOMPARE(g_commits, commits);
        } else {
            // Rolled back: every row is where it was.
            QVERIFY(SyncJournal::findByPk(1));
            QCOMPARE(SyncJournalPermanentDoorAssignment::getRecordsCount(), permanent.size() + 1LL);
            QCOMPARE(SyncJournalDoor::getRecordsCount(), doors.size() + 0LL);
            QCOMPARE(SyncJournalDynamicDoorAssignment::getRecordsCount(), dynamic.size() + 0LL);
            QVERIFY(g_commits.isEmpty());
            // The object is as before the attempt: removing the links first lets it go.
            SyncJournalDoor::getAll([](std::unique_ptr<SyncJournalDoor> l) { l->remove(); });
            SyncJournalDynamicDoorAssignment::getAll([](std::unique_ptr<SyncJournalDynamicDoorAssignment> l) { l->remove(); });
            row->remove();
            QVERIFY(!SyncJournal::findByPk(1));
        }
    }

private:
    std::unique_ptr<TestDatabase> m_db;
};

QTEST_GUILESS_MAIN(TestSyncJournal)
#include "tst_syncjournal.moc"
