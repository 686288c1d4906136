// The credential tables on a real database: which class a row loads as, the
// write paths of cards and PINs, ignored and out-of-range root rows, the
// removal dispatch, secrets kept out of the statement log and the index
// lookups that show an ambiguous credential.

#include "db/core/connection.h"
#include "db/models/access.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QtTest>

using DB::Access;
using DB::AccessCard;
using DB::AccessPin;

namespace {

using tables::errorOf;
using tables::flags;

// Runs on the models' own connection, so it sees the same database the models write. A failed
// statement or an empty result gives an invalid QVariant, which count() turns into 0.
QVariant scalar(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

int count(const QString &sql)
{
    return scalar(sql).toInt();
}

// The seeds bypass the models. No callbacks fire, and ids, types and times stay exactly as given.
bool run(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

// Seeded rows get this old time, so an update can be seen to move UpdatedAt forward.
const char *const kOldTime = "2020-01-01T00:00:00Z";

// In these tests Type 4 is a card and 5 a PIN, the two values in the root filter. Other values
// such as 3 are outside that filter.
bool seedAccess(int id, int type, int userId = 7)
{
    return run(QString("INSERT INTO Access (Id, Type, UserId, CreatedAt, UpdatedAt) VALUES (%1, %2, %3, '%4', '%4')")
                   .arg(id)
                   .arg(type)
                   .arg(userId)
                   .arg(kOldTime));
}

// The values are pasted into the SQL unescaped, so seeds must not contain quotes. A null pin
// writes SQL NULL, whereas an empty one would write ''.
bool seedCard(int id, const QString &number, const QString &pin = QString())
{
    return run(QString("INSERT INTO AccessCard (RefAccessId, Number, Pin) VALUES (%1, '%2', %3)")
                   .arg(id)
                   .arg(number)
                   .arg(pin.isNull() ? QString("NULL") : "'" + pin + "'"));
}

bool seedPin(int id, const QString &value)
{
    return run(QString("INSERT INTO AccessPin (RefAccessId, Value) VALUES (%1, '%2')").arg(id).arg(value));
}

// Save, remove and commit callbacks of the three levels, in call order.
QStringList g_events;

// Registers each hook of one class, labelled by level, so g_events shows both the order and the
// level of every call. Only after-commit is recorded of the commit hooks, with the Id and its
// c/u/r flags.
template <typename T>
void record(const char *level)
{
    T::add_callback_before_save([level](const T &) { g_events << QString("%1.before_save").arg(level); });
    T::add_callback_before_create([level](const T &) { g_events << QString("%1.before_create").arg(level); });
    T::add_callback_before_update([level](const T &) { g_events << QString("%1.before_update").arg(level); });
    T::add_callback_after_create([level](const T &) { g_events << QString("%1.after_create").arg(level); });
    T::add_callback_after_update([level](const T &) { g_events << QString("%1.after_update").arg(level); });
    T::add_callback_after_save([level](const T &) { g_events << QString("%1.after_save").arg(level); });
    T::add_callback_before_remove([level](const T &, DB::RemoveMode, QDateTime) {
        g_events << QString("%1.before_remove").arg(level);
    });
    T::add_callback_after_remove([level](const T &, DB::RemoveMode, QDateTime) {
        g_events << QString("%1.after_remove").arg(level);
    });
    T::add_callback_after_commit([level](const typename T::CommitCallbackInfo &i) {
        g_events << QString("%1.commit:%2:%3").arg(level).arg(i.Id).arg(flags(i.created, i.updated, i.removed));
    });
}

// Keeps the events containing part, for example only the ".commit" entries.
QStringList only(const QStringList &events, const QString &part)
{
    QStringList out;
    for (const QString &e : events)
        if (e.contains(part))
            out << e;
    return out;
}

// "AccessPin:4" for a loaded PIN of Type 4, "null" for none.
QString describe(const Access *access)
{
    if (!access)
        return "null";
    // The class name with "DB::" removed, plus Type as a number. A PIN row under a card type
    // therefore prints "AccessPin:4".
    return QString("%1:%2")
        .arg(QString(access->metaObject()->className()).remove("DB::"))
        .arg(static_cast<int>(access->getType()));
}

// What a reader gives: the object, "null", "none" for an empty listing, or
// "throws" with the critical lines written and the error.
template <typename F>
QString outcome(F &&read)
{
    // The capture is live while the reader runs, so the critical lines logged just before a throw
    // end up in the returned text.
    MessageCapture capture;
    try {
        return read();
    } catch (const std::exception &e) {
        // The critical lines are joined with ';' ahead of the exception's message, as unknown()
        // spells them.
        return QString("throws %1 / %2").arg(capture.LogCapture::lines(QtCriticalMsg).join(';'), e.what());
    }
}

// This is the result when a root row has a concrete Type but no lower row. reader is the function
// name in the log prefix: findByPk, getAll or QueryResult.
QString unknown(const char *reader)
{
    return QString("throws [DB::Access::%1] Error, found unknown concrete instance / "
                   "Internal error: found unknown concrete instance")
        .arg(reader);
}

// Same as the factory path of a saved credential, except the object is returned unsaved so each
// test chooses when and how to save.
std::unique_ptr<Access> newCredential(const QString &type, const QJsonObject &record)
{
    auto object = Access::createFromJson({{"Type", type}});
    object->setPropertiesFromJson(record);
    return object;
}

} // namespace

class TestAccess : public QObject
{
    Q_OBJECT

private slots:
    // Hooks are registered once for the whole run. Registering them in init would add another copy
    // before each test and double the events.
    void initTestCase()
    {
        record<Access>("Access");
        record<AccessCard>("AccessCard");
        record<AccessPin>("AccessPin");
    }
    // Each test starts from an empty database and an empty event list, while the hooks stay
    // registered.
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        g_events.clear();
    }
    void cleanup() { m_db.reset(); }

    // ------------------------------------------------------------ reading

    void classChoice_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("cardRow");
        QTest::addColumn<bool>("pinRow");
        QTest::addColumn<QString>("root");    // Access::findByPk
        QTest::addColumn<QString>("all");     // Access::getAll
        QTest::addColumn<QString>("builder"); // AccessQueryBuilder::exec
        QTest::addColumn<QString>("card");    // AccessCard::findByPk
        QTest::addColumn<QString>("pin");     // AccessPin::findByPk

        QTest::newRow("card") << 4 << true << false << "AccessCard:4"
                              << "AccessCard:4"
                              << "AccessCard:4"
                              << "AccessCard:4"
                              << "null";
        QTest::newRow("PIN") << 5 << false << true << "AccessPin:5"
                             << "AccessPin:5"
                             << "AccessPin:5"
                             << "null"
                             << "AccessPin:5";
        // The PIN key decides, not Type; the concrete finders filter on Type.
        QTest::newRow("PIN row under a card type") << 4 << true << true << "AccessPin:4"
                                                   << "AccessPin:4"
                                                   << "AccessPin:4"
                                                   << "AccessCard:4"
                                                   << "null";
        // The root readers throw because the Type promises a lower row that does not exist. The
        // concrete finders return null instead, since their join needs the lower row.
        QTest::newRow("card type without a row") << 4 << false << false << unknown("findByPk") << unknown("getAll")
                                                 << unknown("QueryResult") << "null"
                                                 << "null";
        QTest::newRow("PIN type without a row") << 5 << false << false << unknown("findByPk") << unknown("getAll")
                                                << unknown("QueryResult") << "null"
                                                << "null";
        // Type 3 is outside the filter, so every reader finds nothing even though both lower rows
        // exist.
        QTest::newRow("type 3") << 3 << true << true << "null"
                                << "none"
                                << "none"
                                << "null"
                                << "null";
    }
    void classChoice()
    {
        QFETCH(int, type);
        QFETCH(bool, cardRow);
        QFETCH(bool, pinRow);
        // The root row always has id 1. The lower rows are added only where the data row asks for
        // them.
        QVERIFY(seedAccess(1, type));
        QVERIFY(!cardRow || seedCard(1, "100200300"));
        QVERIFY(!pinRow || seedPin(1, "$2y$06$hash"));

        QTEST(outcome([] { return describe(Access::findByPk(1).get()); }), "root");
        // getAll delivers each object through the callback. An empty run is reported as "none",
        // not "null".
        QTEST(outcome([] {
                  QStringList seen;
                  Access::getAll([&](std::unique_ptr<Access> a) { seen << describe(a.get()); });
                  return seen.isEmpty() ? QString("none") : seen.join(',');
              }),
              "all");
        QTEST(outcome([] {
                  auto rows = DB::AccessQueryBuilder().exec();
                  auto first = rows.next();
                  return first ? describe(first.get()) : QString("none");
              }),
              "builder");
        QTEST(outcome([] { return describe(AccessCard::findByPk(1).get()); }), "card");
        QTEST(outcome([] { return describe(AccessPin::findByPk(1).get()); }), "pin");
    }

