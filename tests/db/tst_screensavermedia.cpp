// The screensaver media table: its media type (an enumeration that a create
// does not require), the key the database assigns unless the caller sets
// one, and the media type's SQL literals.

#include "db/core/connection.h"
#include "db/models/screensavermedia.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QSqlQuery>
#include <QtTest>

#include <functional>

using DB::MediaType;
using DB::ScreensaverMedia;
using DB::ScreensaverMediaQueryBuilder;

namespace {

using tables::errorOf;
using tables::json;

// Runs raw SQL on the connection the models use, so a test can store Type values that the setters
// refuse, such as 0. It returns false when the statement fails.
bool run(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

using Step = std::function<void(ScreensaverMedia &)>;
using Literal = std::function<std::string()>;

} // namespace

// These registrations let QTest data columns carry the std::function types declared above.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Literal)

class TestScreensaverMedia : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before every test function and every data row, so each row gets an empty
    // table. That is why the row inserted in mediaType is always found with key 1.
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    }
    void cleanup() { m_db.reset(); }

    // `stored`: the Type of a row loaded before the step (-1: a new object).
    void mediaType_data()
    {
        // stored: -1 means a new object. error: the expected exception text, where empty means
        // nothing is thrown. dirty: whether Type must be flagged as changed afterwards.
        QTest::addColumn<int>("stored");
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("dirty");
        // The casts 0 and 3 give values that are not enumerators; the SQL logged in
        // keyFromTheDatabaseUnlessSet shows that Video is written as 1 and Image as 2.
        const Step zero = [](ScreensaverMedia &m) { m.setType(static_cast<MediaType>(0)); };
        const Step three = [](ScreensaverMedia &m) { m.setType(static_cast<MediaType>(3)); };
        const Step video = [](ScreensaverMedia &m) { m.setType(MediaType::Video); };
        QTest::newRow("new, 0") << -1 << zero << "Invalid enum value" << false;
        QTest::newRow("new, 3") << -1 << three << "Invalid enum value" << false;
        QTest::newRow("new, Video") << -1 << video << "" << true;
        // Setting the value that is already stored is accepted and leaves the field clean, even
        // for 0, which the "new, 0" row shows is refused on a new object.
        QTest::newRow("stored 0, 0") << 0 << zero << "" << false;
        QTest::newRow("stored Video, Video") << 1 << video << "" << false;
        QTest::newRow("stored Video, 3") << 1 << three << "Invalid enum value" << false;
        QTest::newRow("stored 0, Video") << 0 << video << "" << true;
        // JSON names are matched exactly: "Image" is accepted, but "video" in lower case is
        // refused.
        QTest::newRow("JSON Image") << 1 << Step([](ScreensaverMedia &m) { m.setTypeFromJson("Image"); }) << ""
                                    << true;
        QTest::newRow("JSON video") << -1 << Step([](ScreensaverMedia &m) { m.setTypeFromJson("video"); })
                                    << "Could not find enum value with the provided name" << false;
        // A null or a number is refused before any name lookup happens.
        QTest::newRow("JSON null") << -1 << Step([](ScreensaverMedia &m) { m.setTypeFromJson(QJsonValue::Null); })
                                   << "could not decode value as string" << false;
        QTest::newRow("JSON number") << -1 << Step([](ScreensaverMedia &m) { m.setTypeFromJson(1); })
                                     << "could not decode value as string" << false;
        // A new object's Type is unset, and its value has no enumerator name, so exporting the
        // whole record throws.
        QTest::newRow("record of a new object") << -1 << Step([](ScreensaverMedia &m) { m.getPropertiesAsJson(); })
                                                << "Could not find enum name with the provided value" << false;
        QTest::newRow("record of a stored 0") << 0 << Step([](ScreensaverMedia &m) { m.getTypeAsJson(); })
                                              << "Could not find enum name with the provided value" << false;
    }

    void mediaType()
    {
        QFETCH(int, stored);
        QFETCH(Step, step);
        QFETCH(QString, error);
        QFETCH(bool, dirty);
        std::unique_ptr<ScreensaverMedia> media;
        if (stored < 0) {
            media = ScreensaverMedia::create();
        } else {
            // Filename is given because save refuses a row without it. The row is the table's
            // first, so the database assigns it key 1.
            QVERIFY(run(QString("INSERT INTO `ScreensaverMedia` (`Filename`, `Type`) VALUES ('a.mp4', %1)").arg(stored)));
            media = ScreensaverMedia::findByPk(1);
            // The stored integer survives loading even when it matches no enumerator.
            QCOMPARE(static_cast<int>(media->getType()), stored);
        }
        const MediaType before = media->getType();
        // errorOf yields the message thrown by the lambda, or an empty string when nothing is
        // thrown.
        QCOMPARE(errorOf([&] { step(*media); }), error);
        QCOMPARE(media->dirtyType(), dirty);
        // A refused step must leave the old value in place, not a half-applied one.
        if (!error.isEmpty())
            QCOMPARE(media->getType(), before);
    }

    // A save without Filename fails and logs only the Filename line, never Type. Once Filename is
    // set, the save succeeds and Type is stored as 0.
    void typeNeedNotBeSet()
    {
        auto media = ScreensaverMedia::create();
        MessageCapture capture;
        // The thrown text names the table, while the logged line names the missing field.
        QCOMPARE(errorOf([&] { media->save(); }), QString("The field 'ScreensaverMedia' can not be null"));
        QCOMPARE(capture.texts(), QStringList{"[DB::ScreensaverMedia::save] Missing field value for Filename"});
        media->setFilename("clip.mp4");
        media->save();
        auto loaded = ScreensaverMedia::findByPk(media->getId());
        QCOMPARE(static_cast<int>(loaded->getType()), 0);
        QCOMPARE(errorOf([&] { loaded->getPropertiesAsJson(); }),
                 QString("Could not find enum name with the provided value"));
        // The test's only row has key 1, so the lookup below finds the updated record.
        loaded->setType(MediaType::Image);
        loaded->save();
        // The JSON shows the keys in alphabetical order, with Type written as its name.
        QCOMPARE(json(ScreensaverMedia::findByPk(1)->getPropertiesAsJson()),
                 QString(R"([{"Filename":"clip.mp4","Id":1,"Type":"Image"}])"));
    }

    // The first and third saves leave Id unset, so the database picks the key. The second sets Id
    // 10.9 through JSON, which becomes 10, and the third then gets 11.
    void keyFromTheDatabaseUnlessSet()
    {
        MessageCapture capture;
        // Turning on the statement category makes save log its SQL, so the capture can record the
        // INSERTs.
        DebugCategories categories({"DB::SqlQuery::stmt"});
        auto assigned = ScreensaverMedia::create();
        assigned->setFilename("a.png");
        assigned->setType(MediaType::Image);
        assigned->save();
        auto chosen = ScreensaverMedia::create();
        chosen->setPropertiesFromJson(QJsonObject{{"Id", 10.9}, {"Filename", "b.mp4"}, {"Type", "Video"}});
        chosen->save();
        auto next = ScreensaverMedia::create();
        next->setFilename("c.png");
        next->setType(MediaType::Image);
        next->save();
        QCOMPARE(assigned->getId(), 1);
        QCOMPARE(chosen->getId(), 10);
        QCOMPARE(next->getId(), 11);
        // The INSERT names `Id` only when the object has one set, and it writes Type as an
        // integer.
        QCOMPARE(capture.starting("[DB::ScreensaverMedia::save] SQL:"),
                 QStringList({"[DB::ScreensaverMedia::save] SQL: INSERT INTO `ScreensaverMedia` (`Filename`, `Type`) "
                              "VALUES ('a.png', 2)",
                              "[DB::ScreensaverMedia::save] SQL: INSERT INTO `ScreensaverMedia` (`Id`, `Filename`, "
                              "`Type`) VALUES (10, 'b.mp4', 1)",
                              "[DB::ScreensaverMedia::save] SQL: INSERT INTO `ScreensaverMedia` (`Filename`, `Type`) "
                              "VALUES ('c.png', 2)"}));
        // A JSON key given as a lookup is truncated the same way: 10.5 finds row 10.
        QCOMPARE(ScreensaverMedia::findByPk(QJsonObject{{"Id", 10.5}})->getFilename(), QString("b.mp4"));
        // Order-by field names are matched case-sensitively, so "filename" is rejected.
        QCOMPARE(errorOf([] { ScreensaverMedia::getAll({{"filename", 0}}, -1, 0); }),
                 QString("[DB::ScreensaverMedia::getAll] Invalid Order By Field"));
    }

    // Shows how where_eq writes a Type condition. An enumerator or an int, even 7, which matches
    // no enumerator, is written as a number. Text, including "1", and doubles are refused with the
    // conversion error.
    void typeLiterals_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("condition");
        const QString refused = "Invalid QVariant, can not convert to 'DB::MediaType'";
        QTest::newRow("enumerator") << QVariant::fromValue(MediaType::Image) << " FROM `ScreensaverMedia` WHERE "
                                                                                 "`ScreensaverMedia`.`Type` = 2";
        QTest::newRow("int") << QVariant(1) << " FROM `ScreensaverMedia` WHERE `ScreensaverMedia`.`Type` = 1";
        QTest::newRow("int outside the list") << QVariant(7)
                                              << " FROM `ScreensaverMedia` WHERE `ScreensaverMedia`.`Type` = 7";
        QTest::newRow("text 1") << QVariant("1") << refused;
        QTest::newRow("double 1.7") << QVariant(1.7) << refused;
        QTest::newRow("text x") << QVariant("x") << refused;
    }

    void typeLiterals()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, condition);
        QString text;
        // The rendered SQL or the error text is compared, whichever occurs, so one column covers
        // both outcomes.
        const QString error = errorOf([&] {
            text = QString::fromStdString(
                ScreensaverMediaQueryBuilder().where_eq(false, ScreensaverMedia::Field::Type, value).to_from_where_order_sql());
        });
        QCOMPARE(error.isEmpty() ? text : error, condition);
        // The metatype registered under the text name must be the same one that qMetaTypeId
        // returns, or QVariant conversions would not find the enum.
        QCOMPARE(QMetaType::type("DB::MediaType"), qMetaTypeId<MediaType>());
    }

private:
    // This is created in init and destroyed in cleanup, so no rows outlive a test.
    std::unique_ptr<TestDatabase> m_db;
};

QTEST_GUILESS_MAIN(TestScreensaverMedia)
#include "tst_screensavermedia.moc"
