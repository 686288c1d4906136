// The door and lock tables on a real database: the change-journal hook of a
// door update, creation checks, the removal cascade to the locks, the JSON
// records and the lock lookups.

#include "db/core/connection.h"
#include "db/models/door.h"
#include "db/models/mainjournal.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QtTest>

#include <functional>

using DB::Door;
using DB::DoorLock;
using DB::DoorSize;
using DB::DoorType;
using DB::TemperatureType;

namespace {

using tables::errorOf;
using tables::flags;
using tables::json;

// Runs one statement on the connection the models use and returns the first column of the first
// row. A failed statement and an empty result both give an invalid QVariant, so a caller cannot
// tell them apart.
QVariant scalar(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

// Executes raw SQL on the same connection as the models, so a trigger created here affects later
// saves and removals in the same test. Only a boolean comes back; the error text is not reported.
bool run(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

// Commit callbacks of the three tables, as "<table>:<key>:<flags>".
QStringList g_commits;
// Save and remove callbacks, in call order.
QStringList g_events;

// Takes the list by value and sorts the copy. Used where commit callbacks of more than one table
// are compared and the test does not pin their relative order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Builds an unsaved door with Number, Type, Temperature and Size set. The creationChecks rows show
// these are the four columns save refuses to leave unset. IsInhibited and Priority keep their
// defaults, which jsonRecord shows as false and 0.
std::unique_ptr<Door> newDoor(const QString &number)
{
    auto door = Door::create();
    door->setNumber(number);
    door->setType(DoorType::Internal);
    door->setTemperature(TemperatureType::Ambient);
    door->setSize(DoorSize::Medium);
    return door;
}

// Saves outside any DBSync, so the door commit callback records "door:N:c". It returns a copy
// freshly loaded by key, not the saved object, so the caller starts with no dirty fields.
std::unique_ptr<Door> storedDoor(const QString &number)
{
    auto door = newDoor(number);
    door->save();
    return Door::findByPk(door->getId());
}

// Returns the saved object itself rather than a reloaded copy. The lock table does not require the
// door to exist: lockCreateChecks saves a lock with DoorId 0.
std::unique_ptr<DoorLock> storedLock(int doorId, const QString &address)
{
    auto lock = DoorLock::create();
    lock->setDoorId(doorId);
    lock->setPhysicalAddress(address);
    lock->save();
    return lock;
}

using Fill = std::function<void(Door &)>;

} // namespace

// Registers the std::function type with Qt's meta-type system so it can be a QTest data column and
// be read back with QFETCH in creationChecks.
Q_DECLARE_METATYPE(Fill)

class TestDoor : public QObject
{
    Q_OBJECT

private slots:
    // Registers the callbacks once for the whole run; every test then reads what they append to
    // the two global lists. The expected strings use "c" for a create, "u" for an update, "r" for
    // a removal, and an empty flag part for journal entries. MainJournalDoor gets no commit
    // callback, so link rows never show up in g_commits.
    void initTestCase()
    {
        Door::add_callback_after_commit([](const Door::CommitCallbackInfo &i) {
            g_commits << QString("door:%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
        DoorLock::add_callback_after_commit([](const DoorLock::CommitCallbackInfo &i) {
            g_commits << QString("lock:%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
        DB::MainJournal::add_callback_after_commit([](const DB::MainJournal::CommitCallbackInfo &i) {
            g_commits << QString("journal:%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
        Door::add_callback_before_save([](const Door &d) { g_events << QString("door.before_save:%1").arg(d.getId()); });
        Door::add_callback_before_update([](const Door &d) { g_events << QString("door.before_update:%1").arg(d.getId()); });
        Door::add_callback_after_update([](const Door &d) { g_events << QString("door.after_update:%1").arg(d.getId()); });
        Door::add_callback_before_remove([](const Door &d, DB::RemoveMode, QDateTime) {
            g_events << QString("door.before_remove:%1").arg(d.getId());
        });
        Door::add_callback_after_remove([](const Door &d, DB::RemoveMode, QDateTime) {
            g_events << QString("door.after_remove:%1").arg(d.getId());
        });
        DoorLock::add_callback_before_remove([](const DoorLock &l, DB::RemoveMode, QDateTime) {
            g_events << QString("lock.before_remove:%1").arg(l.getId());
        });
        DoorLock::add_callback_after_remove([](const DoorLock &l, DB::RemoveMode, QDateTime) {
            g_events << QString("lock.after_remove:%1").arg(l.getId());
        });
    }
    // Each test gets a new TestDatabase, so keys start again at 1 and tests can look rows up by
    // fixed ids such as findByPk(1). Both lists are emptied so a test sees only its own callbacks.
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        g_commits.clear();
        g_events.clear();
    }
    // Dropping the database here means no rows or triggers carry over into the next test.
    void cleanup() { m_db.reset(); }

    // ------------------------------------------------------------ journal hook

    void updateOutsideSyncIsJournaled()
    {
        // The create is recorded as "door:1:c", and the journal stays empty because a create
        // writes no journal row.
        storedDoor("1");
        QCOMPARE(g_commits, QStringList{"door:1:c"}); // a create writes no journal row
        QCOMPARE(DB::MainJournal::getRecordsCount(), 0LL);

        // Reloading gives a clean object, so the UPDATE below sets only IsInhibited.
        auto door = Door::findByPk(1);
        g_commits.clear();
        MessageCapture capture;
        // The capture keeps only the statement-category debug lines that the save logs.
        DebugCategories categories({"DB::SqlQuery::stmt"});
        // The journal time must fall between this lower bound, taken one second before the save,
        // and the time read just after it.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        door->setIsInhibited(true);
        door->save();
        const QDateTime after = QDateTime::currentDateTimeUtc();

        // The three statements come in this order: the door UPDATE, then the journal entry, then
        // the link row. The link row's values are (journal id, door id) = (1, 1).
        const QStringList statements = capture.starting("[DB::Door::save] SQL:");
        QCOMPARE(statements.size(), 3);
        QCOMPARE(statements[0], QString("[DB::Door::save] SQL: UPDATE `Door` SET `IsInhibited` = 1 WHERE `Id` = 1"));
        QVERIFY2(statements[1].startsWith("[DB::Door::save] SQL: INSERT INTO MainJournal (CreatedAt) VALUES ('"),
                 qPrintable(statements[1]));
        QCOMPARE(statements[2], QString("[DB::Door::save] SQL: INSERT INTO MainJournalDoor (`RefMainJournalId`, "
                                        "`RefDoorId`) VALUES (1, 1)"));
        // The door update and the new journal entry each announce a commit. The list is sorted
        // because the test does not fix which of the two comes first.
        QCOMPARE(sorted(g_commits), QStringList({"door:1:u", "journal:1:"}));

        // The entry carries the save's own time, milliseconds kept in the row.
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3})?Z$)")
                    .match(scalar("SELECT CreatedAt FROM MainJournal").toString())
                    .hasMatch());
        // The stored time, read back through the model, must lie inside the window measured around
        // the save.
        const QDateTime created = DB::MainJournal::findByPk(1)->getCreatedAt();
        QVERIFY(created >= before && created <= after);
        // MainJournalDoor is keyed by the pair (journal id, door id);
        // journalRecordsOfAnOuterTransaction relies on that order too.
        auto link = DB::MainJournalDoor::findByPk(1, 1);
        QVERIFY(link);
        QCOMPARE(link->getRefDoorId(), 1);
        QCOMPARE(DB::MainJournalDoor::getRecordsCount(), 1LL);
        QVERIFY(Door::findByPk(1)->getIsInhibited());
    }

    // Under DBSync(true), both the create and the update skip the journal. The commit callback
    // still reports the update, and Priority is written together with IsInhibited.
    void updateInsideSyncIsNotJournaled()
    {
        {
            DB::DBSync sync(true);
            newDoor("1")->save();
        }
        auto door = Door::findByPk(1);
        g_commits.clear();
        {
            DB::DBSync sync(true);
            door->setIsInhibited(true);
            door->setPriority(3);
            door->save();
        }
        QCOMPARE(g_commits, QStringList{"door:1:u"});
        QCOMPARE(DB::MainJournal::getRecordsCount(), 0LL);
        QCOMPARE(DB::MainJournalDoor::getRecordsCount(), 0LL);
        QCOMPARE(Door::findByPk(1)->getPriority(), 3);
    }

    // Two door updates inside one outer Transaction each write a journal entry, numbered in save
    // order. Door 2 is saved first, so it gets journal 1 and link (1, 2); door 1 gets journal 2
    // and link (2, 1). No commit callback fires until outer.commit().
    void journalRecordsOfAnOuterTransaction()
    {
        storedDoor("1");
        storedDoor("2");
        g_commits.clear();
        {
            DB::Transaction outer("cc_door");
            auto a = Door::findByPk(2);
            a->setIsInhibited(true);
            a->save();
            auto b = Door::findByPk(1);
            b->setIsInhibited(true);
            b->save();
            QVERIFY(g_commits.isEmpty()); // announced at the outermost commit only
            outer.commit();
        }
        // The journal entries are announced in id order, and this is compared without sorting.
        QCOMPARE(g_commits.filter("journal"), QStringList({"journal:1:", "journal:2:"}));
        QCOMPARE(sorted(g_commits.filter("door")), QStringList({"door:1:u", "door:2:u"}));
        QCOMPARE(DB::MainJournalDoor::findByPk(1, 2)->getRefDoorId(), 2);
        QCOMPARE(DB::MainJournalDoor::findByPk(2, 1)->getRefDoorId(), 1);

        // An outer level that rolls back takes the update and its journal rows with it.
        g_commits.clear();
        // This Transaction goes out of scope without commit, so the update is rolled back. No
        // commit callback fires. The object keeps Number dirty, so a later save would try the
        // change again. The journal counts stay at the 2 rows from the first part.
        auto c = Door::findByPk(1);
        {
            DB::Transaction outer("cc_door");
            c->setNumber("11");
            c->save();
        }
        QVERIFY(g_commits.isEmpty());
        QVERIFY(c->dirtyNumber());
        QCOMPARE(Door::findByPk(1)->getNumber(), QString("1"));
        QCOMPARE(DB::MainJournal::getRecordsCount(), 2LL);
        QCOMPARE(DB::MainJournalDoor::getRecordsCount(), 2LL);
    }

    // Setting IsInhibited to the value it already holds (false) leaves the object clean. save
    // still runs the before_save and before_update callbacks, but logs no statement and no
    // transaction, fires no after_update and no commit, and writes no journal row.
    void cleanSaveDoesNothing()
    {
        storedDoor("1");
        auto door = Door::findByPk(1);
        g_commits.clear();
        g_events.clear();
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt", "DB::Transaction"});
        door->setIsInhibited(false);
        QVERIFY(!door->dirty());
        door->save();
        QCOMPARE(g_events, QStringList({"door.before_save:1", "door.before_update:1"}));
        QVERIFY(capture.lines.empty());
        QVERIFY(g_commits.isEmpty());
        QCOMPARE(DB::MainJournal::getRecordsCount(), 0LL);
    }

    // One row per journal table, so the failure is tried both on the entry insert and on the later
    // link insert.
    void failingJournalInsertRollsBack_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("journal entry") << "MainJournal";
        QTest::newRow("link row") << "MainJournalDoor";
    }
    // A trigger makes the chosen journal insert abort after the door UPDATE has run. The whole
    // save is rolled back: the door row keeps IsInhibited false, both journal tables stay empty,
    // and no after_update or commit callback fires.
    void failingJournalInsertRollsBack()
    {
        QFETCH(QString, table);
        storedDoor("1");
        QVERIFY(run(QString("CREATE TRIGGER refuse BEFORE INSERT ON %1 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                        .arg(table)));
        auto door = Door::findByPk(1);
        g_commits.clear();
        g_events.clear();
        door->setIsInhibited(true);
        door->setPriority(4);
        const QString error = errorOf([&] { door->save(); });
        QVERIFY2(error.startsWith("[DB::Door::save] exec") && error.contains("refused"), qPrintable(error));
        // The update is gone with the journal rows; the object is dirty as before.
        QVERIFY(!Door::findByPk(1)->getIsInhibited());
        QCOMPARE(DB::MainJournal::getRecordsCount(), 0LL);
        QCOMPARE(DB::MainJournalDoor::getRecordsCount(), 0LL);
        // After the failure both changed fields are still dirty, which is what lets the second
        // save repeat the same UPDATE.
        QVERIFY(door->dirtyIsInhibited() && door->dirtyPriority());
        QVERIFY(g_commits.isEmpty());
        QVERIFY(!g_events.contains("door.after_update:1"));

        // Saving again writes the same columns.
        QVERIFY(run("DROP TRIGGER refuse"));
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        // With the trigger dropped, the retry writes both columns in one UPDATE. The new journal
        // entry is again id 1, because the failed attempt left no row behind.
        door->save();
        QCOMPARE(capture.starting("[DB::Door::save] SQL: UPDATE").value(0),
                 QString("[DB::Door::save] SQL: UPDATE `Door` SET `IsInhibited` = 1 , `Priority` = 4 WHERE `Id` = 1"));
        QCOMPARE(sorted(g_commits), QStringList({"door:1:u", "journal:1:"}));
        QCOMPARE(Door::findByPk(1)->getPriority(), 4);
    }

    // ------------------------------------------------------------ create

    void creationChecks_data()
    {
        // Each row pairs a fill with the column the save is expected to report missing. An empty
        // column means the save must succeed.
        QTest::addColumn<Fill>("fill");
        QTest::addColumn<QString>("column");

        // The rows show the check order is Number, Temperature, Size, Type, not the INSERT column
        // order. "number" reports Temperature, "number, temperature" reports Size, and "type only"
        // still reports Number. TemperatureSensorAddress is never required.
        QTest::newRow("nothing set") << Fill([](Door &) {}) << "Number";
        QTest::newRow("number") << Fill([](Door &d) { d.setNumber("1"); }) << "Temperature";
        QTest::newRow("number, temperature") << Fill([](Door &d) {
            d.setNumber("1");
            d.setTemperature(TemperatureType::Cold);
        }) << "Size";
        QTest::newRow("all but the type") << Fill([](Door &d) {
            d.setNumber("1");
            d.setTemperature(TemperatureType::Cold);
            d.setSize(DoorSize::Big);
            d.setTemperatureSensorAddress("/i2c/lockeraux:1/t0");
        }) << "Type";
        QTest::newRow("type only") << Fill([](Door &d) { d.setType(DoorType::External); }) << "Number";
        // An empty Number counts as a value, so this door passes every check.
        QTest::newRow("complete") << Fill([](Door &d) {
            d.setNumber("");
            d.setTemperature(TemperatureType::Frozen);
            d.setSize(DoorSize::Small);
            d.setType(DoorType::Controller);
        }) << "";
    }
    // The exception message names the table, "Door", while the missing column is carried in
    // e.column and in the logged line. Only the first missing column is logged.
    void creationChecks()
    {
        QFETCH(Fill, fill);
        QFETCH(QString, column);
        auto door = Door::create();
        fill(*door);
        MessageCapture capture;
        QString thrownColumn;
        QString message;
        try {
            door->save();
        } catch (const DB::NotNullValidationError &e) {
            thrownColumn = QString::fromStdString(e.column);
            message = e.what();
        }
        QCOMPARE(thrownColumn, column);
        // In the complete case, the saved door has the chosen Type and the defaults false and 0
        // for IsInhibited and Priority, and no journal row is written.
        if (column.isEmpty()) {
            QCOMPARE(Door::getRecordsCount(), 1LL);
            QCOMPARE(g_commits, QStringList{"door:1:c"});
            QCOMPARE(DB::MainJournal::getRecordsCount(), 0LL);
            auto loaded = Door::findByPk(door->getId());
            QCOMPARE(loaded->getType(), DoorType::Controller);
            QVERIFY(!loaded->getIsInhibited());
            QCOMPARE(loaded->getPriority(), 0);
            return;
        }
        QCOMPARE(message, QString("The field 'Door' can not be null"));
        QCOMPARE(capture.texts(), QStringList{"[DB::Door::save] Missing field value for " + column});
        QCOMPARE(Door::getRecordsCount(), 0LL);
        QVERIFY(g_commits.isEmpty());
        // Still a new object: it can be completed and saved.
        QCOMPARE(errorOf([&] { door->remove(); }),
                 QString("DB::Object have not been persisted so it can not be deleted"));
    }

    // A door saved with an explicit key of 40 keeps it, and the next generated key is 41, one
    // above the highest stored. Changing the key of a persisted object throws, and the expected
    // text keeps its wording exactly as the model produces it.
    void keySetByHand()
    {
        auto door = newDoor("7");
        door->setId(40);
        door->save();
        QCOMPARE(Door::findByPk(40)->getNumber(), QString("7"));
        auto next = storedDoor("8");
        QCOMPARE(next->getId(), 41);
        QCOMPARE(errorOf([&] { next->setId(41); }),
                 QString("Tried to modifiy the field 'Id' 'in a primary key from DB::Door' for an existing object in "
                         "the database"));
    }

    // A failing insert logs the statement as it was prepared: the value list
    // on its own line, indented by 40 blanks.
    void insertStatementLayout_data()
    {
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<QString>("statement");
        // The backslash and n are two literal characters, because the logged statement is quoted
        // and shows the line break as an escape sequence. Forty blanks follow it.
        const QString indent = "\\n" + QString(40, ' ');
        QTest::newRow("key from the database")
            << false
            << "INSERT INTO `Door` (`Number`, `Type`, `Temperature`, `Size`, `IsInhibited`, `Priority`, "
               "`TemperatureSensorAddress`, `ExternalDoorId`)"
                   + indent
                   + "VALUES (:Number, :Type, :Temperature, :Size, :IsInhibited, :Priority, :TemperatureSensorAddress, "
                     ":ExternalDoorId)";
        // When the key is set by hand, Id comes first in both the column list and the value list.
        QTest::newRow("key set by hand")
            << true
            << "INSERT INTO `Door` (`Id`, `Number`, `Type`, `Temperature`, `Size`, `IsInhibited`, `Priority`, "
               "`TemperatureSensorAddress`, `ExternalDoorId`)"
                   + indent
                   + "VALUES (:Id, :Number, :Type, :Temperature, :Size, :IsInhibited, :Priority, "
                     ":TemperatureSensorAddress, :ExternalDoorId)";
    }
    // A trigger on Door makes the INSERT fail. The error starts with the 22 characters
    // "[DB::Door::save] exec ". Exactly one "SQL Error:" line is logged, and it ends with the
    // quoted statement as it was prepared, with named placeholders and not bound values.
    void insertStatementLayout()
    {
        QFETCH(bool, keyed);
        QFETCH(QString, statement);
        QVERIFY(run("CREATE TRIGGER refuse BEFORE INSERT ON Door BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        auto door = newDoor("9");
        if (keyed)
            door->setId(9);
        MessageCapture capture;
        QCOMPARE(errorOf([&] { door->save(); }).left(22), QString("[DB::Door::save] exec "));
        const QStringList lines = capture.starting("[DB::Door::save] SQL Error:");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(" SQL: \"" + statement + "\""), qPrintable(lines.first()));
    }

    // ------------------------------------------------------------ JSON

    void jsonRecord()
    {
        // The JSON record lists every column with its keys in alphabetical order. Enums appear as
        // their names, and unset nullable columns appear as null.
        auto door = newDoor("A1");
        door->save();
        QCOMPARE(json(Door::findByPk(1)->getPropertiesAsJson()),
                 QString(R"([{"ExternalDoorId":null,"Id":1,"IsInhibited":false,"Number":"A1","Priority":0,)"
                         R"("Size":"Medium","Temperature":"Ambient","TemperatureSensorAddress":null,"Type":"Internal"}])"));

        auto full = Door::create();
        // On a new door, fromJson accepts Id. The Priority of 2.7 is stored as 2, and the unknown
        // key is ignored, so the loaded record has exactly the 9 column keys. DBSync keeps this
        // create out of the journal.
        full->setPropertiesFromJson(QJsonObject{{"Id", 9},
                                                {"Number", "B2"},
                                                {"Type", "Controller"},
                                                {"Temperature", "Frozen"},
                                                {"Size", "Big"},
                                                {"IsInhibited", true},
                                                {"Priority", 2.7},
                                                {"TemperatureSensorAddress", "/i2c/lockeraux:3/t1"},
                                                {"ExternalDoorId", 77},
                                                {"Unknown", "ignored"}});
        {
            DB::DBSync sync(true);
            full->save();
        }
        const QJsonObject record = Door::findByPk(9)->getPropertiesAsJson();
        QCOMPARE(record.size(), 9);
        QCOMPARE(json(record),
                 QString(R"([{"ExternalDoorId":77,"Id":9,"IsInhibited":true,"Number":"B2","Priority":2,"Size":"Big",)"
                         R"("Temperature":"Frozen","TemperatureSensorAddress":"/i2c/lockeraux:3/t1","Type":"Controller"}])"));

        // A persisted door ignores "Id"; nulls clear the nullable columns.
        auto loaded = Door::findByPk(9);
        // On a persisted door, the Id key is skipped without marking Id dirty. The two nulls clear
        // the nullable columns when the door is saved.
        loaded->setPropertiesFromJson(
            QJsonObject{{"Id", 3}, {"TemperatureSensorAddress", QJsonValue::Null}, {"ExternalDoorId", QJsonValue::Null}});
        QCOMPARE(loaded->getId(), 9);
        QVERIFY(!loaded->dirtyId());
        {
            DB::DBSync sync(true);
            loaded->save();
        }
        auto again = Door::findByPk(9);
        QVERIFY(again->getTemperatureSensorAddress().isNull());
        QVERIFY(!again->getExternalDoorId());
    }

    void jsonSetterFailures_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("number");

        // Each row gives a record, the expected error, and the Number left afterwards. In the
        // first row, "Number", which sorts before "Type", was already applied when the null Type
        // threw, so a failing key does not undo the keys set before it.
        QTest::newRow("null type after the number")
            << QJsonObject{{"Number", "N"}, {"Type", QJsonValue::Null}} << "could not decode value as string" << "N";
        // Enum names are matched with exact case, booleans are not taken from numbers, numbers are
        // not taken from strings, and enums are not taken from numbers.
        QTest::newRow("type in other case") << QJsonObject{{"Type", "internal"}}
                                            << "Could not find enum value with the provided name" << "1";
        QTest::newRow("null number") << QJsonObject{{"Number", QJsonValue::Null}}
                                     << "Tried to set NULL in the field 'Number' from 'DB::Door' in a NOT NULL field"
                                     << "1";
        QTest::newRow("inhibit as a number") << QJsonObject{{"IsInhibited", 1}} << "could not decode value as boolean"
                                             << "1";
        QTest::newRow("priority as text") << QJsonObject{{"Priority", "3"}} << "could not decode value as numeric"
                                          << "1";
        QTest::newRow("size as a number") << QJsonObject{{"Size", 2}} << "could not decode value as string" << "1";
    }
    // In every row, Type stays Internal after the failure.
    void jsonSetterFailures()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, error);
        QFETCH(QString, number);
        auto door = storedDoor("1");
        QCOMPARE(errorOf([&] { door->setPropertiesFromJson(record); }), error);
        QCOMPARE(door->getNumber(), number);
        QCOMPARE(door->getType(), DoorType::Internal);
    }

    // A stored Type of 7, outside the enumeration, still loads and reads back as 7. Only the JSON
    // conversion fails, when it looks up the name. setType rejects 0, which is also the Type of a
    // default-constructed Door.
    void storedTypeOutsideTheEnumeration()
    {
        storedDoor("1");
        QVERIFY(run("UPDATE Door SET Type = 7"));
        auto door = Door::findByPk(1);
        QVERIFY(door);
        QCOMPARE(static_cast<int>(door->getType()), 7);
        QCOMPARE(errorOf([&] { door->getPropertiesAsJson(); }),
                 QString("Could not find enum name with the provided value"));
        QCOMPARE(errorOf([&] { door->setType(static_cast<DoorType>(0)); }), QString("Invalid enum value"));
    }

    void enumerations()
    {
        // The enum traits are zero-based arrays: values[] for TemperatureType is 1, 2, 3, and
        // names[2] of DoorSize is "Big".
        QCOMPARE(QString(QMetaType::typeName(qMetaTypeId<DoorType>())), QString("DB::DoorType"));
        QCOMPARE(QString(QMetaType::typeName(qMetaTypeId<TemperatureType>())), QString("DB::TemperatureType"));
        QCOMPARE(QString(QMetaType::typeName(qMetaTypeId<DoorSize>())), QString("DB::DoorSize"));
        QCOMPARE(DB::enum_traits<TemperatureType>::values, (std::array<int, 3>{1, 2, 3}));
        QCOMPARE(QString(DB::enum_traits<DoorSize>::names[2]), QString("Big"));
        QCOMPARE(QString(DB::enum_traits<DoorType>::names[1]), QString("External"));
        // A default-constructed Door has Type 0 and no dirty fields.
        Door door;
        QCOMPARE(static_cast<int>(door.getType()), 0);
        QVERIFY(!door.dirty());

        storedDoor("1");
        auto external = newDoor("2");
        external->setType(DoorType::External);
        external->setSize(DoorSize::Small);
        external->save();
        // The builder renders enum values as integers: External is 2 and Big is 3. Door "1" is
        // Internal, so only door "2" (External, Small, no ExternalDoorId) matches, and the second
        // next() returns nothing.
        DB::DoorQueryBuilder builder;
        builder.where_eq(false, Door::Field::Type, QVariant::fromValue(DoorType::External))
            .where_less_than(Door::Field::Size, QVariant::fromValue(DoorSize::Big))
            .where_is_null(false, Door::Field::ExternalDoorId);
        QCOMPARE(QString::fromStdString(builder.to_from_where_order_sql()),
                 QString(" FROM `Door` WHERE `Door`.`Type` = 2 and `Door`.`Size` < 3 and `Door`.`ExternalDoorId` IS NULL"));
        auto rows = builder.exec();
        QCOMPARE(rows.next()->getNumber(), QString("2"));
        QVERIFY(!rows.next());
        // Building the condition converts the QVariant at once, so a string that is no DoorType
        // throws before any query runs.
        QCOMPARE(errorOf([] { DB::DoorQueryBuilder().where_eq(false, Door::Field::Type, QString("x")); }),
                 QString("Invalid QVariant, can not convert to 'DB::DoorType'"));
    }

    void doorPkFromJson()
    {
        // DoorPk::fromJson drops the fraction (3.9 gives 3), needs an object, and rejects a string
        // Id. An object without Id gives Id 0, whereas Door::findByPk with the same empty object
        // throws "unknown entry 'Id'".
        QCOMPARE(DB::DoorPk::fromJson(QJsonObject{{"Id", 3.9}}).Id, 3);
        QCOMPARE(errorOf([] { DB::DoorPk::fromJson(3.9); }), QString("could not decode value as object"));
        QCOMPARE(errorOf([] { DB::DoorPk::fromJson(QJsonObject{{"Id", "3"}}); }),
                 QString("could not decode value as numeric"));
        QCOMPARE(DB::DoorPk::fromJson(QJsonObject{}).Id, 0);
        QCOMPARE(json(DB::DoorPk{5}.asJson()), QString(R"([{"Id":5}])"));
        storedDoor("1");
        QCOMPARE(DB::DoorPk{1}.findByPk()->getNumber(), QString("1"));
        QVERIFY(!DB::DoorPk{2}.findByPk());
        QCOMPARE(Door::findByPk(QJsonObject{{"Id", 1.2}})->getNumber(), QString("1"));
        QCOMPARE(errorOf([] { Door::findByPk(QJsonObject{}); }), QString("unknown entry 'Id' in object"));
    }

    // ------------------------------------------------------------ removal

    void removalCascadesToTheLocks()
    {
        // Doors 1 and 2 get locks 1, 2 and 3. Door 1 owns locks 1 and 3, and door 2 owns lock 2.
        storedDoor("1");
        storedDoor("2");
        storedLock(1, "/i2c/lockeraux:1/0");
        storedLock(2, "/i2c/lockeraux:2/0");
        storedLock(1, "/i2c/lockeraux:1/1");
        // An earlier journal link of the door.
        auto door = Door::findByPk(1);
        door->setIsInhibited(true);
        door->save();
        g_commits.clear();
        g_events.clear();

        // Removing door 1 removes locks 1 and 3 first, each with its own before/after pair in id
        // order, all between the door's before_remove and after_remove. Every removal announces an
        // "r" commit. Lock 2 of door 2 is untouched.
        door->remove();
        QCOMPARE(sorted(g_commits), QStringList({"door:1:r", "lock:1:r", "lock:3:r"}));
        QCOMPARE(g_events, QStringList({"door.before_remove:1", "lock.before_remove:1", "lock.after_remove:1",
                                        "lock.before_remove:3", "lock.after_remove:3", "door.after_remove:1"}));
        QVERIFY(!Door::findByPk(1));
        QCOMPARE(DoorLock::getRecordsCount(), 1LL);
        QCOMPARE(DoorLock::findByPk(2)->getDoorId(), 2);
        QCOMPARE(DB::MainJournalDoor::getRecordsCount(), 1LL); // links outlive the door
        QCOMPARE(DB::MainJournal::getRecordsCount(), 1LL);     // a removal is not journaled
        // The door object is now removed, but the mode is still checked: SOFT is refused and the
        // unknown value 5 is reported.
        QCOMPARE(errorOf([&] { door->remove(DB::RemoveMode::SOFT); }),
                 QString("DB::RemoveMode::SOFT not supported in this model"));
        QCOMPARE(errorOf([&] { door->remove(static_cast<DB::RemoveMode>(5)); }), QString("Unknown DB::RemoveMode"));
    }

    // The trigger aborts the DELETE of the door row. The lock deletions are undone with it, so
    // both locks remain and no commit callback fires. The error prefix shows remove() without an
    // argument runs in HARD mode.
    void failedCascadeKeepsEverything()
    {
        storedDoor("1");
        storedLock(1, "a");
        storedLock(1, "b");
        QVERIFY(run("CREATE TRIGGER keep BEFORE DELETE ON Door BEGIN SELECT RAISE(ABORT, 'kept'); END"));
        auto door = Door::findByPk(1);
        g_commits.clear();
        QVERIFY(errorOf([&] { door->remove(); }).startsWith("[DB::Door::remove(HARD)] exec"));
        QCOMPARE(DoorLock::getRecordsCount(), 2LL);
        QVERIFY(Door::findByPk(1));
        QVERIFY(g_commits.isEmpty());
    }

    // ------------------------------------------------------------ locks

    void lockCreateChecks()
    {
        // The message names the table, while the log names the column. DoorId is checked before
        // PhysicalAddress, so after the address is set the second save still reports DoorId,
        // giving the same logged line twice.
        auto lock = DoorLock::create();
        MessageCapture capture;
        QCOMPARE(errorOf([&] { lock->save(); }), QString("The field 'DoorLock' can not be null"));
        lock->setPhysicalAddress("a");
        QVERIFY(!errorOf([&] { lock->save(); }).isEmpty());
        QCOMPARE(capture.texts(), QStringList({"[DB::DoorLock::save] Missing field value for DoorId",
                                               "[DB::DoorLock::save] Missing field value for DoorId"}));
        auto other = DoorLock::create();
        // Setting DoorId to 0 counts as set, so this lock fails on PhysicalAddress instead.
        other->setDoorId(0);
        capture.clear();
        QVERIFY(!errorOf([&] { other->save(); }).isEmpty());
        QCOMPARE(capture.texts(), QStringList{"[DB::DoorLock::save] Missing field value for PhysicalAddress"});
        // DoorId 0 counts as set; no door need exist.
        lock->setDoorId(0);
        lock->save();
        QCOMPARE(DoorLock::findByPk(1)->getDoorId(), 0);
        // The JSON setter rejects a null in the NOT NULL address column even on an object that was
        // never saved.
        QCOMPARE(errorOf([&] { other->setPhysicalAddressFromJson(QJsonValue::Null); }),
                 QString("Tried to set NULL in the field 'PhysicalAddress' from 'DB::DoorLock' in a NOT NULL field"));
    }

    void lockUpdateStatement_data()
    {
        QTest::addColumn<bool>("door");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        // Each row gives the prepared text kept for reuse and the logged form with bound values.
        // With DoorId changed, the kept text contains padding blanks after the DoorId column and
        // placeholder, while the logged form has single spaces.
        QTest::newRow("address only") << false
                                      << "UPDATE `DoorLock` SET `PhysicalAddress` = :PhysicalAddress WHERE `Id` = :Id"
                                      << "UPDATE `DoorLock` SET `PhysicalAddress` = 'b' WHERE `Id` = 1";
        QTest::newRow("door and address")
            << true
            << "UPDATE `DoorLock` SET `DoorId`          = :DoorId         , `PhysicalAddress` = :PhysicalAddress "
               "WHERE `Id` = :Id"
            << "UPDATE `DoorLock` SET `DoorId` = 2 , `PhysicalAddress` = 'b' WHERE `Id` = 1";
    }
    // Only the columns changed on the reloaded lock go into the UPDATE, so the two rows prepare
    // different statements.
    void lockUpdateStatement()
    {
        QFETCH(bool, door);
        QFETCH(QString, text);
        QFETCH(QString, logged);
        storedLock(1, "a");
        auto lock = DoorLock::findByPk(1);
        g_commits.clear();
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        if (door)
            lock->setDoorId(2);
        lock->setPhysicalAddress("b");
        lock->save();
        QCOMPARE(capture.starting("[DB::DoorLock::save] SQL:"), QStringList{"[DB::DoorLock::save] SQL: " + logged});
        // The exact text, blanks included, is the one kept for reuse.
        DB::Internal::Statement *kept = DB::Internal::g_connection.statements.take(text);
        QVERIFY(kept);
        DB::Internal::g_connection.statements.give(kept);
        QCOMPARE(g_commits, QStringList{"lock:1:u"}); // locks are not journaled
        QCOMPARE(DB::MainJournal::getRecordsCount(), 0LL);
        QCOMPARE(DoorLock::findByPk(1)->getPhysicalAddress(), QString("b"));
    }

    void lockLookupsAndWalkers()
    {
        // Locks 1 and 4 share the address "/a/0". Door 3 has no locks.
        storedDoor("1");
        storedDoor("2");
        storedDoor("3");
        storedLock(1, "/a/0");
        storedLock(2, "/b/0");
        storedLock(1, "/a/1");
        storedLock(2, "/a/0"); // the table does not forbid a repeated address

        QCOMPARE(DoorLock::getRecordViaIndexPhysicalAddress("/b/0")->getDoorId(), 2);
        // With two rows matching "/a/0", the Flags(1) lookup returns lock 1. Matching is exact: a
        // different case or a trailing blank finds nothing.
        QCOMPARE(DoorLock::getRecordViaIndexPhysicalAddress("/a/0", DB::Flags(1))->getId(), 1);
        QVERIFY(!DoorLock::getRecordViaIndexPhysicalAddress("/A/0"));
        QVERIFY(!DoorLock::getRecordViaIndexPhysicalAddress("/a/0 "));

        // Drains a result into a comma-joined id list. An empty result gives an empty string.
        const auto ids = [](DB::QueryResult<DoorLock> rows) {
            QStringList out;
            while (auto lock = rows.next())
                out << QString::number(lock->getId());
            return out.join(',');
        };
        // The index lookup returns a door's locks in id order: door 1 gives "1,3", door 2 gives
        // "2,4", and the association lookup agrees with the index one.
        QCOMPARE(ids(DoorLock::getAllViaIndexDoor(1)), QString("1,3"));
        QCOMPARE(ids(DoorLock::getAllViaIndexDoor(2, DB::Flags(1))), QString("2,4"));
        QCOMPARE(ids(DoorLock::getAllViaIndexDoor(3)), QString(""));
        QCOMPARE(ids(DoorLock::getAllViaDoorAssociation(2)), QString("2,4"));
        QStringList viaCallback;
        // The callback form visits the same rows in the same order and is never called when the
        // door has no locks.
        DoorLock::getAllViaIndexDoor(1, [&](std::unique_ptr<DoorLock> l) { viaCallback << l->getPhysicalAddress(); });
        QCOMPARE(viaCallback, QStringList({"/a/0", "/a/1"}));
        int calls = 0;
        DoorLock::getAllViaIndexDoor(3, [&](std::unique_ptr<DoorLock>) { ++calls; });
        QCOMPARE(calls, 0);

        auto door = Door::findByPk(1);
        QStringList walked;
        // Both walkers on door 1 visit locks 1 and 3, in id order.
        door->getAllDoorLockViaDoor([&](std::unique_ptr<DoorLock> l) { walked << l->getPhysicalAddress(); });
        QCOMPARE(walked, QStringList({"/a/0", "/a/1"}));
        walked.clear();
        door->getAllLocks([&](std::unique_ptr<DoorLock> l) { walked << QString::number(l->getId()); }, DB::Flags(1));
        QCOMPARE(walked, QStringList({"1", "3"}));
        // The Number index finds door 2, and an unknown number gives null.
        QCOMPARE(Door::getRecordViaIndexNumber("2")->getId(), 2);
        QVERIFY(!Door::getRecordViaIndexNumber("4"));

        // Lock 4 belongs to door 2, so its door key and JSON key both carry Id 2.
        auto lock = DoorLock::findByPk(4);
        QCOMPARE(lock->getDoor()->getNumber(), QString("2"));
        QCOMPARE(lock->getDoorPk(), DB::DoorPk{2});
        QCOMPARE(json(lock->getDoorPkAsJson()), QString(R"([{"Id":2}])"));
        QCOMPARE(json(lock->getPropertiesAsJson()), QString(R"([{"DoorId":2,"Id":4,"PhysicalAddress":"/a/0"}])"));
        // The JSON key setter drops the fraction (3.5 gives 3) and marks DoorId dirty. getDoor
        // returns null once the key points at a door that does not exist, such as 7.
        lock->setDoorPkFromJson(QJsonObject{{"Id", 3.5}});
        QCOMPARE(lock->getDoorId(), 3);
        QVERIFY(lock->dirtyDoorId());
        lock->setDoorPk(DB::DoorPk{7});
        QVERIFY(!lock->getDoor());
        QCOMPARE(errorOf([&] { lock->setDoorPkFromJson(3); }), QString("could not decode value as object"));
    }

    void lockJsonRecord()
    {
        // On a new lock, fromJson sets Id too and marks all three fields dirty. The DoorId of 2.9
        // becomes 2, and the save stores the lock under key 7.
        auto lock = DoorLock::create();
        lock->setPropertiesFromJson(QJsonObject{{"Id", 7}, {"DoorId", 2.9}, {"PhysicalAddress", "A"}});
        QVERIFY(lock->dirtyId() && lock->dirtyDoorId() && lock->dirtyPhysicalAddress());
        QCOMPARE(lock->getDoorId(), 2);
        lock->save();
        QCOMPARE(DoorLock::findByPk(7)->getPhysicalAddress(), QString("A"));
        // "DoorId" sorts before "PhysicalAddress", so DoorId 3 is already applied and dirty when
        // the null address throws.
        QCOMPARE(errorOf([&] {
                     lock->setPropertiesFromJson(QJsonObject{{"DoorId", 3}, {"PhysicalAddress", QJsonValue::Null}});
                 }),
                 QString("Tried to set NULL in the field 'PhysicalAddress' from 'DB::DoorLock' in a NOT NULL field"));
        QCOMPARE(lock->getDoorId(), 3);
        QVERIFY(lock->dirtyDoorId());

        // An empty address is a value, not null.
        auto empty = DoorLock::create();
        // The empty address is stored and read back as "" rather than null. A new lock's JSON
        // shows 0 for the integer fields and null for the unset address.
        empty->setDoorId(1);
        empty->setPhysicalAddress("");
        empty->save();
        QCOMPARE(json(DoorLock::findByPk(empty->getId())->getPhysicalAddressAsJson()), QString(R"([""])"));
        QCOMPARE(json(DoorLock::create()->getPropertiesAsJson()), QString(R"([{"DoorId":0,"Id":0,"PhysicalAddress":null}])"));
    }

private:
    // Owned per test: created in init and destroyed in cleanup.
    std::unique_ptr<TestDatabase> m_db;
};

// The test runs without a GUI application. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDoor)
#include "tst_door.moc"