    // One statement over the three tables; the type filter lists the card first.
    void rootStatement()
    {
        // Only the statement category is enabled, so the capture holds just this one SQL line.
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        Access::findByPk(1);
        QCOMPARE(capture.texts(),
                 QStringList{"[DB::Access::findByPk] SQL: SELECT `Access`.`Id`, `Access`.`Type`, `Access`.`UserId`, "
                             "`Access`.`CreatedAt`, `Access`.`UpdatedAt`, `AccessCard`.`RefAccessId`, "
                             "`AccessCard`.`Number`, `AccessCard`.`Pin`, `AccessPin`.`RefAccessId`, `AccessPin`.`Value` "
                             "FROM `Access` LEFT JOIN `AccessCard` ON `AccessCard`.`RefAccessId` = `Access`.`Id` "
                             "LEFT JOIN `AccessPin` ON `AccessPin`.`RefAccessId` = `Access`.`Id` "
                             "WHERE `Access`.`Id` = 1 and `Access`.`Type` in (4, 5)"});
        // The builder's SQL carries the same Type filter as the root finder.
        QVERIFY(DB::AccessQueryBuilder().to_sql().find("WHERE `Access`.`Type` in (4, 5)") != std::string::npos);
    }

    void otherTypeIsCountedNotLoaded()
    {
        QVERIFY(seedAccess(3, 3) && seedCard(3, "555"));
        QVERIFY(seedAccess(8, 4) && seedCard(8, "888"));
        // The count and the key bounds ignore the Type filter, so the Type 3 row with id 3 is
        // included.
        QCOMPARE(Access::getRecordsCount(), 2LL);
        QCOMPARE(Access::getMinimumPk(), 3);
        QCOMPARE(Access::getMaximumPk(), 8);
        // findNextByPk(0) lands on id 3, which cannot load, so it throws. findNextByPk(3) moves to
        // the next key, 8, which loads as a card.
        QCOMPARE(errorOf([] { Access::findNextByPk(0); }),
                 QString("Internal error: existing object could not be found by primary key"));
        QCOMPARE(describe(Access::findNextByPk(3).get()), QString("AccessCard:4"));
        // A card number whose root row is of another type.
        QCOMPARE(errorOf([] { AccessCard::getRecordViaIndexNumber("555"); }),
                 QString("Internal error: existing object could not be found by primary key"));
        // An unknown number gives null, not an exception.
        QVERIFY(!AccessCard::getRecordViaIndexNumber("999"));
        QCOMPARE(AccessCard::getRecordViaIndexNumber("888")->getId(), 8);
    }

