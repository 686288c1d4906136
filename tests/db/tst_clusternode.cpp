// The cluster node table: row 1 as the cluster manager makes it at start and
// fills it with the manager node's database key, and what the description
// adds to the pattern (a caller-set key, a creation time filled on create,
// nullable session times, booleans always written).

#include "db/core/connection.h"
#include "db/models/clusternode.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QtTest>

#include <stdexcept>

using DB::ClusterNode;

namespace {

using tables::errorOf;
using tables::flags;
using tables::json;

// Reads the first column of the first row straight from the connection, bypassing the model. It
// returns an invalid QVariant when the query fails or finds no row.
QVariant scalar(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

// Runs raw SQL on the same connection and returns only whether it succeeded. It is used to change
// rows behind the model's back.
bool run(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

// What the cluster manager does with the table: at start, row 1 when it is
// missing; on each key the manager node reports, the key while row 1 has none.
void managerStarts()
{
    // An existing row 1 ends the start, so a second start issues only this lookup and no save.
    if (ClusterNode::findByPk(1))
        return;
    auto node = ClusterNode::create();
    node->setId(1);
    // A DEFAULT save on a new object inserts. The insert fills CreatedAt and writes every other
    // column, unset ones as NULL or 0.
    node->save(DB::SaveType::DEFAULT);
}

// Throws when row 1 is missing. It writes only while the stored key is null, so an empty string
// counts as a key already given. The loaded row is returned either way, so the caller sees the
// stored key, not the reported one.
std::unique_ptr<ClusterNode> keyReported(const QString &key)
{
    auto node = ClusterNode::findByPk(1);
    if (!node)
        throw std::runtime_error("Missing DB::ClusterNode for Master");
    if (node->getDatabaseKey().isNull()) {
        node->setDatabaseKey(key);
        node->save(DB::SaveType::DEFAULT);
    }
    return node;
}

// A whole-second UTC instant, the value that millisecond-bearing times are expected to come back
// as.
const QDateTime kNoon(QDate(2024, 5, 6), QTime(12, 0, 0), Qt::UTC);

// Same "Id:flags" record of after-commit notifications as in the terminal test, cleared per test
// by init.
QStringList g_commits;

} // namespace

class TestClusterNode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ClusterNode::add_callback_after_commit([](const ClusterNode::CommitCallbackInfo &i) {
            g_commits << QString("%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
    }
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        g_commits.clear();
    }
    void cleanup() { m_db.reset(); }

    void managerRowAtStart()
    {
        // Backdated a second because CreatedAt is kept in whole seconds. For example, at
        // 12:00:00.600 the stored value is 12:00:00, which is below an unshifted bound but not
        // below 11:59:59.600.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        {
            MessageCapture capture;
            // Enables the SQL statement category so that save and findByPk log their SQL into the
            // capture.
            DebugCategories categories({"DB::SqlQuery::stmt"});
            managerStarts();
            const QStringList inserts = capture.starting("[DB::ClusterNode::save] SQL:");
            QCOMPARE(inserts.size(), 1);
            // Every column is written, the unset ones as NULL or false.
            QVERIFY2(QRegularExpression("^\\[DB::ClusterNode::save\\] SQL: INSERT INTO `ClusterNode` \\(`Id`, "
                                        "`DatabaseKey`, `CreatedAt`, `SessionBeginAt`, `SessionEndAt`, "
                                        "`SessionDisconnected`, `SessionTimedOut`\\) VALUES \\(1, NULL, "
                                        "'\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ', NULL, NULL, 0, 0\\)$")
                         .match(inserts.first())
                         .hasMatch(),
                     qPrintable(inserts.first()));
        }
        QCOMPARE(g_commits, QStringList{"1:c"});
        // Checked in raw SQL so the stored columns are seen without the model's decoding.
        QCOMPARE(scalar("SELECT COUNT(*) FROM `ClusterNode` WHERE `Id` = 1 AND `DatabaseKey` IS NULL AND "
                        "`SessionBeginAt` IS NULL AND `SessionEndAt` IS NULL AND `SessionDisconnected` = 0 AND "
                        "`SessionTimedOut` = 0")
                     .toInt(),
                 1);
        auto node = ClusterNode::findByPk(1);
        QVERIFY(node->getDatabaseKey().isNull());
        QCOMPARE(node->getCreatedAt().timeSpec(), Qt::UTC);
        QCOMPARE(node->getCreatedAt().time().msec(), 0);
        QVERIFY(node->getCreatedAt() >= before && node->getCreatedAt() <= QDateTime::currentDateTimeUtc());
        QVERIFY(node->getSessionBeginAt().isNull() && node->getSessionEndAt().isNull());
        QVERIFY(!node->getSessionDisconnected() && !node->getSessionTimedOut());
        // The JSON form writes CreatedAt as "yyyy-MM-dd hh:mm:ss", while the column holds ISO text
        // with T and Z.
        QCOMPARE(json(node->getPropertiesAsJson()),
                 QString(R"([{"CreatedAt":"%1","DatabaseKey":null,"Id":1,"SessionBeginAt":null,)"
                         R"("SessionDisconnected":false,"SessionEndAt":null,"SessionTimedOut":false}])")
                     .arg(node->getCreatedAt().toString("yyyy-MM-dd hh:mm:ss")));

        // The next start finds the row and writes nothing.
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        managerStarts();
        QVERIFY(capture.starting("[DB::ClusterNode::save]").isEmpty());
        QCOMPARE(capture.starting("[DB::ClusterNode::findByPk] SQL:"),
                 QStringList{"[DB::ClusterNode::findByPk] SQL: SELECT `ClusterNode`.`Id`, `ClusterNode`.`DatabaseKey`, "
                             "`ClusterNode`.`CreatedAt`, `ClusterNode`.`SessionBeginAt`, `ClusterNode`.`SessionEndAt`, "
                             "`ClusterNode`.`SessionDisconnected`, `ClusterNode`.`SessionTimedOut` FROM `ClusterNode` "
                             "WHERE `ClusterNode`.`Id` = 1"});
        QCOMPARE(g_commits, QStringList{"1:c"});
    }

    void reportedKeyIsStoredOnce()
    {
        // Cleared after the start so its create commit is not counted.
        managerStarts();
        g_commits.clear();
        {
            MessageCapture capture;
            DebugCategories categories({"DB::SqlQuery::stmt"});
            QCOMPARE(keyReported("first")->getPk().Id, 1);
            // Only the changed column is in the UPDATE.
            QCOMPARE(capture.starting("[DB::ClusterNode::save] SQL:"),
                     QStringList{"[DB::ClusterNode::save] SQL: UPDATE `ClusterNode` SET `DatabaseKey` = 'first' "
                                 "WHERE `Id` = 1"});
        }
        QCOMPARE(scalar("SELECT `DatabaseKey` FROM `ClusterNode` WHERE `Id` = 1").toString(), QString("first"));

        // Another key later changes nothing, and is never compared.
        g_commits.clear();
        QCOMPARE(keyReported("second")->getDatabaseKey(), QString("first"));
        QCOMPARE(scalar("SELECT `DatabaseKey` FROM `ClusterNode` WHERE `Id` = 1").toString(), QString("first"));
        QVERIFY(g_commits.isEmpty());

        // An empty key is a key.
        QVERIFY(run("UPDATE `ClusterNode` SET `DatabaseKey` = '' WHERE `Id` = 1"));
        const auto held = keyReported("third");
        QVERIFY(!held->getDatabaseKey().isNull() && held->getDatabaseKey().isEmpty());
        QCOMPARE(scalar("SELECT `DatabaseKey` FROM `ClusterNode` WHERE `Id` = 1").toString(), QString(""));
        QVERIFY(g_commits.isEmpty());

        // Row 1 gone by other means: the handler's error.
        QVERIFY(run("DELETE FROM `ClusterNode`"));
        QCOMPARE(errorOf([] { keyReported("fourth"); }), QString("Missing DB::ClusterNode for Master"));
    }

    void createNeedsTheKey()
    {
        // Without an Id, save throws before any SQL is logged or run. No row is written and the
        // object stays new.
        auto node = ClusterNode::create();
        node->setDatabaseKey("k");
        MessageCapture capture;
        QCOMPARE(errorOf([&] { node->save(); }), QString("Missing primary key field values during save"));
        QVERIFY(capture.lines.empty());
        QCOMPARE(ClusterNode::getRecordsCount(), 0LL);
        // Still new, and CreatedAt was not filled before the key check.
        QVERIFY(!node->dirtyCreatedAt() && node->getCreatedAt().isNull());
        QVERIFY(node->dirtyDatabaseKey());
        // Once saved, the Id is fixed, and setting it, even to the same value, throws.
        node->setId(2);
        node->save();
        QCOMPARE(ClusterNode::findByPk(2)->getDatabaseKey(), QString("k"));
        QCOMPARE(errorOf([&] { node->setId(2); }),
                 QString("Tried to modifiy the field 'Id' 'in a primary key from DB::ClusterNode' for an existing "
                         "object in the database"));
    }

    void timesInWholeSeconds()
    {
        auto node = ClusterNode::create();
        node->setId(3);
        // The setter drops milliseconds: 12:00:00.750 reads back as 12:00:00. 999 ms also gives
        // 12:00:00, so times are cut, not rounded.
        node->setCreatedAt(kNoon.addMSecs(750));
        node->setSessionBeginAt(kNoon.addMSecs(999));
        QCOMPARE(node->getCreatedAt(), kNoon);
        node->save();
        QCOMPARE(scalar("SELECT `CreatedAt` FROM `ClusterNode`").toString(), QString("2024-05-06T12:00:00Z"));
        QCOMPARE(scalar("SELECT `SessionBeginAt` FROM `ClusterNode`").toString(), QString("2024-05-06T12:00:00Z"));
        auto loaded = ClusterNode::findByPk(3);
        QCOMPARE(loaded->getCreatedAt(), kNoon);
        // Only the milliseconds differ: nothing to write.
        loaded->setCreatedAt(kNoon.addMSecs(400));
        QVERIFY(!loaded->dirty());
        // CreatedAt is NOT NULL: both a null QDateTime and JSON null are refused. SessionBeginAt
        // below accepts JSON null and is saved as NULL.
        QCOMPARE(errorOf([&] { loaded->setCreatedAt(QDateTime()); }),
                 QString("Tried to set NULL in the field 'CreatedAt' from 'DB::ClusterNode' in a NOT NULL field"));
        QCOMPARE(errorOf([&] { loaded->setCreatedAtFromJson(QJsonValue::Null); }),
                 QString("Tried to set NULL in the field 'CreatedAt' from 'DB::ClusterNode' in a NOT NULL field"));
        loaded->setSessionBeginAtFromJson(QJsonValue::Null);
        loaded->setSessionDisconnected(true);
        loaded->save();
        QCOMPARE(scalar("SELECT COUNT(*) FROM `ClusterNode` WHERE `SessionBeginAt` IS NULL AND "
                        "`SessionDisconnected` = 1")
                     .toInt(),
                 1);
    }

    void nullAndEmptyKeysDiffer()
    {
        auto node = ClusterNode::create();
        node->setId(1);
        // An empty string is stored as '' and loads as non-null. Setting '' again is no change,
        // while a null QString is one and saves as NULL.
        node->setDatabaseKey(QString(""));
        node->save();
        auto loaded = ClusterNode::findByPk(1);
        QVERIFY(!loaded->getDatabaseKey().isNull());
        QCOMPARE(json(loaded->getDatabaseKeyAsJson()), QString(R"([""])"));
        loaded->setDatabaseKey(QString(""));
        QVERIFY(!loaded->dirty());
        loaded->setDatabaseKey(QString());
        QVERIFY(loaded->dirtyDatabaseKey());
        loaded->save();
        QCOMPARE(scalar("SELECT COUNT(*) FROM `ClusterNode` WHERE `DatabaseKey` IS NULL").toInt(), 1);
        QVERIFY(ClusterNode::findByPk(1)->getDatabaseKey().isNull());
    }

    void recordOnStoredAndNewObjects()
    {
        auto node = ClusterNode::create();
        node->setId(1);
        node->setDatabaseKey("k");
        node->save();
        auto loaded = ClusterNode::findByPk(1);
        // On a stored object the JSON Id 7 is ignored, so the update goes to row 1 and no row 7
        // appears. JSON null clears the key.
        loaded->setPropertiesFromJson(QJsonObject{{"Id", 7}, {"DatabaseKey", QJsonValue::Null}});
        QCOMPARE(loaded->getId(), 1);
        QVERIFY(loaded->dirtyDatabaseKey() && !loaded->dirtyId());
        loaded->save();
        QVERIFY(ClusterNode::findByPk(1)->getDatabaseKey().isNull());
        QVERIFY(!ClusterNode::findByPk(7));

        auto fresh = ClusterNode::create();
        // On a new object the Id is applied. CreatedAt text in "yyyy-MM-dd hh:mm:ss" is read as
        // the UTC instant. The integer 1 is refused for a boolean.
        fresh->setPropertiesFromJson(
            QJsonObject{{"Id", 7}, {"DatabaseKey", QJsonValue::Null}, {"CreatedAt", "2024-05-06 12:00:00"}});
        QCOMPARE(fresh->getId(), 7);
        QVERIFY(fresh->dirtyId() && fresh->dirtyDatabaseKey() && fresh->dirtyCreatedAt());
        QCOMPARE(fresh->getCreatedAt(), kNoon);
        QCOMPARE(errorOf([&] { fresh->setPropertiesFromJson(QJsonObject{{"SessionTimedOut", 1}}); }),
                 QString("could not decode value as boolean"));
    }

    void ignoredInsertOverAnExistingId()
    {
        auto first = ClusterNode::create();
        first->setId(1);
        first->setDatabaseKey("kept");
        first->save();
        g_commits.clear();

        auto second = ClusterNode::create();
        second->setId(1);
        second->setDatabaseKey("other");
        // The ignored insert raises no error and leaves the object clean and counted as persisted.
        // It still sends a "1:c" notification, while the stored row keeps "kept".
        second->save(DB::SaveType::INSERT_OR_IGNORE);
        QVERIFY(!second->dirty());
        QCOMPARE(g_commits, QStringList{"1:c"});
        QCOMPARE(ClusterNode::getRecordsCount(), 1LL);
        QCOMPARE(ClusterNode::findByPk(1)->getDatabaseKey(), QString("kept"));
        // Persisted: the key is fixed now.
        QCOMPARE(errorOf([&] { second->setId(1); }).left(22), QString("Tried to modifiy the f"));
        // Without OR IGNORE the database refuses it.
        auto third = ClusterNode::create();
        third->setId(1);
        MessageCapture capture;
        // A plain insert over id 1 fails with an error tagged by save.
        QVERIFY(errorOf([&] { third->save(); }).startsWith("[DB::ClusterNode::save]"));
        // Rolled back to a new object with the mask it had before the save.
        QVERIFY(third->dirtyId() && !third->dirtyCreatedAt());
        third->setId(2);
        third->save();
        QCOMPARE(ClusterNode::getRecordsCount(), 2LL);
    }

private:
    std::unique_ptr<TestDatabase> m_db;
};

QTEST_GUILESS_MAIN(TestClusterNode)
#include "tst_clusternode.moc"
