// The door temperature table: a float and a date-time column, the create
// checks by dirty bit and date-time queries against stored rows.

#include "db/core/connection.h"
#include "db/models/doortemperature.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QSqlQuery>
#include <QtTest>

#include <functional>

using DB::DoorTemperature;
using F = DB::DoorTemperature::Field;

namespace {

using tables::errorOf;
using tables::json;

// Every timestamp in these tests falls on one fixed day in UTC, so the expected SQL literals and
// JSON strings stay the same on any host time zone.
const QDateTime at(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2024, 3, 5), QTime(h, m, s, ms), Qt::UTC);
}

// Sets all three NOT NULL columns, so save() passes its checks. The row is then re-read by id, so
// the caller sees what the database kept, for example a time cut to whole seconds.
std::unique_ptr<DoorTemperature> stored(const QString &address, float value, const QDateTime &when)
{
    auto t = DoorTemperature::create();
    t->setPhysicalAddress(address);
    t->setValue(value);
    t->setWhen(when);
    t->save();
    return DoorTemperature::findByPk(t->getId());
}

// Joins the ids in the order the query returns them. An empty result gives an empty string.
QString ids(DB::QueryResult<DoorTemperature> rows)
{
    QStringList out;
    while (auto t = rows.next())
        out << QString::number(t->getId());
    return out.join(',');
}

using Fill = std::function<void(DoorTemperature &)>;

} // namespace

Q_DECLARE_METATYPE(Fill)