    void emptyTableBounds()
    {
        MessageCapture capture;
        // On an empty table the maximum key cannot be read, and the error mentions "first". The
        // capture keeps the critical log out of the test output.
        QVERIFY(errorOf([] { Access::getMaximumPk(); }).contains("first"));
    }

    void jsonFactoryAndRecords()
    {
        // Type names match case-sensitively. A non-string value shows as an empty name, and
        // AccessPin's factory refuses the other concrete class.
        QCOMPARE(errorOf([] { Access::createFromJsonTypeField(QJsonValue("accesscard")); }),
                 QString("Unknown Type 'accesscard'"));
        QCOMPARE(errorOf([] { Access::createFromJsonTypeField(QJsonValue(4)); }), QString("Unknown Type ''"));
        QCOMPARE(errorOf([] { Access::createFromJson({}); }), QString("Unknown Type ''"));
        QCOMPARE(errorOf([] { AccessPin::createFromJsonTypeField(QJsonValue("AccessCard")); }),
                 QString("Unknown Type 'AccessCard'"));

        QVERIFY(seedAccess(1, 4) && seedCard(1, "100200300"));
        auto card = Access::findByPk(1);
        // The record shows the times as "yyyy-MM-dd hh:mm:ss" and the unset card Pin as JSON null.
        QCOMPARE(card->getPropertiesAsJson(),
                 QJsonObject({{"Id", 1}, {"Type", "AccessCard"}, {"UserId", 7}, {"CreatedAt", "2020-01-01 00:00:00"},
                              {"UpdatedAt", "2020-01-01 00:00:00"}, {"Number", "100200300"}, {"Pin", QJsonValue()}}));
        // Foreign and own keys are JSON objects keyed by "Id".
        QCOMPARE(card->getUserPkAsJson(), QJsonValue(QJsonObject{{"Id", 7}}));
        QCOMPARE(card->getPkAsJson(), QJsonValue(QJsonObject{{"Id", 1}}));

        // "Id" only while new, "Type" never; a refusal keeps the keys before it.
        card->setPropertiesFromJson({{"Id", 9}, {"Type", "AccessPin"}, {"UserId", 8}});
        QCOMPARE(card->getId(), 1);
        QCOMPARE(card->getType(), DB::AccessType::AccessCard);
        QCOMPARE(card->getUserId(), 8);
        auto pin = AccessPin::create();
        // Keys apply in column order, not in the object's alphabetical order. Id and UserId come
        // before CreatedAt and are kept; Value comes after the refused CreatedAt and stays unset.
        QCOMPARE(errorOf([&] {
                     pin->setPropertiesFromJson({{"Id", 5}, {"UserId", 3}, {"CreatedAt", QJsonValue()}, {"Value", "h"}});
                 }),
                 QString(DB::NotNullPropertyError("Access", "CreatedAt").what()));
        QCOMPARE(pin->getId(), 5);
        QCOMPARE(pin->getUserId(), 3);
        QVERIFY(!pin->dirtyValue());
        // A key outside int, or a key object without "Id".
        QCOMPARE(errorOf([&] { pin->setIdFromJson(QJsonValue(3e9)); }), QString("could not decode value as numeric"));
        QCOMPARE(errorOf([] { Access::findByPk(QJsonObject{{"Id", "1"}}); }), QString("could not decode value as numeric"));
        // A key object without "Id" sets user 0 rather than throwing.
        pin->setUserPkFromJson(QJsonObject{});
        QCOMPARE(pin->getUserId(), 0);
    }

