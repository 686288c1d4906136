// The character terminal table as the installation panel uses it: count,
// list, add by address, remove by key.

#include "db/core/connection.h"
#include "db/models/charterminal.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QtTest>

#include <stdexcept>

using DB::CharTerminal;

namespace {

using tables::errorOf;
using tables::flags;
using tables::json;

// Builds a terminal with only its address set and saves it as a new row. The address must be set
// because save refuses an unset Address. The row's id comes from the database, and the returned
// object stays persisted for later updates or removal.
std::unique_ptr<CharTerminal> stored(int address)
{
    auto t = CharTerminal::create();
    t->setAddress(address);
    t->save();
    return t;
}

// Each after-commit notification is recorded as "Id:flags" (for example "1:u" or "1:r"). init
// clears it, so each test sees only its own commits.
QStringList g_commits;

} // namespace

class TestCharTerminal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Registered once for the whole run, so this listener outlives each per-test TestDatabase.
        // The list-size bookkeeping in everyAfterCommitCallbackRuns keeps it in place.
        CharTerminal::add_callback_after_commit([](const CharTerminal::CommitCallbackInfo &i) {
            g_commits << QString("%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
    }
    void init()
    {
        // A fresh database per test makes ids start again at 1, which createAndList (getId() == 1)
        // and updateAndRemove (findByPk(1)) rely on.
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        g_commits.clear();
    }
    void cleanup() { m_db.reset(); }

    void createAndList()
    {
        auto t = CharTerminal::create();
        MessageCapture capture;
        // The refused save writes nothing, as the zero count two lines down shows.
        QCOMPARE(errorOf([&] { t->save(); }), QString("The field 'CharTerminal' can not be null"));
        QCOMPARE(capture.texts(), QStringList{"[DB::CharTerminal::save] Missing field value for Address"});
        QCOMPARE(CharTerminal::getRecordsCount(), 0LL);
        t->setAddress(0); // the check looks at the dirty bit
        t->save();
        QCOMPARE(t->getId(), 1);

        // A hand-set id is inserted as given. A second row with the same address is then accepted.
        // The address index lookup returns the id-5 row, and a missing address gives null.
        auto byHand = CharTerminal::create();
        byHand->setId(5);
        byHand->setAddress(7);
        byHand->save();
        stored(7); // two rows with one address are possible
        QCOMPARE(CharTerminal::getRecordsCount(), 3LL);
        QCOMPARE(CharTerminal::getRecordViaIndexAddress(7)->getId(), 5);
        QVERIFY(!CharTerminal::getRecordViaIndexAddress(8));

        QStringList listed;
        // Empty order, limit -1 and offset 0 list every row; the callback receives each row as its
        // own object.
        CharTerminal::getAll([&](std::unique_ptr<CharTerminal> x) { listed << QString::number(x->getAddress()); }, {},
                             -1, 0, DB::Flags());
        QCOMPARE(listed, QStringList({"0", "7", "7"}));
        // An order-by map keyed "address" is rejected by getAll, not passed on to SQL.
        QCOMPARE(errorOf([] { CharTerminal::getAll({{"address", 0}}, -1, 0); }),
                 QString("[DB::CharTerminal::getAll] Invalid Order By Field"));
        // A limit of 0 yields a cursor with no row.
        QVERIFY(!CharTerminal::getAll({}, 0, 0).next());
        QCOMPARE(json(CharTerminal::findByPk(5)->getPropertiesAsJson()), QString(R"([{"Address":7,"Id":5}])"));
        // A non-integral JSON number still decodes as a key, while the string "3" is refused as
        // non-numeric.
        QCOMPARE(CharTerminal::findByPk(QJsonObject{{"Id", 5.9}}, DB::Flags(1))->getAddress(), 7);
        QCOMPARE(errorOf([] { CharTerminal::findByPk(QJsonObject{{"Id", "3"}}); }),
                 QString("could not decode value as numeric"));
        // An empty IN list is rendered as literal "IN ()", not dropped from the WHERE clause.
        QCOMPARE(QString::fromStdString(DB::CharTerminalQueryBuilder().where_in(false, CharTerminal::Field::Id, {}).to_from_where_order_sql()),
                 QString(" FROM `CharTerminal` WHERE `CharTerminal`.`Id` IN ()"));
        QCOMPARE(DB::CharTerminalQueryBuilder().where_eq(false, CharTerminal::Field::Address, 7).count(), 2);
    }

    void updateAndRemove()
    {
        // In a fresh database this row gets id 1.
        stored(3);
        auto t = CharTerminal::findByPk(1);
        // On a stored object, the JSON Id is not applied. An Address equal to the stored one marks
        // nothing dirty.
        t->setPropertiesFromJson(QJsonObject{{"Id", 9}, {"Address", 3}});
        QVERIFY(!t->dirty());
        t->setPropertiesFromJson(QJsonObject{{"Id", 9}, {"Address", 4}});
        QVERIFY(t->dirtyAddress() && !t->dirtyId());
        // Cleared so that only this save and the removals below are counted.
        g_commits.clear();
        t->save();
        // The cache key is the exact UPDATE text, so finding it shows the save set only Address.
        // give returns the statement so the cache is as before.
        DB::Internal::Statement *kept =
            DB::Internal::g_connection.statements.take("UPDATE `CharTerminal` SET `Address` = :Address WHERE `Id` = :Id");
        QVERIFY(kept);
        DB::Internal::g_connection.statements.give(kept);
        QCOMPARE(CharTerminal::findByPk(1)->getAddress(), 4);

        // The panel's removal: remove, then save, which finds nothing to write.
        t->remove();
        // Together with the removals around it, this adds two "1:r" notifications and no "u".
        // Neither this save nor the repeated remove throws.
        t->save();
        t->remove();
        QCOMPARE(g_commits, QStringList({"1:u", "1:r", "1:r"}));
        QCOMPARE(CharTerminal::getRecordsCount(), 0LL);
        // A never-saved object cannot be removed.
        QCOMPARE(errorOf([] { CharTerminal::create()->remove(); }),
                 QString("DB::Object have not been persisted so it can not be deleted"));
        QCOMPARE(errorOf([&] { t->remove(DB::RemoveMode::SOFT); }),
                 QString("DB::RemoveMode::SOFT not supported in this model"));
    }

    void everyAfterCommitCallbackRuns()
    {
        // The row is committed: a failing listener must not keep the later
        // ones from hearing of it. The first failure reaches the committer.
        auto &list = DB::internal::CharTerminal::callbacks_after_commit;
        // resize(before) later drops the three listeners added here and keeps the g_commits one
        // from initTestCase.
        const std::size_t before = list.size();
        QStringList heard;
        CharTerminal::add_callback_after_commit([](const CharTerminal::CommitCallbackInfo &) {
            throw std::runtime_error("first listener");
        });
        CharTerminal::add_callback_after_commit([](const CharTerminal::CommitCallbackInfo &) {
            throw std::runtime_error("second listener");
        });
        CharTerminal::add_callback_after_commit(
            [&heard](const CharTerminal::CommitCallbackInfo &i) { heard << QString::number(i.Id); });

        auto t = CharTerminal::create();
        t->setAddress(7);
        MessageCapture capture;
        // The save still reports an error, the first listener's, although the row is committed
        // (count 1) and the third listener heard id 1.
        QCOMPARE(errorOf([&] { t->save(); }), QString("first listener"));
        list.resize(before);

        QCOMPARE(heard, QStringList{"1"});
        QCOMPARE(CharTerminal::getRecordsCount(), 1LL);
        // Both failures are logged, the second listener's first.
        QCOMPARE(capture.starting("[DB::Transaction] after-commit callback failed:"),
                 QStringList({"[DB::Transaction] after-commit callback failed: second listener",
                              "[DB::Transaction] after-commit callback failed: first listener"}));
    }

private:
    std::unique_ptr<TestDatabase> m_db;
};

QTEST_GUILESS_MAIN(TestCharTerminal)
#include "tst_charterminal.moc"
