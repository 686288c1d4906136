// The generated entity pattern over every column kind, foreign keys with
// their walkers and delete rules, index lookups and a composite key.

#include "db/core/connection.h"
#include "tests/db/models/gadget.h"

#include "capture.h"
#include "tablehelpers.h"
#include "testmodeldb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <cmath>
#include <functional>

using DB::Gadget;
using DB::GadgetKind;
using DB::GadgetPart;
using DB::GadgetTag;
using tables::json;

namespace {

// A reference instant in whole seconds, used for the truncation and time-zone cases.
const QDateTime at1000(QDate(2024, 3, 5), QTime(10, 0, 0), Qt::UTC);

// Saves a gadget with every required column set, then returns a fresh load of it, so the object is
// persisted with clean dirty bits and a null Note.
std::unique_ptr<Gadget> storedGadget(const QString &name = "g")
{
    auto g = Gadget::create();
    g->setName(name);
    g->setKind(GadgetKind::Small);
    g->setNote(QString());
    g->setMade(at1000);
    g->setWeight(1.5f);
    // 1LL << 40 is 1099511627776, beyond the int range, so it checks long long storage.
    g->setCount(1LL << 40);
    g->setActive(true);
    g->save();
    return Gadget::findByPk(g->getId());
}

// Returns the saved object itself rather than a reload.
std::unique_ptr<GadgetPart> storedPart(int gadgetId, const QString &label)
{
    auto p = GadgetPart::create();
    p->setGadgetId(gadgetId);
    p->setLabel(label);
    p->save();
    return p;
}

// Commit records of all three tables, as "table:key:flags"; init clears it.
QStringList g_commits;

// An object that listens to a table and can be destroyed before it.
class Listener : public QObject
{
public:
    // Messages appended by this listener's own callbacks.
    QStringList heard;
    // A registration handle stored inside the listener, so deleting the listener ends that
    // registration.
    DB::CallbackRegistration handle;
};

// What a setter does to an object: its error, whether the column is dirty
// afterwards, and the column's JSON form.
using Step = std::function<void(Gadget &)>;
using Probe = std::function<QString(const Gadget &)>;

} // namespace

// Lets the std::function aliases be used as QTest data column types.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Probe)

