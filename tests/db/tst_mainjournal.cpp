// The change-journal entry and its door link table: 64-bit ids, the key
// class, the link walkers and the cascade from an entry to its links.

#include "db/core/connection.h"
#include "db/models/door.h"
#include "db/models/mainjournal.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QtTest>

using DB::MainJournal;
using DB::MainJournalDoor;
using DB::MainJournalPk;

namespace {

using tables::errorOf;
using tables::flags;
using tables::json;

// 2^40 = 1099511627776 lies well above the 32-bit range, so ids built from it show that the entry
// key keeps all 64 bits, as the JSON check in entries() spells out.
constexpr long long kBig = 1LL << 40;

// Commit records from both after-commit callbacks, formatted as "journal:<Id>:<flags>" or
// "link:<entry>/<door>:<flags>"; init() clears the list so each test sees only its own records.
QStringList g_commits;

// Saves a new entry. With id 0 the database picks the key, one above the current maximum: 1 on an
// empty table, and kBig + 1 once kBig exists.
std::unique_ptr<MainJournal> entry(long long id = 0)
{
    auto e = MainJournal::create();
    if (id)
        e->setId(id);
    e->save();
    return e;
}

// Saves a link row with both key parts set, because a link with either part missing refuses to
// save.
std::unique_ptr<MainJournalDoor> link(long long journalId, int doorId)
{
    auto l = MainJournalDoor::create();
    l->setRefMainJournalId(journalId);
    l->setRefDoorId(doorId);
    l->save();
    return l;
}

} // namespace