    void getAllOrdering()
    {
        QVERIFY(seedAccess(1, 4, 2) && seedCard(1, "1"));
        QVERIFY(seedAccess(2, 5, 9) && seedPin(2, "h2"));
        QVERIFY(seedAccess(3, 4, 9) && seedCard(3, "3"));
        QStringList ids;
        // UserId with 1 sorts descending and Id with 0 ascending. Rows 2 and 3 (user 9) come first
        // in Id order, then row 1 (user 2). With a limit of -1, the offset of 5 is not applied.
        auto rows = Access::getAll({{"UserId", 1}, {"Id", 0}}, -1, 5);
        while (auto a = rows.next())
            ids << QString::number(a->getId());
        QCOMPARE(ids, QStringList({"2", "3", "1"})); // a negative limit ignores the offset
        MessageCapture capture;
        // Number is not a root column. Root getAll logs the field name as critical and throws the
        // shorter message.
        QCOMPARE(errorOf([] { Access::getAll({{"Number", 0}}, -1, 0); }),
                 QString("[DB::Access::getAll] Invalid Order By Field"));
        QCOMPARE(capture.LogCapture::lines(QtCriticalMsg), QStringList{"[DB::Access::getAll] Invalid Order By Field: Number"});
        QCOMPARE(errorOf([] { AccessPin::getAll({{"Number", 0}}, -1, 0); }),
                 QString("[DB::AccessPin::getAll] Invalid Order By Field"));
        // AccessCard accepts Number. Sorting descending puts "3" before "1", so id 3 comes first.
        QCOMPARE(AccessCard::getAll({{"Number", 1}}, -1, 0).next()->getId(), 3);
    }

    // ------------------------------------------------------------ writing

    void writePaths_data()
    {
        // writePaths_data supplies both concrete classes to every write test through the
        // forwarding *_data slots.
        QTest::addColumn<QString>("type");   // the concrete class
        QTest::addColumn<int>("typeValue");  // its Type
        QTest::addColumn<QString>("secret"); // its NOT NULL column
        QTest::addColumn<QString>("change"); // the column the change test sets
        QTest::newRow("card") << "AccessCard" << 4 << "Number"
                              << "Pin";
        QTest::newRow("PIN") << "AccessPin" << 5 << "Value"
                             << "Value";
    }