class TestEntityKinds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        GadgetPart::add_callback_after_commit([](const GadgetPart::CommitCallbackInfo &i) {
            g_commits << QString("part:%1:%2%3%4").arg(i.Id).arg(i.created ? "c" : "").arg(i.updated ? "u" : "").arg(i.removed ? "r" : "");
        });
        Gadget::add_callback_after_commit([](const Gadget::CommitCallbackInfo &i) {
            g_commits << QString("gadget:%1:%2%3%4").arg(i.Id).arg(i.created ? "c" : "").arg(i.updated ? "u" : "").arg(i.removed ? "r" : "");
        });
        GadgetTag::add_callback_after_commit([](const GadgetTag::CommitCallbackInfo &i) {
            // GadgetTag has a composite key, so its commit record carries key.Shelf and
            // key.GadgetId instead of Id.
            g_commits << QString("tag:%1/%2:%3%4%5")
                             .arg(i.key.Shelf)
                             .arg(i.key.GadgetId)
                             .arg(i.created ? "c" : "")
                             .arg(i.updated ? "u" : "")
                             .arg(i.removed ? "r" : "");
        });
    }
    void init()
    {
        m_db = makeTestModelDatabase();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        g_commits.clear();
    }
    void cleanup() { m_db.reset(); }

    // Each row gives: whether to start from a persisted gadget or a new one, a setter call, the
    // expected error text (empty for none), a probe, and its expected text. The probe appends "*"
    // when the column is dirty, so the value also encodes the dirty bit.
    void setterRules_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<Probe>("probe");
        QTest::addColumn<QString>("value");

        const Probe weight = [](const Gadget &g) { return json(g.getWeightAsJson()) + (g.dirtyWeight() ? "*" : ""); };
        const Probe count = [](const Gadget &g) { return json(g.getCountAsJson()) + (g.dirtyCount() ? "*" : ""); };
        const Probe active = [](const Gadget &g) { return json(g.getActiveAsJson()) + (g.dirtyActive() ? "*" : ""); };
        const Probe made = [](const Gadget &g) {
            return g.getMade().toString(Qt::ISODateWithMs) + (g.dirtyMade() ? "*" : "");
        };
        const Probe touched = [](const Gadget &g) { return json(g.getTouchedAsJson()) + (g.dirtyTouched() ? "*" : ""); };
        const Probe note = [](const Gadget &g) { return json(g.getNoteAsJson()) + (g.dirtyNote() ? "*" : ""); };
        const Probe kind = [](const Gadget &g) {
            return QString::number(static_cast<int>(g.getKind())) + (g.dirtyKind() ? "*" : "");
        };
        const Probe rating = [](const Gadget &g) { return json(g.getRatingAsJson()) + (g.dirtyRating() ? "*" : ""); };
        const Probe ratio = [](const Gadget &g) { return json(g.getRatioAsJson()) + (g.dirtyRatio() ? "*" : ""); };
        const Probe size = [](const Gadget &g) { return json(g.getSizeAsJson()) + (g.dirtySize() ? "*" : ""); };

        // float, long long, bool: equal values on a persisted object change nothing.
        QTest::newRow("float equal, loaded") << true << Step([](Gadget &g) { g.setWeight(1.5f); }) << "" << false
                                             << weight << "[1.5]";
        QTest::newRow("float other, loaded") << true << Step([](Gadget &g) { g.setWeight(2.25f); }) << "" << true
                                             << weight << "[2.25]*";
        QTest::newRow("float from JSON") << false << Step([](Gadget &g) { g.setWeightFromJson(0.5); }) << "" << true
                                         << weight << "[0.5]*";
        // The fraction of 1099511627776.7 is dropped, so the result is 1099511627776.
        QTest::newRow("long long beyond int") << false << Step([](Gadget &g) { g.setCountFromJson(1099511627776.7); })
                                              << "" << true << count << "[1099511627776]*";
        QTest::newRow("long long equal, loaded") << true << Step([](Gadget &g) { g.setCount(1LL << 40); }) << ""
                                                 << false << count << "[1099511627776]";
        QTest::newRow("bool equal, loaded") << true << Step([](Gadget &g) { g.setActive(true); }) << "" << false
                                            << active << "[true]";
        // On a new object, even a value equal to the default marks the column dirty.
        QTest::newRow("bool equal value on a new object") << false << Step([](Gadget &g) { g.setActive(false); }) << ""
                                                          << true << active << "[false]*";
        // A JSON number is not accepted as a boolean; the error leaves both value and dirty bit
        // untouched.
        QTest::newRow("bool from a JSON number") << false << Step([](Gadget &g) { g.setActiveFromJson(1); })
                                                 << "could not decode value as boolean" << false << active << "[false]";
        // Date-times: milliseconds dropped first, then the equality test.
        QTest::newRow("milliseconds dropped") << false << Step([](Gadget &g) {
            // The 750 ms are dropped, leaving exactly 10:00:00.000.
            g.setMade(at1000.addMSecs(750));
        }) << "" << true << made << "2024-03-05T10:00:00.000Z*";
        // 200 ms into the stored second equals the stored value once truncated, so nothing
        // changes.
        QTest::newRow("same second, loaded") << true << Step([](Gadget &g) { g.setMade(at1000.addMSecs(200)); }) << ""
                                             << false << made << "2024-03-05T10:00:00.000Z";
        // The same instant expressed at +01:00 compares equal, so the loaded object stays clean.
        QTest::newRow("same instant in another zone, loaded")
            << true << Step([](Gadget &g) { g.setMade(at1000.toOffsetFromUtc(3600)); }) << "" << false << made
            << "2024-03-05T10:00:00.000Z";
        // Clearing a NOT NULL date-time throws and keeps the old value.
        QTest::newRow("null on a NOT NULL date-time")
            << true << Step([](Gadget &g) { g.setMade(QDateTime()); })
            << "Tried to set NULL in the field 'Made' from 'DB::Gadget' in a NOT NULL field" << false << made
            << "2024-03-05T10:00:00.000Z";
        // The short "yyyy-MM-dd HH:mm" form is accepted and read as UTC.
        QTest::newRow("date-time from JSON, short form") << false << Step([](Gadget &g) {
            g.setMadeFromJson("2024-03-05 07:08");
        }) << "" << true << made << "2024-03-05T07:08:00.000Z*";
        // An empty expected value makes setterRules skip the probe.
        QTest::newRow("date-time from a bad text") << false << Step([](Gadget &g) { g.setMadeFromJson("soon"); })
                                                   << "could not decode string as datetime" << false << made << "";
        QTest::newRow("date-time from a number") << false << Step([](Gadget &g) { g.setMadeFromJson(5); })
                                                 << "could not decode value as string" << false << made << "";
        QTest::newRow("null on a nullable date-time, loaded null") << true << Step([](Gadget &g) {
            g.setTouchedFromJson(QJsonValue::Null);
        }) << "" << false << touched << "[null]";
        QTest::newRow("nullable date-time set") << true << Step([](Gadget &g) {
            // The JSON form of a date-time is "yyyy-MM-dd HH:mm:ss" text, not ISO.
            g.setTouched(at1000);
        }) << "" << true << touched << QString(R"(["2024-03-05 10:00:00"])") + "*";
        // Texts: a null and an empty text differ.
        QTest::newRow("empty over null, loaded") << true << Step([](Gadget &g) { g.setNote(""); }) << "" << true
                                                 << note << QString(R"([""])") + "*";
        // Null over a stored null is no change, while the empty text in the row above is one.
        QTest::newRow("null over null, loaded") << true << Step([](Gadget &g) { g.setNote(QString()); }) << "" << false
                                                << note << "[null]";
        QTest::newRow("null from JSON on a nullable text") << false << Step([](Gadget &g) {
            g.setNoteFromJson(QJsonValue::Null);
        }) << "" << true << note << "[null]*";
        // Enumerations: values checked in setters only.
        QTest::newRow("enum outside its values") << true << Step([](Gadget &g) { g.setKind(static_cast<GadgetKind>(99)); })
                                                 << "Invalid enum value" << false << kind << "1";
        // The name "Huge" has the value 7; the stored Small is 1, as the probe's "1" shows.
        QTest::newRow("enum by name") << true << Step([](Gadget &g) { g.setKindFromJson("Huge"); }) << "" << true << kind
                                      << "7*";
        // Enum names are matched case-sensitively.
        QTest::newRow("enum name in other case") << true << Step([](Gadget &g) { g.setKindFromJson("huge"); })
                                                 << "Could not find enum value with the provided name" << false << kind
                                                 << "1";
        // JSON null is refused for a non-optional enum.
        QTest::newRow("enum from JSON null") << true << Step([](Gadget &g) { g.setKindFromJson(QJsonValue::Null); })
                                             << "could not decode value as string" << false << kind << "1";
        // Optionals.
        QTest::newRow("optional int from JSON") << false << Step([](Gadget &g) { g.setRatingFromJson(3.7); }) << ""
                                                << true << rating << "[3]*";
        QTest::newRow("optional int empty over empty, loaded") << true << Step([](Gadget &g) {
            g.setRating(DB::optional<int>());
        }) << "" << false << rating << "[null]";
        // The text "3" is refused even though it holds a number.
        QTest::newRow("optional int from a text") << false << Step([](Gadget &g) { g.setRatingFromJson("3"); })
                                                  << "could not decode value as numeric" << false << rating << "[null]";
        QTest::newRow("optional float") << true << Step([](Gadget &g) { g.setRatio(0.25f); }) << "" << true << ratio
                                        << "[0.25]*";
        // 3 is not among GadgetKind's values, so the optional setter refuses it too.
        QTest::newRow("optional enum outside its values") << false << Step([](Gadget &g) {
            g.setSize(static_cast<GadgetKind>(3));
        }) << "Invalid enum value" << false << size << "[null]";
        // An optional enum's JSON form is its name, not its number.
        QTest::newRow("optional enum by name") << false << Step([](Gadget &g) { g.setSizeFromJson("Large"); }) << ""
                                               << true << size << QString(R"(["Large"])") + "*";
        QTest::newRow("optional enum from JSON null, new") << false << Step([](Gadget &g) {
            g.setSizeFromJson(QJsonValue::Null);
        }) << "" << true << size << "[null]*";
    }

    void setterRules()
    {
        QFETCH(bool, loaded);
        QFETCH(Step, step);
        QFETCH(QString, error);
        QFETCH(Probe, probe);
        QFETCH(QString, value);
        // loaded picks a persisted gadget from storedGadget; otherwise the gadget is new and
        // unsaved.
        auto g = loaded ? storedGadget() : Gadget::create();
        // errorOf gives the thrown text, or an empty string when nothing is thrown, so an empty
        // expected error means the call must succeed.
        QCOMPARE(errorOf([&] { step(*g); }), error);
        if (!value.isEmpty())
            QCOMPARE(probe(*g), value);
    }

    void enumJsonOfUnknownValue()
    {
        // The Kind of a default Gadget has no name, so converting it to JSON, alone or within the
        // full record, throws.
        Gadget g;
        QCOMPARE(errorOf([&] { g.getKindAsJson(); }), QString("Could not find enum name with the provided value"));
        QCOMPARE(errorOf([&] { g.getPropertiesAsJson(); }), QString("Could not find enum name with the provided value"));
        // GadgetKind has three values, and index 2 of its names is "Huge".
        QCOMPARE(DB::enum_traits<GadgetKind>::values.size(), size_t(3));
        QCOMPARE(QString(DB::enum_traits<GadgetKind>::names[2]), QString("Huge"));
        QCOMPARE(QString(QMetaType::typeName(qMetaTypeId<GadgetKind>())), QString("DB::GadgetKind"));
    }

    void roundTrip()
    {
        auto g = Gadget::create();
        // 1e12 fits into Count, and the empty Note stays distinct from a null one.
        g->setPropertiesFromJson(QJsonObject{{"Name", "n"},
                                             {"Note", ""},
                                             {"Kind", "Large"},
                                             {"Weight", -2.5},
                                             {"Count", 1e12},
                                             {"Active", true},
                                             {"Made", "2024-03-05 07:08:09"},
                                             {"Touched", QJsonValue::Null},
                                             {"Rating", 4},
                                             {"Ratio", QJsonValue::Null},
                                             {"Size", "Huge"}});
        g->save();
        auto loaded = Gadget::findByPk(g->getId());
        // The record's keys come out sorted, and the date-time uses the "yyyy-MM-dd HH:mm:ss"
        // form.
        QCOMPARE(json(loaded->getPropertiesAsJson()),
                 QString(R"([{"Active":true,"Count":1000000000000,"Id":1,"Kind":"Large","Made":"2024-03-05 07:08:09",)"
                         R"("Name":"n","Note":"","Rating":4,"Ratio":null,"Size":"Huge","Touched":null,"Weight":-2.5}])"));
        // Loaded date-times are in UTC.
        QCOMPARE(loaded->getMade().timeSpec(), Qt::UTC);
        // The stored date-time compares with the builder's literal of the same second.
        const QDateTime made(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC);
        // The builder's literal for the same second matches the stored value: equal gives 1, less
        // than gives 0, and greater-or-equal gives 1.
        QCOMPARE(DB::GadgetQueryBuilder().where_eq(false, Gadget::Field::Made, made).count(), 1);
        QCOMPARE(DB::GadgetQueryBuilder().where_less_than(Gadget::Field::Made, made).count(), 0);
        QCOMPARE(DB::GadgetQueryBuilder().where_greater_eq(Gadget::Field::Made, made).count(), 1);
    }

    void builderLiterals()
    {
        using F = Gadget::Field;
        DB::GadgetQueryBuilder b;
        // A null QVariant and an empty optional both become IS NULL, and true as first argument
        // turns it into IS NOT NULL. Enums print as numbers (Large 2, Huge 7), floats with six
        // decimals, date-times as ISO text with Z, and true as 1.
        b.where_eq(false, F::Rating, QVariant())
            .where_eq(true, F::Rating, QVariant::fromValue(DB::optional<int>()))
            .where_eq(false, F::Kind, QVariant::fromValue(GadgetKind::Large))
            .where_eq(false, F::Size, QVariant::fromValue(DB::optional<GadgetKind>(GadgetKind::Huge)))
            .where_in(false, F::Weight, {2.5, 3})
            .where_eq(false, F::Made, at1000)
            .where_eq(false, F::Active, true);
        QCOMPARE(QString::fromStdString(b.to_from_where_order_sql()),
                 QString(" FROM `Gadget` WHERE `Gadget`.`Rating` IS NULL and `Gadget`.`Rating` IS NOT NULL and "
                         "`Gadget`.`Kind` = 2 and `Gadget`.`Size` = 7 and `Gadget`.`Weight` IN (2.500000, 3.000000) "
                         "and `Gadget`.`Made` = '2024-03-05T10:00:00Z' and `Gadget`.`Active` = 1"));
    }

    void createDefaultsAndRequiredOrder()
    {
        auto g = Gadget::create();
        MessageCapture capture;
        // Required columns are checked one at a time: Kind is reported first, and Name only once
        // Kind is set.
        QCOMPARE(errorOf([&] { g->save(); }), QString("The field 'Gadget' can not be null"));
        QCOMPARE(capture.texts(), QStringList{"[DB::Gadget::save] Missing field value for Kind"});
        // The default stays in the value, its bit does not.
        QVERIFY(g->getMade().isValid());
        QVERIFY(!g->dirtyMade());
        g->setKind(GadgetKind::Small);
        capture.clear();
        QVERIFY(!errorOf([&] { g->save(); }).isEmpty());
        QCOMPARE(capture.texts(), QStringList{"[DB::Gadget::save] Missing field value for Name"});
        g->setName("x");
        // One second of slack, because Made is stored in whole seconds.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        g->save();
        // Made defaults to the time of the save, truncated to zero milliseconds.
        QVERIFY(g->getMade() >= before);
        QCOMPARE(g->getMade().time().msec(), 0);
        // The nullable Touched stays null on create.
        QVERIFY(g->getTouched().isNull());
    }

    void updateRefreshesColumn()
    {
        auto g = storedGadget();
        // An update that changes another column sets Touched to a new value, which matches the
        // stored one.
        g->setNote("n");
        g->save();
        QVERIFY(g->getTouched().isValid());
        QCOMPARE(Gadget::findByPk(g->getId())->getTouched(), g->getTouched());
        // A column the caller set is not refreshed.
        g->setTouched(at1000);
        g->setNote("m");
        g->save();
        QCOMPARE(Gadget::findByPk(g->getId())->getTouched(), at1000);
    }

    void foreignKey()
    {
        auto g = storedGadget();
        auto p = storedPart(g->getId(), "wheel");
        QCOMPARE(p->getGadget()->getName(), QString("g"));
        QCOMPARE(p->getGadgetPk(), DB::GadgetPk{1});
        QCOMPARE(json(p->getGadgetPkAsJson()), QString(R"([{"Id":1}])"));
        auto q = GadgetPart::create();
        // The Id 2.9 is truncated to 2. No gadget 2 exists, so getGadget finds nothing.
        q->setGadgetPkFromJson(QJsonObject{{"Id", 2.9}});
        QCOMPARE(q->getGadgetId(), 2);
        QVERIFY(!q->getGadget());
        // A key object without "Id" gives the default key.
        auto r = GadgetPart::create();
        r->setGadgetPkFromJson(QJsonObject{});
        QCOMPARE(r->getGadgetId(), 0);
        // Even the default key from an empty object marks the column dirty.
        QVERIFY(r->dirtyGadgetId());
        // A non-object is refused, and so is an object whose Id is text.
        QCOMPARE(errorOf([&] { r->setGadgetPkFromJson(5); }), QString("could not decode value as object"));
        QCOMPARE(errorOf([&] { r->setGadgetPkFromJson(QJsonObject{{"Id", "5"}}); }),
                 QString("could not decode value as numeric"));
        // -3.9 is truncated toward zero to -3, and an object without Id yields 0.
        QCOMPARE(DB::GadgetPk::fromJson(QJsonObject{{"Id", -3.9}}).Id, -3);
        QCOMPARE(DB::GadgetPk::fromJson(QJsonObject{{"Other", 1}}).Id, 0);
        QCOMPARE(json(DB::GadgetPk{4}.asJson()), QString(R"([{"Id":4}])"));
        // The key object can load the gadget it names.
        QCOMPARE(DB::GadgetPk{1}.findByPk()->getName(), QString("g"));
    }

    void lookupsAndWalkers()
    {
        auto g = storedGadget("one");
        auto h = storedGadget("two");
        storedPart(g->getId(), "a");
        storedPart(h->getId(), "b");
        storedPart(g->getId(), "c");
        // The unique lookup by Name returns one object or none.
        QCOMPARE(Gadget::getRecordViaIndexName("two")->getId(), 2);
        QVERIFY(!Gadget::getRecordViaIndexName("three"));

        const auto labels = [](DB::QueryResult<GadgetPart> rows) {
            QStringList out;
            while (auto p = rows.next())
                out << p->getLabel();
            return out.join(',');
        };
        // Parts are returned by GadgetId in Id order. Flags(1) changes nothing here, since no part
        // is deleted, and an unknown gadget gives an empty result.
        QCOMPARE(labels(GadgetPart::getAllViaIndexGadget(1)), QString("a,c"));
        QCOMPARE(labels(GadgetPart::getAllViaIndexGadget(1, DB::Flags(1))), QString("a,c"));
        QCOMPARE(labels(GadgetPart::getAllViaIndexGadget(9)), QString(""));
        QCOMPARE(labels(GadgetPart::getAllViaGadgetAssociation(2)), QString("b"));
        QStringList viaCallback;
        // The callback form of the same lookup yields the same rows.
        GadgetPart::getAllViaIndexGadget(1, [&](std::unique_ptr<GadgetPart> p) { viaCallback << p->getLabel(); });
        QCOMPARE(viaCallback.join(','), QString("a,c"));
        QStringList walked;
        // The walker from the gadget's side reaches the same two parts.
        g->getAllGadgetPartViaGadget([&](std::unique_ptr<GadgetPart> p) { walked << p->getLabel(); });
        QCOMPARE(walked.join(','), QString("a,c"));
    }

    void cascadeAndRestrict()
    {
        auto g = storedGadget("one");
        auto h = storedGadget("two");
        storedPart(g->getId(), "a");
        storedPart(h->getId(), "b");
        storedPart(g->getId(), "c");
        g_commits.clear();
        // Removing a gadget cascades to its parts. Their commits come first in Id order, followed
        // by the gadget's commit.
        g->remove();
        QCOMPARE(GadgetPart::getRecordsCount(), 1LL);
        QCOMPARE(g_commits, QStringList({"part:1:r", "part:3:r", "gadget:1:r"}));

        // A GadgetNote refers to h under a restrict rule, so removing h throws and leaves h, part
        // b and the commit list untouched.
        auto note = DB::GadgetNote::create();
        note->setGadgetId(h->getId());
        note->save();
        g_commits.clear();
        QCOMPARE(errorOf([&] { h->remove(); }), QString("DB::Gadget can not be removed while DB::GadgetNote rows refer to it"));
        QVERIFY(Gadget::findByPk(h->getId()));
        QCOMPARE(GadgetPart::getRecordsCount(), 1LL);
        QVERIFY(g_commits.isEmpty());
        // describe and the record come from the note type; its record also carries Kind "note".
        QCOMPARE(note->describe(), QString("note 1 of gadget 2"));
        QCOMPARE(json(note->getPropertiesAsJson()), QString(R"([{"GadgetId":2,"Id":1,"Kind":"note"}])"));
        // Once the note is gone, removing h cascades to part b.
        note->remove();
        h->remove();
        QCOMPARE(GadgetPart::getRecordsCount(), 0LL);
    }

    void compositeKey()
    {
        auto tag = GadgetTag::create();
        // 1LL << 33 exceeds the int range, so Shelf holds a long long.
        tag->setShelf(1LL << 33);
        // A save needs every key column. Without GadgetId it throws, and Shelf's dirty bit stays
        // set.
        QCOMPARE(errorOf([&] { tag->save(); }), QString("Missing primary key field values during save"));
        QVERIFY(tag->dirtyShelf() && !tag->dirtyGadgetId());
        tag->setGadgetId(7);
        tag->save();
        // Setting a key column of a persisted object throws, even with the value it already has.
        QCOMPARE(errorOf([&] { tag->setGadgetId(7); }),
                 QString("Tried to modifiy the field 'GadgetId' 'in a primary key from DB::GadgetTag' for an existing "
                         "object in the database"));
        // Builds each tag from a JSON record, passing the shelf as a double.
        const auto add = [](long long shelf, int id) {
            auto t = GadgetTag::create();
            t->setPropertiesFromJson(QJsonObject{{"Shelf", double(shelf)}, {"GadgetId", id}});
            t->save();
        };
        add(1, 7);
        add(1, 9);
        add(2, 1);
        // findByPk takes the key columns in the order Shelf, then GadgetId.
        QCOMPARE(GadgetTag::findByPk(1, 9)->getPk(), (DB::GadgetTagPk{1, 9}));
        QVERIFY(!GadgetTag::findByPk(2, 9));
        // GadgetId 1.5 is truncated to 1, and a key object missing an entry throws.
        QCOMPARE(GadgetTag::findByPk(QJsonObject{{"Shelf", 2}, {"GadgetId", 1.5}})->getGadgetId(), 1);
        QCOMPARE(errorOf([] { GadgetTag::findByPk(QJsonObject{{"Shelf", 2}}); }),
                 QString("unknown entry 'GadgetId' in object"));
        // findNextByPk orders by Shelf, then GadgetId: (1,5) gives (1,7), (1,9) gives (2,1), and
        // nothing follows the largest key.
        QCOMPARE(GadgetTag::findNextByPk(1, 5)->getPk(), (DB::GadgetTagPk{1, 7}));
        QCOMPARE(GadgetTag::findNextByPk(DB::GadgetTagPk{1, 9})->getPk(), (DB::GadgetTagPk{2, 1}));
        QVERIFY(!GadgetTag::findNextByPk(1LL << 33, 7));
        QCOMPARE(GadgetTag::getMinimumPk(), (DB::GadgetTagPk{1, 7}));
        QCOMPARE(GadgetTag::getMaximumPk(), (DB::GadgetTagPk{1LL << 33, 7}));
        // With a Shelf argument, the bounds stay within that shelf, so 1 gives (1,9). Shelf 5 has
        // no rows, so getMinimumPk(5) throws.
        QCOMPARE(GadgetTag::getMaximumPk(1), (DB::GadgetTagPk{1, 9}));
        QCOMPARE(errorOf([] { GadgetTag::getMinimumPk(5); }), QString("[DB::GadgetTag::getMinimumPk] first (, , )"));
        // The key's JSON keys come out sorted.
        QCOMPARE(json(GadgetTag::findByPk(1, 7)->getPkAsJson()), QString(R"([{"GadgetId":7,"Shelf":1}])"));

        // A persisted object ignores a record; after a dirty bit set by hand
        // the update writes the key back and announces an update.
        auto loaded = GadgetTag::findByPk(2, 1);
        // On a persisted object the record's key value is ignored, so Shelf stays 2.
        loaded->setPropertiesFromJson(QJsonObject{{"Shelf", 5}});
        QCOMPARE(loaded->getShelf(), 2LL);
        g_commits.clear();
        // Sets the dirty bit by hand. The save then reports an update for (2,1), and the row
        // remains.
        loaded->dirtyGadgetId(true);
        loaded->save();
        QCOMPARE(g_commits, QStringList{"tag:2/1:u"});
        QVERIFY(GadgetTag::findByPk(2, 1));

        // Records of one transaction: ordered by Shelf, then GadgetId; merged.
        g_commits.clear();
        {
            // One transaction removes (2,1), adds it again and removes (1,9). Its commit records
            // come ordered by key with merged flags, so (2,1) shows "cr".
            DB::Transaction outer("outer");
            GadgetTag::findByPk(2, 1)->remove();
            add(2, 1);
            GadgetTag::findByPk(1, 9)->remove();
            outer.commit();
        }
        QCOMPARE(g_commits, QStringList({"tag:1/9:r", "tag:2/1:cr"}));
    }

    void registrationsEndWithTheirOwner()
    {
        // The listener is destroyed before the next commit: its callbacks
        // must neither run (under ASan a run would be a use after free) nor
        // stay on the lists.
        auto &saves = DB::internal::Gadget::callbacks_before_save;
        // The list sizes taken before the test show afterwards that every registration made here
        // is gone.
        auto &commits = DB::internal::Gadget::callbacks_after_commit;
        const std::size_t savesBefore = saves.size();
        const std::size_t commitsBefore = commits.size();

        // Created with new because it is deleted by hand before the next commit.
        auto *listener = new Listener;
        // Tied to the listener as owner; the size check after delete shows the entry leaves with
        // it.
        Gadget::add_callback_after_commit(listener, [listener](const Gadget::CommitCallbackInfo &i) {
            listener->heard << QString("commit:%1").arg(i.Id);
        });
        // The returned handle keeps the registration while it lives, and active() confirms it.
        listener->handle = Gadget::register_callback_before_save(
            [listener](const Gadget &g) { listener->heard << "save:" + g.getName(); });
        QVERIFY(listener->handle.active());

        storedGadget("a");
        // before_save runs before the commit, so "save:a" precedes "commit:1".
        QCOMPARE(listener->heard, QStringList({"save:a", "commit:1"}));
        delete listener;
        QCOMPARE(saves.size(), savesBefore);
        QCOMPARE(commits.size(), commitsBefore);
        storedGadget("b");
        // The second gadget's commit reached only the callback registered in initTestCase.
        QCOMPARE(g_commits, QStringList({"gadget:1:c", "gadget:2:c"}));

        // Moving a handle keeps the registration; assigning over it ends it.
        QStringList heard;
        DB::CallbackRegistration first =
            Gadget::register_callback_before_save([&heard](const Gadget &) { heard << "first"; });
        // The move leaves first inactive, but the registration itself survives, so gadget c is
        // still heard as "first".
        DB::CallbackRegistration moved = std::move(first);
        QVERIFY(!first.active());
        storedGadget("c");
        // Assigning a new registration ends the old one, so gadget d is heard only as "second".
        moved = Gadget::register_callback_before_save([&heard](const Gadget &) { heard << "second"; });
        storedGadget("d");
        QCOMPARE(heard, QStringList({"first", "second"}));
        // reset ends the last registration and brings the list back to its earlier size.
        moved.reset();
        QCOMPARE(saves.size(), savesBefore);
    }

    void ownerDestroyedWhileListRuns()
    {
        // A callback that destroys its own owner and another listener, one
        // that ends its own handle and registers a new callback: the walk
        // goes on, the destroyed listener's callback is skipped, the new one
        // runs from the next commit on.
        auto &commits = DB::internal::Gadget::callbacks_after_commit;
        const std::size_t before = commits.size();
        QStringList heard;
        // a and b live on the heap because a's callback deletes both; c and e live on the stack.
        auto *a = new Listener;
        auto *b = new Listener;
        Listener c;
        Listener e;
        // a deletes b before b's turn comes, so b's callback is skipped in that walk.
        Gadget::add_callback_after_commit(a, [&heard, a, b](const Gadget::CommitCallbackInfo &) {
            heard << "a";
            delete b;
            delete a;
        });
        Gadget::add_callback_after_commit(b, [&heard, b](const Gadget::CommitCallbackInfo &) {
            heard << "b";
            b->heard << "b";
        });
        // c's callback replaces its own handle. Its own registration ends, and the new callback d
        // does not run during the walk that registered it.
        c.handle = Gadget::register_callback_after_commit([&heard, &c](const Gadget::CommitCallbackInfo &) {
            heard << "c";
            c.handle = Gadget::register_callback_after_commit([&heard](const Gadget::CommitCallbackInfo &) {
                heard << "d";
            });
        });
        Gadget::add_callback_after_commit(&e, [&heard](const Gadget::CommitCallbackInfo &) { heard << "e"; });

        storedGadget("a");
        QCOMPARE(heard, QStringList({"a", "c", "e"}));
        storedGadget("b");
        // On the second commit a, b and c are gone; d, registered last, runs after e.
        QCOMPARE(heard, QStringList({"a", "c", "e", "e", "d"}));
        // Exactly e and d remain registered from this test.
        QCOMPARE(commits.size(), before + 2);
    }

private:
    std::unique_ptr<TestDatabase> m_db;
};

QTEST_GUILESS_MAIN(TestEntityKinds)
#include "tst_entitykinds.moc"