class TestMainJournal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The callbacks are registered once for the whole run and outlive each test's database,
        // which is why g_commits is reset per test instead.
        MainJournal::add_callback_after_commit([](const MainJournal::CommitCallbackInfo &i) {
            g_commits << QString("journal:%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
        MainJournalDoor::add_callback_after_commit([](const MainJournalDoor::CommitCallbackInfo &i) {
            g_commits << QString("link:%1/%2:%3")
                             .arg(i.key.RefMainJournalId)
                             .arg(i.key.RefDoorId)
                             .arg(flags(i.created, i.updated, i.removed));
        });
    }
    void init()
    {
        // Each test gets a fresh database, so automatic ids restart at 1 and earlier rows never
        // leak in.
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        g_commits.clear();
    }
    void cleanup() { m_db.reset(); }

    void entries()
    {
        // On an empty table both bounds read 0 and there is no next key after 0.
        QCOMPARE(MainJournal::getMinimumId(), 0LL);
        QCOMPARE(MainJournal::getMaximumId(), 0LL);
        QVERIFY(!MainJournal::findNextByPk(0LL));

        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        auto first = entry();
        QCOMPARE(first->getId(), 1LL);
        QVERIFY(first->getCreatedAt() >= before);
        // The creation time is stored without milliseconds, which is why the lower bound above is
        // taken one second early.
        QCOMPARE(first->getCreatedAt().time().msec(), 0);
        entry(kBig);
        QCOMPARE(entry()->getId(), kBig + 1);
        QCOMPARE(MainJournal::getMinimumId(), 1LL);
        QCOMPARE(MainJournal::getMaximumId(), kBig + 1);
        // The walk jumps the gap: the key after 1 is kBig, not 2.
        QCOMPARE(MainJournal::findNextByPk(1LL)->getId(), kBig);
        QCOMPARE(g_commits, QStringList({"journal:1:c", QString("journal:%1:c").arg(kBig), QString("journal:%1:c").arg(kBig + 1)}));
        QCOMPARE(json(MainJournal::findByPk(kBig)->getPkAsJson()), QString(R"([{"Id":1099511627776}])"));
        QCOMPARE(MainJournal::getMaximumPk(), MainJournalPk{kBig + 1});
        // Only entry 1 lies below kBig, so the count is 1.
        QCOMPARE(DB::MainJournalQueryBuilder().where_less_than(MainJournal::Field::Id, kBig).count(), 1);
    }

    void keyClass()
    {
        // Fractions are cut toward zero, so 42.9 gives 42 and -3.5 gives -3, and unknown keys such
        // as Other are ignored.
        QCOMPARE(MainJournalPk::fromJson(QJsonObject{{"Id", 42.9}}).Id, 42LL);
        QCOMPARE(MainJournalPk::fromJson(QJsonObject{{"Id", -3.5}, {"Other", 1}}).Id, -3LL);
        QCOMPARE(MainJournalPk::fromJson(QJsonObject{{"Id", double(kBig)}}).Id, kBig);
        // A numeric text is not converted; only JSON numbers decode.
        QCOMPARE(errorOf([] { MainJournalPk::fromJson(QJsonObject{{"Id", "1"}}); }),
                 QString("could not decode value as numeric"));
        QCOMPARE(errorOf([] { MainJournalPk::fromJson(QJsonValue::Null); }), QString("could not decode value as object"));
        QCOMPARE(json(MainJournalPk{42}.asJson()), QString(R"([{"Id":42}])"));
        entry();
        QCOMPARE(MainJournalPk{1}.findByPk()->getId(), 1LL);
        // With Flags(1) an absent key yields null rather than an error; only entry 1 exists here.
        QVERIFY(!MainJournalPk{2}.findByPk(DB::Flags(1)));
    }

    // Copy construction, clone and assignment all carry the values but start with no dirty marks,
    // and this holds for both classes.
    void copiesStartClean()
    {
        auto e = entry();
        e->setCreatedAt(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
        QVERIFY(e->dirty());
        MainJournal copy(*e);
        QVERIFY(!copy.dirty());
        QCOMPARE(copy.getCreatedAt(), e->getCreatedAt());
        QVERIFY(!e->clone()->dirty());
        MainJournal assigned;
        assigned = *e;
        QVERIFY(!assigned.dirty());
        QCOMPARE(assigned.getId(), 1LL);

        auto l = MainJournalDoor::create();
        l->setRefMainJournalId(1);
        MainJournalDoor linkCopy(*l);
        QVERIFY(!linkCopy.dirty());
        QCOMPARE(linkCopy.getRefMainJournalId(), 1LL);
        MainJournalDoor linkAssigned;
        linkAssigned = *l;
        QVERIFY(!linkAssigned.dirty());
    }

    void linkRows()
    {
        entry();
        auto l = MainJournalDoor::create();
        l->setRefMainJournalId(1);
        // Saving with RefDoorId unset throws before anything is written, and the field that was
        // set stays marked dirty.
        QCOMPARE(errorOf([&] { l->save(); }), QString("Missing primary key field values during save"));
        QVERIFY(l->dirtyRefMainJournalId());
        l->setRefDoorId(5);
        l->save();
        // Once a row is stored, its key part can't be set again, even to its current value 5.
        QCOMPARE(errorOf([&] { l->setRefDoorId(5); }),
                 QString("Tried to modifiy the field 'RefDoorId' 'in a primary key from DB::MainJournalDoor' for an "
                         "existing object in the database"));
        // The parent members under both names.
        QCOMPARE(l->getMainJournalPk(), MainJournalPk{1});
        QCOMPARE(l->getRefMainJournalPk(), MainJournalPk{1});
        QCOMPARE(json(l->getRefMainJournalPkAsJson()), QString(R"([{"Id":1}])"));
        QCOMPARE(l->getMainJournal()->getId(), 1LL);
        QCOMPARE(l->getRefMainJournal(DB::Flags(1))->getId(), 1LL);
        auto n = MainJournalDoor::create();
        // The parent key decoders write straight into RefMainJournalId and keep 64-bit values
        // whole.
        n->setMainJournalPkFromJson(QJsonObject{{"Id", double(kBig)}});
        QCOMPARE(n->getRefMainJournalId(), kBig);
        n->setRefMainJournalPk(MainJournalPk{2});
        QCOMPARE(n->getRefMainJournalId(), 2LL);
        QCOMPARE(json(l->getPropertiesAsJson()), QString(R"([{"RefDoorId":5,"RefMainJournalId":1}])"));
        QCOMPARE(json(l->getPkAsJson()), QString(R"([{"RefDoorId":5,"RefMainJournalId":1}])"));
        // Lookup from JSON truncates 5.5 to 5, the same way the key class does.
        QCOMPARE(MainJournalDoor::findByPk(QJsonObject{{"RefMainJournalId", 1}, {"RefDoorId", 5.5}})->getRefDoorId(), 5);
        // A persisted link ignores a record.
        l->setPropertiesFromJson(QJsonObject{{"RefDoorId", 6}});
        QCOMPARE(l->getRefDoorId(), 5);
    }

    void walkersAndCascade()
    {
        entry();
        entry();
        g_commits.clear();
        {
            // Inside an outer transaction the link callbacks are held back until commit.
            DB::Transaction outer("outer");
            link(2, 3);
            link(1, 5);
            link(1, 2);
            MainJournalDoor::findByPk(1, 2)->remove();
            outer.commit();
        }
        // Records arrive in key order, not save order, and the link that was saved and then
        // removed gives a single record flagged cr.
        QCOMPARE(g_commits, QStringList({"link:1/2:cr", "link:1/5:c", "link:2/3:c"}));

        auto first = MainJournal::findByPk(1LL);
        QStringList read;
        // The walker hands each link of entry 1 to the callback; link 1/2 was already removed.
        first->getAllMainJournalDoorViaRefMainJournal([&](std::unique_ptr<MainJournalDoor> l) {
            read << QString::number(l->getRefDoorId());
        });
        QCOMPARE(read, QStringList{"5"});
        QCOMPARE(MainJournalDoor::getAllViaRefMainJournalAssociation(2).next()->getRefDoorId(), 3);
        // This link is added after the walk, so the cascade below must also find links created
        // after the entry object was read.
        link(1, 9);

        g_commits.clear();
        // Removing the entry removes its links too; link 2/3 belongs to entry 2 and stays.
        first->remove();
        g_commits.sort(); // records of two classes come in type order
        QCOMPARE(g_commits, QStringList({"journal:1:r", "link:1/5:r", "link:1/9:r"}));
        QVERIFY(!MainJournal::findByPk(1LL));
        QCOMPARE(MainJournalDoor::getRecordsCount(), 1LL);
        QVERIFY(MainJournalDoor::findByPk(2, 3));
    }

    void doorHookAndLinkTable()
    {
        auto door = DB::Door::create();
        door->setNumber("1");
        door->setType(DB::DoorType::Internal);
        door->setTemperature(DB::TemperatureType::Cold);
        door->setSize(DB::DoorSize::Small);
        door->save();
        entry(kBig); // the next entry id is above 32 bits
        g_commits.clear();
        // Saving the door with the inhibit flag set writes a journal entry and a link from that
        // entry to door 1.
        door->setIsInhibited(true);
        door->save();
        QCOMPARE(g_commits.filter("journal"), QStringList{QString("journal:%1:").arg(kBig + 1)});
        QVERIFY(g_commits.filter("link").isEmpty()); // the hook writes its link row with its own statement
        auto l = MainJournalDoor::findByPk(kBig + 1, 1);
        QVERIFY(l);
        QCOMPARE(l->getMainJournal()->getId(), kBig + 1);
        // Removing the door leaves the link; removing the entry takes it.
        door->remove();
        // The link outlives its door and still names door 1.
        QCOMPARE(MainJournalDoor::findByPk(kBig + 1, 1)->getRefDoorId(), 1);
        MainJournal::findByPk(kBig + 1)->remove();
        // Removing the entry cascades to its link and leaves the table empty.
        QCOMPARE(MainJournalDoor::getRecordsCount(), 0LL);
    }

private:
    std::unique_ptr<TestDatabase> m_db;
};

QTEST_GUILESS_MAIN(TestMainJournal)
#include "tst_mainjournal.moc"