    void createFromRecord_data() { writePaths_data(); }
    void createFromRecord()
    {
        QFETCH(QString, type);
        QFETCH(int, typeValue);
        QFETCH(QString, secret);
        // A Type 3 row with id 3 is seeded, so the new object gets id 4: keys are assigned past
        // every root row, whatever its type.
        QVERIFY(seedAccess(3, 3));
        // The record's "Type" is ignored, because the factory already fixed the class and its
        // Type.
        auto object = newCredential(type, {{"UserId", 7}, {secret, "s1"}, {"Type", "Nothing"}});
        // The lower bound is rounded down to whole seconds, because the stored CreatedAt drops its
        // milliseconds.
        const QDateTime before = DB::dropMilliseconds(QDateTime::currentDateTimeUtc());
        object->save();
        const QDateTime after = QDateTime::currentDateTimeUtc();

        QCOMPARE(object->getId(), 4);
        QVERIFY(!object->dirty());
        QCOMPARE(count(QString("SELECT COUNT(*) FROM Access WHERE Id = 4 AND Type = %1 AND UserId = 7").arg(typeValue)), 1);
        QCOMPARE(count(QString("SELECT COUNT(*) FROM %1 WHERE RefAccessId = 4 AND %2 = 's1'").arg(type, secret)), 1);
        if (type == "AccessCard")
            QCOMPARE(count("SELECT COUNT(*) FROM AccessCard WHERE Pin IS NULL"), 1);
        const QDateTime created = object->getCreatedAt();
        QCOMPARE(object->getUpdatedAt(), created);
        QVERIFY(created >= before && created <= after);
        QCOMPARE(created.time().msec(), 0);
        QCOMPARE(Access::findByPk(4)->getCreatedAt(), created);
        // Stored in the builders' literal form, so a condition on the time finds the row.
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)")
                    .match(scalar("SELECT CreatedAt FROM Access WHERE Id = 4").toString())
                    .hasMatch());
        // A builder condition on a QDateTime renders the same literal as the stored text, so it
        // counts the row.
        QCOMPARE(DB::AccessQueryBuilder().where_eq(false, Access::Field::CreatedAt, created).count(), 1);

        // Save lists root first, commit lists the concrete class first.
        const QString t = type;
        // Save hooks run root level first, then the concrete class, at each stage. Commit hooks
        // run the concrete class first.
        QCOMPARE(g_events, QStringList({"Access.before_save", t + ".before_save", "Access.before_create",
                                        t + ".before_create", "Access.after_create", t + ".after_create",
                                        "Access.after_save", t + ".after_save", t + ".commit:4:c",
                                        "Access.commit:4:c"}));
    }

    void createWithGivenId_data() { writePaths_data(); }
    void createWithGivenId()
    {
        QFETCH(QString, type);
        QFETCH(QString, secret);
        // A given Id is used as the key of both the root row and the lower row.
        auto object = newCredential(type, {{"Id", 42}, {"UserId", 7}, {secret, "s1"}});
        object->save();
        QCOMPARE(object->getId(), 42);
        QCOMPARE(count("SELECT COUNT(*) FROM Access WHERE Id = 42"), 1);
        QCOMPARE(count(QString("SELECT COUNT(*) FROM %1 WHERE RefAccessId = 42").arg(type)), 1);
        QCOMPARE(only(g_events, ".commit"), QStringList({type + ".commit:42:c", "Access.commit:42:c"}));
    }

    void missingColumns_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonObject>("record");
        // User 0 and an empty number are values, not null, so those rows save.
        QTest::addColumn<QString>("missing"); // empty: the create passes
        QTest::newRow("card without user") << "AccessCard" << QJsonObject{{"Number", "1"}} << "UserId";
        QTest::newRow("card without number") << "AccessCard" << QJsonObject{{"UserId", 3}} << "Number";
        QTest::newRow("card with user 0 and an empty number")
            << "AccessCard" << QJsonObject{{"UserId", 0}, {"Number", ""}} << "";
        QTest::newRow("PIN without anything") << "AccessPin" << QJsonObject{} << "UserId";
        QTest::newRow("PIN without value") << "AccessPin" << QJsonObject{{"UserId", 3}} << "Value";
        QTest::newRow("PIN with user 0") << "AccessPin" << QJsonObject{{"UserId", 0}, {"Value", "h"}} << "";
    }
    void missingColumns()
    {
        QFETCH(QString, type);
        QFETCH(QJsonObject, record);
        QFETCH(QString, missing);
        auto object = newCredential(type, record);
        MessageCapture capture;
        QString column;
        // The rethrow lets errorOf still see the message while the caught exception's column is
        // recorded.
        const QString error = errorOf([&] {
            try {
                object->save();
            } catch (const DB::NotNullValidationError &e) {
                column = QString::fromStdString(e.column);
                throw;
            }
        });
        if (missing.isEmpty()) {
            QCOMPARE(error, QString());
            QVERIFY(object->getId() > 0);
            return;
        }
        // The message names the class, not the column; the column is only available on the
        // exception.
        QCOMPARE(error, QString("The field '%1' can not be null").arg(type));
        QCOMPARE(column, missing);
        QCOMPARE(capture.LogCapture::lines(QtCriticalMsg),
                 QStringList{QString("[DB::%1::save] Missing field value for %2").arg(type, missing)});
        // A failed save rolls back everything. No root row remains, no commit hooks run and the
        // key stays 0.
        QCOMPARE(count("SELECT COUNT(*) FROM Access"), 0);
        QVERIFY(!object->dirtyCreatedAt()); // the defaults' bits go with the rollback
        QVERIFY(only(g_events, ".commit").isEmpty());
        QVERIFY(!object->getPk().Id);
    }

    void changeOfTheLowerLevelAlone_data() { writePaths_data(); }
    void changeOfTheLowerLevelAlone()
    {
        QFETCH(QString, type);
        QFETCH(int, typeValue);
        QFETCH(QString, change);
        QVERIFY(seedAccess(1, typeValue));
        QVERIFY(type == "AccessCard" ? seedCard(1, "100200300") : seedPin(1, "h1"));
        auto object = Access::findByPk(1);
        // Only the lower level's column is changed.
        object->setPropertiesFromJson({{change, "changed"}});
        // The events of the load are dropped, so the commit check sees only this save.
        g_events.clear();
        MessageCapture capture;
        {
            // The scope limits the enabled categories to the save itself.
            DebugCategories categories({"DB::SqlQuery::stmt", "DB::Transaction"});
            object->save();
        }
        const QString save = QString("[DB::%1::save] SQL: ").arg(type);
        const QStringList lines = capture.texts();
        // Four lines: begin, the root row's UpdatedAt refresh, the masked lower update and commit.
        // The root row is touched even though only a lower column changed.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QString("[DB::Transaction] Begin db_%1_save_update").arg(type));
        QVERIFY2(lines[1].startsWith(save + "UPDATE `Access` SET `UpdatedAt` = '") &&
                     lines[1].endsWith("' WHERE `Id` = 1"),
                 qPrintable(lines[1]));
        QCOMPARE(lines[2], save + QString("UPDATE `%1` SET `%2` = '***' WHERE `RefAccessId` = 1").arg(type, change));
        QCOMPARE(lines[3], QString("[DB::Transaction] Commit db_%1_save_update").arg(type));
        QCOMPARE(scalar(QString("SELECT %1 FROM %2").arg(change, type)).toString(), QString("changed"));
        QVERIFY(Access::findByPk(1)->getUpdatedAt() > QDateTime::fromString(kOldTime, Qt::ISODate));
        QCOMPARE(only(g_events, ".commit"), QStringList({type + ".commit:1:u", "Access.commit:1:u"}));
    }

    void unchangedSave_data() { writePaths_data(); }
    // Nothing is dirty, so no transaction or SQL runs. Only the before-save and before-update
    // hooks fire, with no after or commit hooks.
    void unchangedSave()
    {
        QFETCH(QString, type);
        QFETCH(int, typeValue);
        QVERIFY(seedAccess(1, typeValue));
        QVERIFY(type == "AccessCard" ? seedCard(1, "1") : seedPin(1, "h1"));
        auto object = Access::findByPk(1);
        g_events.clear();
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt", "DB::Transaction"});
        object->save();
        QVERIFY(capture.lines.empty());
        QCOMPARE(g_events, QStringList({"Access.before_save", type + ".before_save", "Access.before_update",
                                        type + ".before_update"}));
    }

    void remove_data() { writePaths_data(); }
    void remove()
    {
        QFETCH(QString, type);
        QFETCH(int, typeValue);
        // Two rows of each kind are seeded, so the removal has to target id 1 alone.
        QVERIFY(seedAccess(1, typeValue) && seedAccess(2, typeValue));
        QVERIFY(type == "AccessCard" ? seedCard(1, "1") && seedCard(2, "2") : seedPin(1, "h1") && seedPin(2, "h2"));
        auto object = Access::findByPk(1);
        // SOFT and the unknown mode 7 are both refused before any hook runs.
        QCOMPARE(errorOf([&] { object->remove(DB::RemoveMode::SOFT); }),
                 QString("DB::RemoveMode::SOFT not supported in this model"));
        QCOMPARE(errorOf([&] { object->remove(static_cast<DB::RemoveMode>(7)); }), QString("Unknown DB::RemoveMode"));
        QVERIFY(g_events.isEmpty());
        MessageCapture capture;
        {
            DebugCategories categories({"DB::SqlQuery::stmt"});
            object->remove(); // HARD
        }
        const QString prefix = QString("[DB::%1::remove(HARD)] SQL: ").arg(type);
        // The root row is deleted first, then the lower row, both under the HARD prefix.
        QCOMPARE(capture.texts(), QStringList({prefix + "DELETE FROM `Access` WHERE `Id` = 1",
                                               prefix + QString("DELETE FROM `%1` WHERE `RefAccessId` = 1").arg(type)}));
        QCOMPARE(count("SELECT COUNT(*) FROM Access"), 1);
        QCOMPARE(count(QString("SELECT COUNT(*) FROM %1").arg(type)), 1);
        QCOMPARE(g_events, QStringList({"Access.before_remove", type + ".before_remove", "Access.after_remove",
                                        type + ".after_remove", type + ".commit:1:r", "Access.commit:1:r"}));
        // An object that was never saved cannot be removed.
        QCOMPARE(errorOf([] { AccessPin::create()->remove(); }),
                 QString("DB::Object have not been persisted so it can not be deleted"));
    }

    void createAndRemoveInOneTransaction_data() { writePaths_data(); }
    void createAndRemoveInOneTransaction()
    {
        QFETCH(QString, type);
        QFETCH(QString, secret);
        {
            // The outer transaction holds back commit hooks until outer.commit(). The create and
            // remove then merge into one record, id 1 with "cr", and leave no row.
            DB::Transaction outer("sync");
            auto object = newCredential(type, {{"UserId", 7}, {secret, "s"}});
            object->save();
            object->remove();
            QVERIFY(only(g_events, ".commit").isEmpty());
            outer.commit();
        }
        QCOMPARE(only(g_events, ".commit"), QStringList({type + ".commit:1:cr", "Access.commit:1:cr"}));
        QCOMPARE(count("SELECT COUNT(*) FROM Access"), 0);
    }

    // An ignored root row never gets a lower row: without a key the save
    // fails, with the caller's key the object mirrors the existing row.
    void ignoredRootRow()
    {
        QVERIFY(seedAccess(5, 4) && seedCard(5, "555"));
        // The trigger silently skips any root insert with UserId 99.
        QVERIFY(run("CREATE TRIGGER skip BEFORE INSERT ON Access WHEN NEW.UserId = 99 BEGIN SELECT RAISE(IGNORE); END"));
        auto lost = newCredential("AccessPin", {{"UserId", 99}, {"Value", "h"}});
        // Under INSERT_OR_IGNORE, a skipped insert with no key of its own leaves the save without
        // a key, so it throws. No lower row is written.
        QCOMPARE(errorOf([&] { lost->save(DB::SaveType::INSERT_OR_IGNORE); }),
                 QString(DB::ObjectSaveError("AccessPin", false).what()));
        QCOMPARE(count("SELECT COUNT(*) FROM AccessPin"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM Access"), 1);

        // Id 5 collides with the seeded card. The ignored insert still counts as saved, no PIN row
        // is written and the card root is unchanged, yet the commit hooks report a create.
        auto kept = newCredential("AccessPin", {{"Id", 5}, {"UserId", 1}, {"Value", "h"}});
        kept->save(DB::SaveType::INSERT_OR_IGNORE);
        QVERIFY(!kept->dirty());
        QCOMPARE(count("SELECT COUNT(*) FROM AccessPin"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM Access WHERE Type = 4 AND UserId = 7"), 1);
        QCOMPARE(only(g_events, ".commit"), QStringList({"AccessPin.commit:5:c", "Access.commit:5:c"}));
    }

    // A row id beyond int fails the create before the lower row is written.
    void rowIdOutsideInt()
    {
        // With id 2147483647 taken, the next key would be 2147483648, which does not fit int. The
        // root insert is rolled back and the lower row is never written.
        QVERIFY(seedAccess(2147483647, 4) && seedCard(2147483647, "1"));
        auto pin = newCredential("AccessPin", {{"UserId", 1}, {"Value", "h"}});
        const QString error = errorOf([&] { pin->save(); });
        QVERIFY2(error.contains("2147483648") && error.contains("Access"), qPrintable(error));
        QCOMPARE(count("SELECT COUNT(*) FROM Access"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM AccessPin"), 0);
        QVERIFY(!pin->dirtyId());
        QVERIFY(only(g_events, ".commit").isEmpty());
    }

    // A PIN row under a card type loads as a PIN and is removed as one.
    void removalDispatchesOnTheClass()
    {
        // Both lower rows exist under a card type, and the PIN key decides the class.
        QVERIFY(seedAccess(1, 4) && seedCard(1, "100") && seedPin(1, "h"));
        auto object = Access::findByPk(1);
        QVERIFY(dynamic_cast<AccessPin *>(object.get()));
        {
            DB::Transaction transaction("test");
            // Removal through the root class dispatches on the loaded class. It deletes the root
            // row and the PIN row, leaves the card row in place, and runs only the Access and
            // AccessPin hooks.
            Access::remove_hard(*object, QDateTime::currentDateTimeUtc());
            transaction.commit();
        }
        QCOMPARE(count("SELECT COUNT(*) FROM Access"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM AccessPin"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM AccessCard"), 1);
        QCOMPARE(only(g_events, "remove"), QStringList({"Access.before_remove", "AccessPin.before_remove",
                                                        "Access.after_remove", "AccessPin.after_remove"}));
    }

    // ------------------------------------------------------------ secrets

    void secretsNeverReachTheLog()
    {
        const QString hash = "$2y$06$abcdefghijklmnopqrstuvSecretHashText";
        const QString hash2 = "$2y$06$abcdefghijklmnopqrstuvOtherHashText";
        const QString number = "9876543210";
        const QString cardPin = "4711";
        MessageCapture capture;
        {
            // The life-cycle category is enabled too, so object life-cycle lines are also checked
            // for secrets.
            DebugCategories categories({"DB::SqlQuery::stmt", "DB::Object::life_cycle"});
            auto pin = newCredential("AccessPin", {{"UserId", 1}, {"Value", hash}});
            pin->save();
            pin->setPropertiesFromJson({{"Value", hash2}});
            pin->save();
            QVERIFY(AccessPin::getRecordViaIndexValue(hash2));
            QVERIFY(AccessPin::getAllViaIndexValue(hash2).next());
            auto card = newCredential("AccessCard", {{"UserId", 2}, {"Number", number}, {"Pin", cardPin}});
            card->save();
            QVERIFY(AccessCard::getRecordViaIndexNumber(number));
            int found = 0;
            AccessCard::getAllViaIndexNumber(number, [&](std::unique_ptr<AccessCard>) { ++found; });
            QCOMPARE(found, 1);
            // The PIN took id 1, so id 2 is the card, whose removal logs its masked lookups.
            Access::findByPk(2)->remove();
        }
        const QString log = capture.texts().join('\n');
        for (const QString &secret : {hash, hash2, number, cardPin})
            QVERIFY2(!log.contains(secret), qPrintable(log));
        QVERIFY2(log.contains("INSERT INTO `AccessPin` (`RefAccessId`, `Value`) VALUES (1, '***')"), qPrintable(log));
        QVERIFY2(log.contains("UPDATE `AccessPin` SET `Value` = '***' WHERE `RefAccessId` = 1"), qPrintable(log));
        QVERIFY2(log.contains("SELECT `RefAccessId` FROM `AccessPin` WHERE `Value` = '***'"), qPrintable(log));
        QVERIFY2(log.contains("INSERT INTO `AccessCard` (`RefAccessId`, `Number`, `Pin`) VALUES (2, '***', '***')"),
                 qPrintable(log));
        // The Number lookup statement is logged twice, once for the record lookup and once for the
        // listing.
        QCOMPARE(log.count("SELECT `RefAccessId` FROM `AccessCard` WHERE `Number` = '***'"), 2);
    }

    // A builder would write the value into the statement text.
    void buildersRefuseSecrets()
    {
        MessageCapture capture;
        // Each refusal throws before anything is logged, covering eq, in and greater-eq on the PIN
        // hash and on the card's Number and Pin.
        QCOMPARE(errorOf([] { DB::AccessPinQueryBuilder().where_eq(false, AccessPin::Field::Value, "h"); }),
                 QString("A sensitive column can not be a query builder condition"));
        QCOMPARE(errorOf([] { DB::AccessCardQueryBuilder().where_in(false, AccessCard::Field::Number, {"1"}); }),
                 QString("A sensitive column can not be a query builder condition"));
        QCOMPARE(errorOf([] { DB::AccessCardQueryBuilder().where_greater_eq(AccessCard::Field::Pin, "1"); }),
                 QString("A sensitive column can not be a query builder condition"));
        QVERIFY(capture.lines.empty());
        // Other columns render as usual.
        QCOMPARE(DB::AccessCardQueryBuilder().where_eq(false, AccessCard::Field::UserId, 4).to_from_where_order_sql(),
                 std::string(" FROM `Access` INNER JOIN `AccessCard` ON `AccessCard`.`RefAccessId` = `Access`.`Id`"
                             " WHERE `Access`.`Type` in (4) and `Access`.`UserId` = 4"));
    }

    // Two users with one PIN hash: the index lookup shows both.
    void ambiguousHash()
    {
        // Users 10 and 11 share one hash. The listing is sorted before comparing, and the
        // single-record lookup may return either user.
        QVERIFY(seedAccess(1, 5, 10) && seedPin(1, "same"));
        QVERIFY(seedAccess(2, 5, 11) && seedPin(2, "same"));
        QVERIFY(seedAccess(3, 5, 12) && seedPin(3, "other"));
        QStringList users;
        auto rows = AccessPin::getAllViaIndexValue("same");
        while (auto pin = rows.next())
            users << QString::number(pin->getUserId());
        users.sort();
        QCOMPARE(users, QStringList({"10", "11"}));
        auto one = AccessPin::getRecordViaIndexValue("same");
        QVERIFY(one && (one->getUserId() == 10 || one->getUserId() == 11));
        QVERIFY(!AccessPin::getRecordViaIndexValue("none"));
    }

private:
    std::unique_ptr<TestDatabase> m_db;
};

QTEST_GUILESS_MAIN(TestAccess)
#include "tst_access.moc"