class TestDoorTemperature : public QObject
{
    Q_OBJECT

private slots:
    // Qt calls init before every test function and data row. Each test therefore starts on an
    // empty database whose ids begin at 1, which the findByPk(1) and findByPk(2) calls rely on.
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    }
    void cleanup() { m_db.reset(); }

    void createChecks_data()
    {
        QTest::addColumn<Fill>("fill");
        QTest::addColumn<QString>("column");
        // A missing column is reported by name, and only the first one in column order counts.
        // With nothing set, or with only When set, that column is PhysicalAddress.
        QTest::newRow("nothing") << Fill([](DoorTemperature &) {}) << "PhysicalAddress";
        QTest::newRow("when only") << Fill([](DoorTemperature &t) { t.setWhen(at(1, 0, 0)); }) << "PhysicalAddress";
        QTest::newRow("no value") << Fill([](DoorTemperature &t) {
            t.setPhysicalAddress("/t/0");
            t.setWhen(at(1, 0, 0));
        }) << "Value";
        QTest::newRow("no time") << Fill([](DoorTemperature &t) {
            t.setPhysicalAddress("/t/0");
            t.setValue(4.5f);
        }) << "When";
        // The test looks at the dirty bits, not at the values.
        QTest::newRow("value 0.0 counts") << Fill([](DoorTemperature &t) {
            t.setPhysicalAddress("/t/0");
            t.setValue(0.0f);
            t.setWhen(at(1, 0, 0));
        }) << "";
    }
    void createChecks()
    {
        QFETCH(Fill, fill);
        QFETCH(QString, column);
        auto t = DoorTemperature::create();
        fill(*t);
        // The capture collects the log lines that save() writes, so the check below can see the
        // missing-field message.
        MessageCapture capture;
        QString thrown;
        try {
            t->save();
        } catch (const DB::NotNullValidationError &e) {
            thrown = QString::fromStdString(e.column);
            // The exception's column member names the missing field, while what() holds the fixed
            // text shown here.
            QCOMPARE(QString(e.what()), QString("The field 'DoorTemperature' can not be null"));
        }
        QCOMPARE(thrown, column);
        if (column.isEmpty()) {
            // With no error, the row is the first in this test's fresh database, so its id is 1.
            QCOMPARE(DoorTemperature::findByPk(1)->getValue(), 0.0f);
        } else {
            // A failed save logs one line, names the column and leaves the table empty.
            QCOMPARE(capture.texts(), QStringList{"[DB::DoorTemperature::save] Missing field value for " + column});
            QCOMPARE(DoorTemperature::getRecordsCount(), 0LL);
        }
    }

    void dateTimeQuery()
    {
        // The first reading carries 750 ms; the read-back below shows it stored as 07:08:09.
        stored("/t/0", 4.5f, at(7, 8, 9, 750));
        stored("/t/1", -18.25f, at(7, 9, 0));
        auto first = DoorTemperature::findByPk(1);
        // Whole seconds, read back as UTC.
        QCOMPARE(first->getWhen(), at(7, 8, 9));
        QCOMPARE(first->getWhen().timeSpec(), Qt::UTC);

        DB::DoorTemperatureQueryBuilder eq;
        // The literal in the SQL is an ISO-8601 string in UTC with a Z suffix, so equality matches
        // the stored text.
        eq.where_eq(false, F::When, at(7, 8, 9));
        QCOMPARE(QString::fromStdString(eq.to_from_where_order_sql()),
                 QString(" FROM `DoorTemperature` WHERE `DoorTemperature`.`When` = '2024-03-05T07:08:09Z'"));
        QCOMPARE(ids(eq.exec()), QString("1"));
        // The same instant given in another zone finds the same row.
        QCOMPARE(ids(DB::DoorTemperatureQueryBuilder().where_eq(false, F::When, at(7, 8, 9).toOffsetFromUtc(3600)).exec()),
                 QString("1"));
        // Seconds matter at the bounds: >= 07:08:10 skips row 1 at 07:08:09, and the strict <
        // 07:09:00 skips row 2.
        QCOMPARE(ids(DB::DoorTemperatureQueryBuilder().where_greater_eq(F::When, at(7, 8, 10)).exec()), QString("2"));
        QCOMPARE(ids(DB::DoorTemperatureQueryBuilder().where_less_than(F::When, at(7, 9, 0)).exec()), QString("1"));
        // -18.25 is exact in binary floating point, so a float equality test finds row 2.
        QCOMPARE(ids(DB::DoorTemperatureQueryBuilder().where_eq(false, F::Value, -18.25f).exec()), QString("2"));
        // The value is checked against the column type when the condition is added, before any
        // query runs.
        QCOMPARE(errorOf([] { DB::DoorTemperatureQueryBuilder().where_eq(false, F::Value, QString("warm")); }),
                 QString("Invalid QVariant, can not convert to 'float'"));

        // A reading saved later in the same second still compares equal by the second.
        auto loaded = DoorTemperature::findByPk(2);
        // 07:09:00.200 falls in the same second as the stored time, so the setter leaves no dirty
        // bit.
        loaded->setWhen(at(7, 9, 0, 200));
        QVERIFY(!loaded->dirty());
    }

    void orderingAndPaging()
    {
        stored("/t/0", 1.0f, at(1, 0, 0));
        stored("/t/1", 2.0f, at(3, 0, 0));
        stored("/t/2", 3.0f, at(3, 0, 0));
        // In the order list, 1 sorts descending and 0 ascending, and -1 means no limit. Rows 2 and
        // 3 share 03:00, so When descending gives 2,3 ahead of 1, with the Id tie broken
        // ascending.
        QCOMPARE(ids(DoorTemperature::getAll({{"When", 1}, {"Id", 0}}, -1, 0)), QString("2,3,1"));
        // Value descending gives 3,2,1. A limit of 2 after skipping 1 row leaves 2,1.
        QCOMPARE(ids(DoorTemperature::getAll({{"Value", 1}}, 2, 1)), QString("2,1"));
        QCOMPARE(ids(DoorTemperature::getAll({}, 0, 0)), QString(""));
        MessageCapture capture;
        // Field names are case sensitive, so "when" is rejected. The thrown text omits the name,
        // and the logged line carries it.
        QCOMPARE(errorOf([] { DoorTemperature::getAll({{"when", 0}}, -1, 0); }),
                 QString("[DB::DoorTemperature::getAll] Invalid Order By Field"));
        QCOMPARE(capture.texts(), QStringList{"[DB::DoorTemperature::getAll] Invalid Order By Field: when"});
    }

    void setters()
    {
        // Each setter gets the value already stored, a JSON double or a time in the same second,
        // so the object stays clean.
        auto t = stored("/t/0", 21.5f, at(10, 0, 0));
        t->setValue(21.5f);
        t->setValueFromJson(21.5);
        t->setWhen(at(10, 0, 0, 200));
        t->setPhysicalAddress("/t/0");
        QVERIFY(!t->dirty());
        // A JSON string is not decoded as a number, even when its text is numeric.
        QCOMPARE(errorOf([&] { t->setValueFromJson("21.5"); }), QString("could not decode value as numeric"));
        QCOMPARE(errorOf([&] { t->setWhen(QDateTime()); }),
                 QString("Tried to set NULL in the field 'When' from 'DB::DoorTemperature' in a NOT NULL field"));
        QCOMPARE(errorOf([&] { t->setWhenFromJson("yesterday"); }), QString("could not decode string as datetime"));
        // The object is saved with id 1, so even setting the same id throws.
        QCOMPARE(errorOf([&] { t->setId(1); }),
                 QString("Tried to modifiy the field 'Id' 'in a primary key from DB::DoorTemperature' for an existing "
                         "object in the database"));
        // A JSON date-time without seconds is read as UTC with zero seconds.
        t->setWhenFromJson("2024-03-05 07:08");
        QCOMPARE(t->getWhen(), at(7, 8, 0));

        auto fresh = DoorTemperature::create();
        // A fresh object rejects JSON null for When, and the failed call leaves it clean.
        QCOMPARE(errorOf([&] { fresh->setWhenFromJson(QJsonValue::Null); }),
                 QString("Tried to set NULL in the field 'When' from 'DB::DoorTemperature' in a NOT NULL field"));
        QVERIFY(!fresh->dirty());
    }

    void updateStatement()
    {
        stored("/t/0", 1.0f, at(1, 0, 0));
        auto t = DoorTemperature::findByPk(1);
        MessageCapture capture;
        // This turns on the statement debug category, so each save logs its SQL for the check
        // below.
        DebugCategories categories({"DB::SqlQuery::stmt"});
        t->setWhen(at(2, 0, 0));
        t->save();
        t->setPhysicalAddress("/t/9");
        t->setWhen(at(3, 0, 0));
        t->save();
        // An UPDATE sets only the dirty columns, in column order. The first save writes When
        // alone; the second writes PhysicalAddress and When.
        QCOMPARE(capture.starting("[DB::DoorTemperature::save] SQL:"),
                 QStringList({"[DB::DoorTemperature::save] SQL: UPDATE `DoorTemperature` SET `When` = "
                              "'2024-03-05T02:00:00Z' WHERE `Id` = 1",
                              "[DB::DoorTemperature::save] SQL: UPDATE `DoorTemperature` SET `PhysicalAddress` = "
                              "'/t/9', `When` = '2024-03-05T03:00:00Z' WHERE `Id` = 1"}));
        QCOMPARE(DoorTemperature::findByPk(1)->getWhen(), at(3, 0, 0));
    }

    void jsonRecord()
    {
        // A new object shows Id 0, Value 0 and null for the unset string and date-time columns.
        QCOMPARE(json(DoorTemperature::create()->getPropertiesAsJson()),
                 QString(R"([{"Id":0,"PhysicalAddress":null,"Value":0,"When":null}])"));
        auto t = DoorTemperature::create();
        // An Id given in JSON is kept on insert. The space-separated date-time text reads back in
        // the same form.
        t->setPropertiesFromJson(QJsonObject{{"Id", 12}, {"PhysicalAddress", "/t/3"}, {"Value", -4.75}, {"When", "2024-03-05 07:08:09"}});
        t->save();
        QCOMPARE(json(DoorTemperature::findByPk(12)->getPropertiesAsJson()),
                 QString(R"([{"Id":12,"PhysicalAddress":"/t/3","Value":-4.75,"When":"2024-03-05 07:08:09"}])"));
        QVERIFY(!DoorTemperature::findByPk(13, DB::Flags(1)));
        // The Id 12.9 from JSON is cut to 12 before the lookup.
        QCOMPARE(DoorTemperature::findByPk(QJsonObject{{"Id", 12.9}})->getId(), 12);
    }

    void autoincrementKey()
    {
        stored("/t/0", 1.0f, at(1, 0, 0));
        // The key is declared with autoincrement: the database keeps its
        // counter, which a reset may set.
        QSqlQuery query(DB::Internal::g_connection.database);
        // SQLite keeps the AUTOINCREMENT counter in sqlite_sequence. Its row appears only after
        // the first insert, which is why one row is stored first. With seq at 500, the next id is
        // 501 even though every row was deleted.
        QVERIFY(query.exec("UPDATE sqlite_sequence SET seq = 500 WHERE name = 'DoorTemperature'"));
        QCOMPARE(query.numRowsAffected(), 1);
        QVERIFY(query.exec("DELETE FROM DoorTemperature"));
        QCOMPARE(stored("/t/1", 2.0f, at(2, 0, 0))->getId(), 501);
        auto t = DoorTemperature::findByPk(501);
        t->remove();
        // The second remove runs on an object whose row is already gone.
        t->remove(); // the delete runs again without error
        QCOMPARE(DoorTemperature::getRecordsCount(), 0LL);
        // On an empty table getMinimumPk throws, and its message starts with the method's name.
        QVERIFY(errorOf([] { DoorTemperature::getMinimumPk(); }).startsWith("[DB::DoorTemperature::getMinimumPk] first"));
    }

private:
    // Owns the test database, which cleanup() drops after every test function.
    std::unique_ptr<TestDatabase> m_db;
};

QTEST_GUILESS_MAIN(TestDoorTemperature)
#include "tst_doortemperature.moc"
