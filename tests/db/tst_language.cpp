// The entity pattern on the Language table: object and columns, JSON forms,
// finders, save and remove with their callbacks and commit records, the query
// builder and its cursor.

#include "db/core/connection.h"
#include "db/core/errors.h"
#include "db/core/transaction.h"
#include "db/models/language.h"
#include "tests/support/testdb.h"

#include "capture.h"
#include "tablehelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <functional>

using DB::Language;
using DB::LanguageQueryBuilder;
using Field = DB::Language::Field;
using tables::errorOf;
using tables::json;

namespace {

// Every callback of the Language lists, in the order they ran.
QStringList g_events;

// Runs once, from initTestCase, so each hook gets one recorder; init only clears g_events. Save
// hooks log "name:id", remove hooks log "name:id:HARD|SOFT:t|-", with t when the time is valid,
// and commit hooks log "name:id:" plus the created, updated and removed flags, seen in the
// expectations as c, u, r, cu or cr.
void registerRecorders()
{
    const auto save = [](const char *name) {
        // The id is read when the hook runs, so before_save on a new object logs 0 and
        // after_create logs the key the insert produced.
        return [name](const Language &l) { g_events << QString("%1:%2").arg(name).arg(l.getId()); };
    };
    const auto remove = [](const char *name) {
        return [name](const Language &l, DB::RemoveMode mode, QDateTime when) {
            g_events << QString("%1:%2:%3:%4")
                            .arg(name)
                            .arg(l.getId())
                            .arg(mode == DB::RemoveMode::HARD ? "HARD" : "SOFT")
                            .arg(when.isValid() ? "t" : "-");
        };
    };
    const auto commit = [](const char *name) {
        return [name](const Language::CommitCallbackInfo &info) {
            g_events << QString("%1:%2:%3").arg(name).arg(info.Id).arg(tables::flags(info.created, info.updated, info.removed));
        };
    };
    Language::add_callback_before_save(save("before_save"));
    Language::add_callback_after_save(save("after_save"));
    Language::add_callback_before_create(save("before_create"));
    Language::add_callback_after_create(save("after_create"));
    Language::add_callback_before_update(save("before_update"));
    Language::add_callback_after_update(save("after_update"));
    Language::add_callback_before_remove(remove("before_remove"));
    Language::add_callback_after_remove(remove("after_remove"));
    Language::add_callback_before_commit(commit("before_commit"));
    Language::add_callback_after_commit(commit("after_commit"));
}

// Sets all three non-key columns but leaves Id at 0, so save() lets the database choose the key.
std::unique_ptr<Language> newLanguage(const QString &file, const QString &label, int order)
{
    auto l = Language::create();
    l->setFilename(file);
    l->setLabel(label);
    l->setOrder(order);
    return l;
}

// In the fresh database made by init, the keys come back as 1, 2, 3… in call order, which the
// tests count on when they use findByPk(1) and the like.
int insertRow(const QString &file, const QString &label, int order)
{
    auto l = newLanguage(file, label, order);
    l->save();
    return l->getId();
}

// Dirty bits are Id 1, Filename 2, Label 4 and Order 8; e.g. 14 is the three non-key columns, 11
// is Id, Filename and Order, and 15 is all four.
quint32 mask(const Language &l)
{
    return (l.dirtyId() ? 1u : 0u) | (l.dirtyFilename() ? 2u : 0u) | (l.dirtyLabel() ? 4u : 0u) | (l.dirtyOrder() ? 8u : 0u);
}

using Step = std::function<void(Language &)>;

} // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(std::function<void(DB::LanguageQueryBuilder &)>)
Q_DECLARE_METATYPE(std::vector<DB::OrderByField>)

class TestLanguage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerRecorders(); }
    // Each test gets a new database, so keys restart at 1 and no row from another test stays
    // behind.
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        g_events.clear();
    }
    void cleanup() { m_db.reset(); }

    void newObject()
    {
        Language l;
        QCOMPARE(l.getId(), 0);
        QVERIFY(l.getFilename().isNull());
        QVERIFY(!l.dirty());
        // Order is 0 while the text columns are null, so a new object has no column values of its
        // own.
        QCOMPARE(json(l.getPropertiesAsJson()), QString(R"([{"Filename":null,"Id":0,"Label":null,"Order":0}])"));
        QCOMPARE(json(l.getPkAsJson()), QString(R"([{"Id":0}])"));
        QCOMPARE(QString(l.metaObject()->className()), QString("DB::Language"));
    }

    void setters_data()
    {
        // loaded selects a stored row (en.qm, English, 3) read back by findByPk(1) rather than a
        // new object; mask and record give the dirty bits and the properties after the step.
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("error");
        QTest::addColumn<quint32>("mask");
        QTest::addColumn<QString>("record");

        const QString stored = R"([{"Filename":"en.qm","Id":1,"Label":"English","Order":3}])";
        // A new object takes a key and marks only Id dirty.
        QTest::newRow("key on a new object") << false << Step([](Language &l) { l.setId(5); }) << "" << 1u
                                             << R"([{"Filename":null,"Id":5,"Label":null,"Order":0}])";
        // A persisted object refuses any key setter, even one with the value it already has, and
        // stays clean.
        QTest::newRow("key on a loaded object, same value")
            << true << Step([](Language &l) { l.setId(1); })
            << "Tried to modifiy the field 'Id' 'in a primary key from DB::Language' for an existing object in the database"
            << 0u << stored;
        // On a loaded object an equal value is no change: the mask stays 0.
        QTest::newRow("equal text on a loaded object") << true << Step([](Language &l) { l.setLabel("English"); }) << ""
                                                       << 0u << stored;
        QTest::newRow("other text on a loaded object")
            << true << Step([](Language &l) { l.setLabel("Inglés"); }) << "" << 4u
            << R"([{"Filename":"en.qm","Id":1,"Label":"Inglés","Order":3}])";
        // A refused null leaves both the value and the mask as they were.
        QTest::newRow("null on a NOT NULL text")
            << true << Step([](Language &l) { l.setLabel(QString()); })
            << "Tried to set NULL in the field 'Label' from 'DB::Language' in a NOT NULL field" << 0u << stored;
        QTest::newRow("empty text is no null") << true << Step([](Language &l) { l.setLabel(""); }) << "" << 4u
                                               << R"([{"Filename":"en.qm","Id":1,"Label":"","Order":3}])";
        QTest::newRow("text on a new object") << false << Step([](Language &l) { l.setLabel("English"); }) << ""
                                              << 4u << R"([{"Filename":null,"Id":0,"Label":"English","Order":0}])";
        QTest::newRow("equal number on a loaded object") << true << Step([](Language &l) { l.setOrder(3); }) << ""
                                                         << 0u << stored;
        // On a new object an equal value still marks the column dirty, unlike the loaded case
        // above.
        QTest::newRow("equal number on a new object") << false << Step([](Language &l) { l.setOrder(0); }) << "" << 8u
                                                      << R"([{"Filename":null,"Id":0,"Label":null,"Order":0}])";
        // JSON numbers are truncated toward zero: 2.9 becomes 2 and -2.9 becomes -2.
        QTest::newRow("number from JSON truncates") << false << Step([](Language &l) { l.setOrderFromJson(2.9); })
                                                    << "" << 8u << R"([{"Filename":null,"Id":0,"Label":null,"Order":2}])";
        QTest::newRow("negative number from JSON truncates toward zero")
            << false << Step([](Language &l) { l.setOrderFromJson(-2.9); }) << "" << 8u
            << R"([{"Filename":null,"Id":0,"Label":null,"Order":-2}])";
        QTest::newRow("text where a number is due")
            << false << Step([](Language &l) { l.setOrderFromJson(QJsonValue("2")); })
            << "could not decode value as numeric" << 0u << R"([{"Filename":null,"Id":0,"Label":null,"Order":0}])";
        // 4294967296 is 2^32, outside int, so the value is refused and Order stays 0.
        QTest::newRow("number beyond int") << false << Step([](Language &l) { l.setOrderFromJson(4294967296.0); })
                                           << "could not decode value as numeric" << 0u
                                           << R"([{"Filename":null,"Id":0,"Label":null,"Order":0}])";
        // NOT NULL is enforced at the setter even before the first save.
        QTest::newRow("JSON null on a NOT NULL text of a new object")
            << false << Step([](Language &l) { l.setFilenameFromJson(QJsonValue::Null); })
            << "Tried to set NULL in the field 'Filename' from 'DB::Language' in a NOT NULL field" << 0u
            << R"([{"Filename":null,"Id":0,"Label":null,"Order":0}])";
        QTest::newRow("number where a text is due")
            << false << Step([](Language &l) { l.setLabelFromJson(5); }) << "could not decode value as string" << 0u
            << R"([{"Filename":null,"Id":0,"Label":null,"Order":0}])";
        // On a loaded object the record's Id is passed over and the unknown key Other is ignored,
        // so only Label changes (mask 4).
        QTest::newRow("record on a loaded object skips the key")
            << true << Step([](Language &l) { l.setPropertiesFromJson({{"Id", 7}, {"Label", "Deutsch"}, {"Other", 1}}); })
            << "" << 4u << R"([{"Filename":"en.qm","Id":1,"Label":"Deutsch","Order":3}])";
        // On a new object the key is taken too: mask 1|4 = 5.
        QTest::newRow("record on a new object sets the key")
            << false << Step([](Language &l) { l.setPropertiesFromJson({{"Id", 7}, {"Label", "Deutsch"}}); }) << ""
            << 5u << R"([{"Filename":null,"Id":7,"Label":"Deutsch","Order":0}])";
        QTest::newRow("record stops at the first failing column")
            << false
            << Step([](Language &l) {
                   // Filename is applied (mask 2), Label throws, and Order, after it, keeps its 0.
                   l.setPropertiesFromJson({{"Filename", "de.qm"}, {"Label", QJsonValue::Null}, {"Order", 4}});
               })
            << "Tried to set NULL in the field 'Label' from 'DB::Language' in a NOT NULL field" << 2u
            << R"([{"Filename":"de.qm","Id":0,"Label":null,"Order":0}])";
        // The flags can be set and cleared by hand without touching values: Order is set and then
        // cleared, leaving Label alone (4).
        QTest::newRow("dirty flag by hand") << true << Step([](Language &l) {
            l.dirtyOrder(true);
            l.dirtyLabel(true);
            l.dirtyOrder(false);
        }) << "" << 4u << stored;
    }

    void setters()
    {
        QFETCH(bool, loaded);
        QFETCH(Step, step);
        QFETCH(QString, error);
        QFETCH(quint32, mask);
        QFETCH(QString, record);

        std::unique_ptr<Language> l;
        if (loaded) {
            insertRow("en.qm", "English", 3);
            l = Language::findByPk(1);
            QVERIFY(l);
        } else {
            l = Language::create();
        }
        // errorOf gives the message of what the step threw, or an empty string, which the rows
        // with no error expect.
        QCOMPARE(errorOf([&] { step(*l); }), error);
        // Qualified because the fetched local mask hides the function.
        QCOMPARE(::mask(*l), mask);
        QCOMPARE(json(l->getPropertiesAsJson()), record);
    }

    // A copy, a clone and a clone made through the DB::Object base each take the dirty bits and
    // values but not the QObject object name, and each stays persisted.
    void copyAndClone()
    {
        insertRow("en.qm", "English", 3);
        auto loaded = Language::findByPk(1);
        loaded->setLabel("Inglés");
        loaded->setObjectName("named");

        Language copy(*loaded);
        auto clone = loaded->clone();
        // Cloning through the base reference still yields a Language, which the static_cast below
        // relies on.
        std::unique_ptr<DB::Object> base = static_cast<const DB::Object &>(*loaded).clone();
        for (const Language *c : std::initializer_list<const Language *>{&copy, clone.get(), static_cast<const Language *>(base.get())}) {
            QCOMPARE(mask(*c), 4u);
            QCOMPARE(c->getLabel(), QString("Inglés"));
            QVERIFY(c->objectName().isEmpty());
            // Persisted: the key setter refuses, and saving updates the row.
            QVERIFY(!errorOf([&] { const_cast<Language *>(c)->setId(9); }).isEmpty());
        }
        Language assigned;
        // Assignment makes the target persisted too, so its save updates row 1 rather than
        // inserting a new row.
        assigned = *loaded;
        QCOMPARE(mask(assigned), 4u);
        assigned.save();
        QCOMPARE(Language::findByPk(1)->getLabel(), QString("Inglés"));
    }

    void lifeCycleLines()
    {
        insertRow("en.qm", "English", 3);
        MessageCapture capture;
        // Enables the life-cycle category so each construction and destruction of a Language logs
        // one line.
        DebugCategories categories({"DB::Object::life_cycle"});
        {
            auto created = Language::create();
            auto loaded = Language::findByPk(1);
            // The three objects die at the brace that follows, which gives the three destructor
            // lines before the getAll line.
            auto clone = loaded->clone();
        }
        // The callback takes the unique_ptr by value, so each row is destroyed as the callback
        // returns.
        Language::getAll([](std::unique_ptr<Language>) {});
        // next() returns a temporary that dies at the end of this statement, giving the last
        // destructor line.
        LanguageQueryBuilder().exec().next();
        const QStringList lines = capture.texts();
        const QStringList expected = {
            "[DB::Object::LifeCycle Language::create()] DB::Language(",
            "[DB::Object::LifeCycle Language::findByPk()] DB::Language(",
            "[DB::Object::LifeCycle Language::clone()] DB::Language(",
            "[DB::Object::LifeCycle Language::~Language] DB::Language(",
            "[DB::Object::LifeCycle Language::~Language] DB::Language(",
            "[DB::Object::LifeCycle Language::~Language] DB::Language(",
            "[DB::Object::LifeCycle Language::getAll()] DB::Language(",
            "[DB::Object::LifeCycle Language::~Language] DB::Language(",
            "[DB::Object::LifeCycle Language::QueryBuilder<Language>::next()] DB::Language(",
            "[DB::Object::LifeCycle Language::~Language] DB::Language(",
        };
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i].startsWith(expected[i]), qPrintable(lines[i]));
        // The line from findByPk ends with the key of the row it read.
        QVERIFY(lines[1].endsWith(") Pk: Id = 1"));
    }

    void findByPkForms()
    {
        insertRow("en.qm", "English", 3);
        QVERIFY(Language::findByPk(1));
        QVERIFY(Language::findByPk(DB::LanguagePk{1}));
        // A fractional key in JSON is truncated like setOrderFromJson, so 1.7 finds row 1.
        QVERIFY(Language::findByPk(QJsonObject{{"Id", 1.7}}));
        {
            MessageCapture capture;
            // A key with no row gives null and logs nothing.
            QVERIFY(!Language::findByPk(2));
            QVERIFY(capture.lines.empty());
        }
        QCOMPARE(errorOf([] { Language::findByPk(QJsonObject{{"Id", "1"}}); }),
                 QString("could not decode value as numeric"));
        QCOMPARE(errorOf([] { Language::findByPk(QJsonObject{}); }), QString("unknown entry 'Id' in object"));
        auto l = Language::findByPk(1);
        QCOMPARE(l->getPk(), DB::LanguagePk{1});
        QCOMPARE(static_cast<DB::LanguagePk>(*l), DB::LanguagePk{1});
        QCOMPARE(json(l->getPkAsJson()), QString(R"([{"Id":1}])"));
    }

    // Rows 1–3 have Order 3, 5 and 4.
    void lookups()
    {
        insertRow("en.qm", "English", 3);
        insertRow("pt.qm", "Português", 5);
        insertRow("de.qm", "Deutsch", 4);
        QCOMPARE(Language::getRecordViaIndexOrder(5)->getLabel(), QString("Português"));
        QVERIFY(!Language::getRecordViaIndexOrder(6));
        // findNextByPk gives the row with the next greater key: 1 leads to 2, 2 to 3, and 3 to
        // none.
        QCOMPARE(Language::findNextByPk(1)->getId(), 2);
        QCOMPARE(Language::findNextByPk(DB::LanguagePk{2})->getId(), 3);
        QVERIFY(!Language::findNextByPk(3));
        QVERIFY(Language::findNext());
        QCOMPARE(Language::getRecordsCount(), 3LL);
        QCOMPARE(Language::getMinimumPk(), DB::LanguagePk{1});
        QCOMPARE(Language::getMaximumPk(), DB::LanguagePk{3});
    }

    // With no rows, count is 0 and the next-row lookups give null, but the key extremes throw, as
    // the expected messages show.
    void emptyTable()
    {
        QCOMPARE(Language::getRecordsCount(), 0LL);
        QVERIFY(!Language::findNext());
        QVERIFY(!Language::findNextByPk(0));
        QCOMPARE(errorOf([] { Language::getMinimumPk(); }),
                 QString("[DB::Language::getMinimumPk] first (, , )"));
        QCOMPARE(errorOf([] { Language::getMaximumPk(); }),
                 QString("[DB::Language::getMaximumPk] first (, , )"));
    }

    void getAllOrdering_data()
    {
        // The second member of OrderByField picks the direction: 0 is ascending, and 1 and 7 sort
        // descending in these rows.
        QTest::addColumn<std::vector<DB::OrderByField>>("order");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("error");

        QTest::newRow("no ordering, database order") << std::vector<DB::OrderByField>{} << -1 << 0 << "1 2 3 4 5" << "";
        // With the rows added in getAllOrdering, Order is 9 for id 5, 2 for ids 1 and 3, 1 for id
        // 4 and 0 for id 2; ids 1 and 3 tie on Order 2.
        QTest::newRow("Order descending") << std::vector<DB::OrderByField>{{"Order", 1}} << -1 << 0 << "5 3 1 4 2"
                                          << "";
        // The labels are a (4), b (1), c (3), d (5) and e (2); they are distinct, so the Id
        // direction never comes into play.
        QTest::newRow("Label ascending, then Id descending")
            << std::vector<DB::OrderByField>{{"Label", 0}, {"Id", 7}} << -1 << 0 << "4 1 3 5 2" << "";
        // A limit of -1 means no limit, and the offset is dropped with it; applied, offset 5 would
        // skip all five rows.
        QTest::newRow("limit -1 ignores the offset") << std::vector<DB::OrderByField>{} << -1 << 5 << "1 2 3 4 5" << "";
        QTest::newRow("limit 2 offset 1") << std::vector<DB::OrderByField>{} << 2 << 1 << "2 3" << "";
        QTest::newRow("limit 0") << std::vector<DB::OrderByField>{} << 0 << 0 << "" << "";
        // One unknown name refuses the whole call, even after a valid one.
        QTest::newRow("a name that is no column") << std::vector<DB::OrderByField>{{"Id", 0}, {"Name", 0}} << -1 << 0
                                                  << "" << "[DB::Language::getAll] Invalid Order By Field";
        // Names are matched exactly, with case, and only bare column names pass.
        QTest::newRow("a column name in other letter case") << std::vector<DB::OrderByField>{{"order", 0}} << -1 << 0
                                                            << "" << "[DB::Language::getAll] Invalid Order By Field";
        QTest::newRow("a qualified name") << std::vector<DB::OrderByField>{{"`Language`.`Id`", 0}} << -1 << 0 << ""
                                          << "[DB::Language::getAll] Invalid Order By Field";
    }

    void getAllOrdering()
    {
        QFETCH(std::vector<DB::OrderByField>, order);
        QFETCH(int, limit);
        QFETCH(int, offset);
        QFETCH(QString, result);
        QFETCH(QString, error);

        // Ids 1–5 with Labels b e c a d and Orders 2 0 2 1 9.
        insertRow("a.qm", "b", 2);
        insertRow("b.qm", "e", 0);
        insertRow("c.qm", "c", 2);
        insertRow("d.qm", "a", 1);
        insertRow("e.qm", "d", 9);

        QStringList viaCallback;
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        const QString thrown = errorOf([&] {
            Language::getAll([&](std::unique_ptr<Language> l) { viaCallback << QString::number(l->getId()); }, order,
                             limit, offset);
        });
        QCOMPARE(thrown, error);
        if (!error.isEmpty()) {
            // Refused before any statement.
            QVERIFY(capture.starting("[DB::Language::getAll] SQL:").isEmpty());
            QCOMPARE(capture.starting("[DB::Language::getAll] Invalid Order By Field:").size(), 1);
            return;
        }
        QCOMPARE(viaCallback.join(' '), result);

        QStringList viaCursor;
        DB::QueryResult<Language> rows = Language::getAll(order, limit, offset);
        while (auto l = rows.next())
            viaCursor << QString::number(l->getId());
        // A drained cursor keeps giving null.
        QVERIFY(!rows.next());
        QCOMPARE(viaCursor.join(' '), result);
    }

    void getAllStatement()
    {
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        // The ORDER BY uses bare quoted names with 1 shown as DESC and 0 as ASC, and LIMIT comes
        // before OFFSET.
        Language::getAll([](std::unique_ptr<Language>) {}, {{"Order", 1}, {"Id", 0}}, 4, 2);
        QCOMPARE(capture.starting("[DB::Language::getAll] SQL:"),
                 QStringList{"[DB::Language::getAll] SQL: SELECT `Language`.`Id`, `Language`.`Filename`, "
                             "`Language`.`Label`, `Language`.`Order` FROM `Language` WHERE 1=1 ORDER BY `Order` "
                             "DESC, `Id` ASC LIMIT 4 OFFSET 2"});
    }

    void createPath()
    {
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        // With Id still 0, the INSERT leaves Id out and the object takes the generated key 1.
        auto l = newLanguage("en.qm", "English", 3);
        l->save();
        QCOMPARE(l->getId(), 1);
        QVERIFY(!l->dirty());
        auto withId = newLanguage("pt.qm", "Português", 5);
        // A key set by the caller is written into the INSERT and kept.
        withId->setId(40);
        withId->save();
        QCOMPARE(withId->getId(), 40);
        QVERIFY(Language::findByPk(40));
        QCOMPARE(capture.starting("[DB::Language::save] SQL:"),
                 QStringList({"[DB::Language::save] SQL: INSERT INTO `Language` (`Filename`, `Label`, `Order`) VALUES "
                              "('en.qm', 'English', 3)",
                              "[DB::Language::save] SQL: INSERT INTO `Language` (`Id`, `Filename`, `Label`, `Order`) "
                              "VALUES (40, 'pt.qm', 'Português', 5)"}));
        // Each save outside a transaction commits on its own, so the commit hooks of one row
        // follow its save hooks before the next row starts.
        QCOMPARE(g_events, QStringList({"before_save:0", "before_create:0", "after_create:1", "after_save:1",
                                        "before_commit:1:c", "after_commit:1:c", "before_save:40",
                                        "before_create:40", "after_create:40", "after_save:40",
                                        "before_commit:40:c", "after_commit:40:c"}));
    }

    void createWithoutRequiredColumn_data()
    {
        // column is the one the error reports, mask the dirty bits after the failure and id the
        // key the hooks log.
        QTest::addColumn<Step>("fill");
        QTest::addColumn<QString>("column");
        QTest::addColumn<quint32>("mask");
        QTest::addColumn<int>("id");
        // With nothing set, Filename is the column reported.
        QTest::newRow("nothing set") << Step([](Language &) {}) << "Filename" << 0u << 0;
        QTest::newRow("Order missing") << Step([](Language &l) {
            l.setFilename("en.qm");
            l.setLabel("English");
        }) << "Order" << 6u << 0;
        // Mask 1|2|8 = 11: Id, Filename and Order are set and Label is not.
        QTest::newRow("Label missing, Id set") << Step([](Language &l) {
            l.setId(3);
            l.setFilename("en.qm");
            l.setOrder(1);
        }) << "Label" << 11u << 3;
    }

    void createWithoutRequiredColumn()
    {
        QFETCH(Step, fill);
        QFETCH(QString, column);
        QFETCH(quint32, mask);
        QFETCH(int, id);

        auto l = Language::create();
        fill(*l);
        MessageCapture capture;
        try {
            l->save();
            QFAIL("saved");
        } catch (const DB::NotNullValidationError &e) {
            // what() carries the table name; the column is in e.column.
            QCOMPARE(QString(e.what()), QString("The field 'Language' can not be null"));
            QCOMPARE(QString::fromStdString(e.column), column);
            QCOMPARE(e.code, DB::ValidationError::NOT_NULL);
        }
        // Exactly one log line, naming the missing column.
        QCOMPARE(capture.texts(), QStringList{"[DB::Language::save] Missing field value for " + column});
        QCOMPARE(::mask(*l), mask);
        // The check runs after before_save and before_create, so those two hooks have run when it
        // refuses; nothing is written or committed.
        QCOMPARE(g_events, QStringList({QString("before_save:%1").arg(id), QString("before_create:%1").arg(id)}));
        QCOMPARE(Language::getRecordsCount(), 0LL);
        // Still new: the key setter works.
        l->setId(8);
        QCOMPARE(l->getId(), 8);
    }

    void updatePath()
    {
        insertRow("en.qm", "English", 3);
        g_events.clear();
        auto l = Language::findByPk(1);
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt", "DB::Transaction"});

        // With no dirty column, save runs only the two before hooks: no statement, no transaction
        // and no after or commit hooks.
        l->save(); // nothing assigned
        QCOMPARE(g_events, QStringList({"before_save:1", "before_update:1"}));
        QVERIFY(capture.lines.empty());

        g_events.clear();
        l->setLabel("Inglés");
        l->setOrder(7);
        l->save();
        QVERIFY(!l->dirty());
        // The UPDATE writes only the two dirty columns and picks the row by Id.
        QCOMPARE(capture.starting("[DB::Language::save] SQL:"),
                 QStringList{"[DB::Language::save] SQL: UPDATE `Language` SET `Label` = 'Inglés' , `Order` = 7 WHERE "
                             "`Id` = 1"});
        QVERIFY(capture.has("[DB::Transaction] Begin db_Language_save_update"));
        QCOMPARE(g_events, QStringList({"before_save:1", "before_update:1", "after_update:1", "after_save:1",
                                        "before_commit:1:u", "after_commit:1:u"}));
        auto again = Language::findByPk(1);
        QCOMPARE(again->getLabel(), QString("Inglés"));
        QCOMPARE(again->getOrder(), 7);
    }

    void removePath()
    {
        insertRow("en.qm", "English", 3);
        g_events.clear();
        auto l = Language::findByPk(1);
        MessageCapture capture;
        DebugCategories categories({"DB::Transaction"});
        // remove() with no mode logs HARD and a valid time, and the row is deleted inside its own
        // transaction.
        l->remove();
        QVERIFY(!Language::findByPk(1));
        QVERIFY(capture.has("[DB::Transaction] Begin db_Language_remove_hard"));
        QCOMPARE(g_events, QStringList({"before_remove:1:HARD:t", "after_remove:1:HARD:t", "before_commit:1:r",
                                        "after_commit:1:r"}));
        // A removed object stays persisted; saving it runs the update path.
        g_events.clear();
        // The update path runs its hooks, but row 1 does not come back.
        l->setLabel("gone");
        l->save();
        QCOMPARE(g_events.mid(0, 4), QStringList({"before_save:1", "before_update:1", "after_update:1", "after_save:1"}));
        QVERIFY(!Language::findByPk(1));
        // Removing it again deletes nothing and announces again.
        g_events.clear();
        // Removing again deletes nothing, yet the four hooks run once more.
        l->remove(DB::RemoveMode::HARD);
        QCOMPARE(g_events.size(), 4);
    }

    void removeRefused_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("error");
        // A new object is refused before the mode is looked at, so even the unknown mode 5 gets
        // the not-persisted message.
        QTest::newRow("new object") << false << 1 << "DB::Object have not been persisted so it can not be deleted";
        QTest::newRow("new object, unknown mode")
            << false << 5 << "DB::Object have not been persisted so it can not be deleted";
        // On a persisted object 0 (SOFT) and 2 are refused; 1 is the mode that removes.
        QTest::newRow("SOFT") << true << 0 << "DB::RemoveMode::SOFT not supported in this model";
        QTest::newRow("unknown mode") << true << 2 << "Unknown DB::RemoveMode";
    }

    void removeRefused()
    {
        QFETCH(bool, loaded);
        QFETCH(int, mode);
        QFETCH(QString, error);
        insertRow("en.qm", "English", 3);
        g_events.clear();
        auto l = loaded ? Language::findByPk(1) : newLanguage("x", "y", 1);
        // A refused remove runs no hook, keeps the row and leaves no transaction open.
        QCOMPARE(errorOf([&] { l->remove(static_cast<DB::RemoveMode>(mode)); }), error);
        QCOMPARE(Language::getRecordsCount(), 1LL);
        QVERIFY(g_events.isEmpty());
        QCOMPARE(DB::transactionStackDepth(), 0);
    }

    void commitRecordsMerge_data()
    {
        QTest::addColumn<Step>("work");
        QTest::addColumn<QStringList>("announced");
        // Inside one transaction the records of one id merge: create and update give cu, create
        // and remove give cr.
        QTest::newRow("create then update") << Step([](Language &l) {
            l.save();
            l.setLabel("other");
            l.save();
        }) << QStringList{"before_commit:1:cu", "after_commit:1:cu"};
        QTest::newRow("create then remove") << Step([](Language &l) {
            l.save();
            l.remove();
        }) << QStringList{"before_commit:1:cr", "after_commit:1:cr"};
        // Two ids keep two records, and all before_commit lines come before any after_commit line.
        QTest::newRow("two rows") << Step([](Language &l) {
            l.save();
            auto other = newLanguage("b", "c", 2);
            other->save();
        }) << QStringList{"before_commit:1:c", "before_commit:2:c", "after_commit:1:c", "after_commit:2:c"};
    }

    void commitRecordsMerge()
    {
        QFETCH(Step, work);
        QFETCH(QStringList, announced);
        auto l = newLanguage("en.qm", "English", 3);
        {
            DB::Transaction outer("outer");
            work(*l);
            // No commit hook has run while the outer transaction is open; they run only at
            // outer.commit().
            g_events = g_events.filter("_commit");
            QVERIFY(g_events.isEmpty());
            outer.commit();
        }
        QCOMPARE(g_events.filter("_commit"), announced);
    }

    void commitRecordOrder()
    {
        using Info = DB::internal::Language::ObjectCommitInfo;
        // The arguments are id, created, updated and removed.
        Info a(-1, true, false, false);
        Info b(2, false, true, false);
        Info c(2, false, false, true);
        // Records order and compare by id alone, so the two id-2 records are equal whatever their
        // flags.
        QVERIFY(a < b);
        QVERIFY(!(b < a));
        QVERIFY(!(b < c) && !(c < b));
        QVERIFY(b == c);
        QVERIFY(!(a == b));
        // Merging equal records ORs the flags, so updated and removed are both set and created
        // stays false.
        b |= c;
        QVERIFY(!b.created && b.updated && b.removed);
        // Records with different ids do not merge.
        a |= c; // not equal: unchanged
        QVERIFY(a.created && !a.updated && !a.removed);
    }

    void rollbackRestoresFlagsAndMasks()
    {
        insertRow("en.qm", "English", 3);
        g_events.clear();
        auto created = newLanguage("pt.qm", "Português", 5);
        auto loaded = Language::findByPk(1);
        loaded->setLabel("Inglés");
        {
            DB::Transaction outer("outer");
            created->save();
            loaded->save();
            QVERIFY(!created->dirty() && !loaded->dirty());
            created->setOrder(6);
            created->save();
        }
        QVERIFY(g_events.filter("_commit").isEmpty());
        // The new one is new again with the bits it had before its first save;
        // the loaded one is dirty again; values stay as they are.
        QCOMPARE(mask(*created), 14u);
        // The key setter works again, so the object no longer counts as persisted.
        QVERIFY(!errorOf([&] { created->setId(2); }).contains("modifiy"));
        QCOMPARE(mask(*loaded), 4u);
        QCOMPARE(loaded->getLabel(), QString("Inglés"));
        QCOMPARE(Language::getRecordsCount(), 1LL);
        QCOMPARE(Language::findByPk(1)->getLabel(), QString("English"));
        // Saving again writes the same columns.
        created->save();
        loaded->save();
        QCOMPARE(Language::findByPk(2)->getOrder(), 6);
        QCOMPARE(Language::findByPk(1)->getLabel(), QString("Inglés"));
    }

    void failedStatementRollsBack()
    {
        insertRow("en.qm", "English", 3);
        auto dup = newLanguage("x", "y", 1);
        dup->setId(1);
        g_events.clear();
        // An insert with a key that is already taken fails at exec.
        QVERIFY(errorOf([&] { dup->save(); }).startsWith("[DB::Language::save] exec"));
        // All four bits are back, the transaction stack is empty, and only the before hooks ran.
        QCOMPARE(mask(*dup), 15u);
        QCOMPARE(DB::transactionStackDepth(), 0);
        QCOMPARE(g_events, QStringList({"before_save:1", "before_create:1"}));
    }

    void destroyedObjectLeavesNoTrace()
    {
        auto kept = newLanguage("en.qm", "English", 3);
        DB::Transaction outer("outer");
        kept->save();
        Language *gone = newLanguage("pt.qm", "Português", 5).release();
        gone->save();
        // Rollback records are kept per object; deleting a saved object drops its record, so the
        // rollback at the end of scope touches only the live object.
        auto &records = outer.context().rollbackRecords;
        QCOMPARE(records.size(), size_t(2));
        delete gone;
        QCOMPARE(records.size(), size_t(1));
        QVERIFY(records.count(kept.get()) == 1);
        // outer rolls back here: only the kept object is restored.
    }

    // A save under nested transactions records the object at both levels, and its deletion clears
    // both.
    void destroyedObjectInNestedLevels()
    {
        DB::Transaction outer("outer");
        DB::Transaction inner("inner");
        Language *gone = newLanguage("pt.qm", "Português", 5).release();
        gone->save();
        QCOMPARE(outer.context().rollbackRecords.size(), size_t(1));
        QCOMPARE(inner.context().rollbackRecords.size(), size_t(1));
        delete gone;
        QVERIFY(outer.context().rollbackRecords.empty());
        QVERIFY(inner.context().rollbackRecords.empty());
    }

    // An INSERT OR IGNORE that the database ignores must never take the id of
    // another row.
    void ignoredInsertTakesNoOtherKey()
    {
        // The unique index on Label is added with the manager closed, then the database is opened
        // again.
        m_db->closeManager();
        QVERIFY(TestDatabase::execFile(m_db->path(), "CREATE UNIQUE INDEX `LabelOnce` ON `Language` (`Label`);"));
        QVERIFY(m_db->openManager());
        insertRow("en.qm", "English", 3);
        insertRow("pt.qm", "Português", 5);
        g_events.clear();

        auto dup = newLanguage("other.qm", "English", 4);
        // The ignored insert throws, the object keeps Id 0 and mask 14, only the before hooks ran,
        // no row is added and no transaction stays open.
        QCOMPARE(errorOf([&] { dup->save(DB::SaveType::INSERT_OR_IGNORE); }),
                 QString("Could not create record 'DB::Language' in the database"));
        QCOMPARE(dup->getId(), 0);
        QCOMPARE(mask(*dup), 14u);
        QCOMPARE(g_events, QStringList({"before_save:0", "before_create:0"}));
        QCOMPARE(Language::getRecordsCount(), 2LL);
        QCOMPARE(DB::transactionStackDepth(), 0);

        // Not ignored: saved as usual.
        auto fresh = newLanguage("de.qm", "Deutsch", 4);
        fresh->save(DB::SaveType::INSERT_OR_IGNORE);
        // An insert that goes through takes the next key, 3, as a plain save would.
        QCOMPARE(fresh->getId(), 3);
        // A caller-set key that is ignored keeps the stated behaviour.
        auto keyed = newLanguage("x.qm", "English", 9);
        keyed->setId(20);
        // Unlike the unkeyed case, this ignored insert does not throw: the save sits outside
        // errorOf, and Id stays 20 with no row behind it.
        keyed->save(DB::SaveType::INSERT_OR_IGNORE);
        QCOMPARE(keyed->getId(), 20);
        QVERIFY(!Language::findByPk(20));
    }

    void builderTexts_data()
    {
        using B = LanguageQueryBuilder;
        QTest::addColumn<std::function<void(B &)>>("build");
        QTest::addColumn<QString>("sql");
        const QString select =
            "SELECT `Language`.`Id`, `Language`.`Filename`, `Language`.`Label`, `Language`.`Order` FROM `Language`";
        QTest::newRow("default") << std::function<void(B &)>([](B &) {}) << select;
        // A quote in a text literal is doubled, so it's becomes 'it''s'.
        QTest::newRow("text literal") << std::function<void(B &)>([](B &b) { b.where_eq(false, Field::Filename, "it's"); })
                                      << select + " WHERE `Language`.`Filename` = 'it''s'";
        QTest::newRow("negated") << std::function<void(B &)>([](B &b) { b.where_eq(true, Field::Filename, "it's"); })
                                 << select + " WHERE `Language`.`Filename` != 'it''s'";
        QTest::newRow("two conditions") << std::function<void(B &)>([](B &b) {
            // Conditions are joined with a lowercase and, in the order they were added.
            b.where_greater_eq(Field::Order, 2).where_eq(true, Field::Id, 5);
        }) << select + " WHERE `Language`.`Order` >= 2 and `Language`.`Id` != 5";
        QTest::newRow("comparisons") << std::function<void(B &)>([](B &b) {
            // The static forms act on the builder's state and give the same text as the member
            // calls.
            B::where_greater_than(b.state(), Field::Order, 1);
            B::where_less_eq(b.state(), Field::Order, 8);
            B::where_less_than(b.state(), Field::Id, 9);
        }) << select + " WHERE `Language`.`Order` > 1 and `Language`.`Order` <= 8 and `Language`.`Id` < 9";
        QTest::newRow("in") << std::function<void(B &)>([](B &b) {
            b.where_in(false, Field::Id, {1, 2, 3});
        }) << select + " WHERE `Language`.`Id` IN (1, 2, 3)";
        // An empty list still renders as IN () or NOT IN (); builderRuns shows these match nothing
        // and everything.
        QTest::newRow("empty in") << std::function<void(B &)>([](B &b) { b.where_in(false, Field::Id, {}); })
                                  << select + " WHERE `Language`.`Id` IN ()";
        QTest::newRow("empty not in") << std::function<void(B &)>([](B &b) { b.where_in(true, Field::Id, {}); })
                                      << select + " WHERE `Language`.`Id` NOT IN ()";
        QTest::newRow("is null") << std::function<void(B &)>([](B &b) {
            b.where_is_null(false, Field::Label).where_is_null(true, Field::Filename);
        }) << select + " WHERE `Language`.`Label` IS NULL and `Language`.`Filename` IS NOT NULL";
        // Raw text goes in verbatim, with no table qualifier.
        QTest::newRow("raw") << std::function<void(B &)>([](B &b) { b.where_raw("`Order` % 2 = 1"); })
                             << select + " WHERE `Order` % 2 = 1";
        QTest::newRow("order") << std::function<void(B &)>([](B &b) {
            b.order(Field::Order, DB::order::DESC).order(Field::Id, DB::order::ASC);
        }) << select + " ORDER BY `Language`.`Order` DESC, `Language`.`Id` ASC";
        QTest::newRow("direction word 5 is descending") << std::function<void(B &)>([](B &b) {
            // The direction value 5 renders as DESC.
            b.order(Field::Label, static_cast<DB::order>(5));
        }) << select + " ORDER BY `Language`.`Label` DESC";
        QTest::newRow("limit and offset") << std::function<void(B &)>([](B &b) { b.limit(10).offset(20); })
                                          << select + " LIMIT 10 OFFSET 20";
        // An offset with no limit is left out of the text.
        QTest::newRow("offset alone") << std::function<void(B &)>([](B &b) { b.offset(20); }) << select;
        QTest::newRow("limit alone") << std::function<void(B &)>([](B &b) { b.limit(3); }) << select + " LIMIT 3";
        QTest::newRow("a field that names no column") << std::function<void(B &)>([](B &b) {
            // Field values that name no column are dropped silently from both WHERE and ORDER BY.
            b.where_eq(false, static_cast<Field>(4), 1).order(static_cast<Field>(-1), DB::order::ASC);
        }) << select;
        QTest::newRow("everything") << std::function<void(B &)>([](B &b) {
            // flags(1) does not change the text.
            b.where_eq(false, Field::Label, "x").order(Field::Id, DB::order::ASC).limit(1).offset(2).flags(1);
        }) << select + " WHERE `Language`.`Label` = 'x' ORDER BY `Language`.`Id` ASC LIMIT 1 OFFSET 2";
    }

    void builderTexts()
    {
        QFETCH(std::function<void(LanguageQueryBuilder &)>, build);
        QFETCH(QString, sql);
        LanguageQueryBuilder builder;
        build(builder);
        // Rendering twice gives the same text, so to_sql leaves the state as it is.
        QCOMPARE(QString::fromStdString(builder.to_sql()), sql);
        // Rendering changes nothing.
        QCOMPARE(QString::fromStdString(builder.to_sql()), sql);
        // This form is the tail of the full text, from " FROM " on.
        QCOMPARE(QString::fromStdString(builder.to_from_where_order_sql()), sql.mid(sql.indexOf(" FROM ")));
    }

    void builderRefusedValue()
    {
        LanguageQueryBuilder builder;
        builder.where_eq(false, Field::Id, 1);
        // A value that cannot become the column's int throws, and the condition is not added.
        QCOMPARE(errorOf([&] { builder.where_eq(false, Field::Order, QDateTime::currentDateTimeUtc()); }),
                 QString("Invalid QVariant, can not convert to 'int'"));
        // One bad element in an IN list rejects the whole list, so only the Id condition remains.
        QCOMPARE(errorOf([&] { builder.where_in(false, Field::Order, {1, "x"}); }),
                 QString("Invalid QVariant, can not convert to 'int'"));
        QCOMPARE(builder.state().conditions, std::vector<std::string>{"`Language`.`Id` = 1"});
    }

    void builderFlags()
    {
        LanguageQueryBuilder builder;
        builder.flags(1);
        QCOMPARE(builder.state().flags.value(), 1u);
        // include_deleted sets or clears bit 1 of the flags that flags(1) set.
        builder.include_deleted(false);
        QCOMPARE(builder.state().flags.value(), 0u);
        builder.include_deleted(true);
        QCOMPARE(builder.state().flags.value(), 1u);
    }

    void builderCopyAndMove()
    {
        LanguageQueryBuilder a;
        a.where_eq(false, Field::Id, 1);
        // The copy is independent: its limit does not reach the original.
        LanguageQueryBuilder b(a);
        b.limit(2);
        QCOMPARE(QString::fromStdString(a.to_from_where_order_sql()), QString(" FROM `Language` WHERE `Language`.`Id` = 1"));
        QCOMPARE(QString::fromStdString(b.to_from_where_order_sql()),
                 QString(" FROM `Language` WHERE `Language`.`Id` = 1 LIMIT 2"));
        a = b;
        QCOMPARE(a.to_sql(), b.to_sql());
        LanguageQueryBuilder c(std::move(a));
        QCOMPARE(c.to_sql(), b.to_sql());
        // A moved-from builder throws on use instead of rendering.
        QCOMPARE(errorOf([&] { a.to_sql(); }), QString("DB::LanguageQueryBuilder used after it was moved from"));
    }

    void builderRuns()
    {
        // Ids 1 to 5 get Order 1, 2, 0, 1 and 2, so Order >= 1 matches four rows and Order = 1
        // matches ids 1 and 4.
        for (int i = 1; i <= 5; ++i)
            insertRow(QString("%1.qm").arg(i), QString("L%1").arg(i), i % 3);
        QCOMPARE(LanguageQueryBuilder().count(), 5);
        QCOMPARE(LanguageQueryBuilder().where_greater_eq(Field::Order, 1).count(), 4);
        QCOMPARE(LanguageQueryBuilder().where_in(false, Field::Id, {}).count(), 0);
        QCOMPARE(LanguageQueryBuilder().where_in(true, Field::Id, {}).count(), 5);
        // count with limit 0 finds no row to read and throws, as getMinimumPk does on an empty
        // table.
        QCOMPARE(errorOf([] { LanguageQueryBuilder().limit(0).count(); }),
                 QString("[DB::Language::QueryBuilder::count] first (, , )"));

        DB::PreparedQuery<Language> prepared =
            LanguageQueryBuilder().where_eq(false, Field::Order, 1).order(Field::Id, DB::order::DESC).prepare();
        // Each exec of one prepared query gives its own cursor, so the two can be read in turns
        // and each yields 4, then 1.
        DB::QueryResult<Language> first = prepared.exec();
        DB::QueryResult<Language> second = prepared.exec();
        QCOMPARE(first.next()->getId(), 4);
        QCOMPARE(second.next()->getId(), 4);
        QCOMPARE(first.next()->getId(), 1);
        QVERIFY(!first.next());
        QVERIFY(!first.next());
        QCOMPARE(second.next()->getId(), 1);
        auto row = LanguageQueryBuilder().where_eq(false, Field::Label, "L3").exec().next();
        QCOMPARE(row->getFilename(), QString("3.qm"));
        // Rows from a builder come back clean and persisted, so the key setter refuses.
        QVERIFY(!row->dirty());
        QVERIFY(!errorOf([&] { row->setId(1); }).isEmpty()); // persisted
        // A default-constructed result gives no rows.
        DB::QueryResult<Language> empty;
        QVERIFY(!empty.next());
    }

    // Statements are kept prepared on the connection; one still running is
    // never handed out twice, and a reopened connection prepares anew.
    void preparedStatementsReused()
    {
        insertRow("en.qm", "English", 3);
        insertRow("pt.qm", "Português", 5);
        QStringList pairs;
        Language::getAll([&](std::unique_ptr<Language> outer) {
            // The inner getAll runs while the outer statement is still stepping, so it needs its
            // own statement; all four pairs show neither disturbed the other.
            Language::getAll([&](std::unique_ptr<Language> inner) {
                pairs << QString("%1%2").arg(outer->getId()).arg(inner->getId());
            });
        });
        QCOMPARE(pairs.join(' '), QString("11 12 21 22"));
        QVERIFY(DB::Internal::g_connection.statements.size() > 0);
        // Closing the manager empties the statement cache, and the queries after reopening prepare
        // new statements.
        m_db->closeManager();
        QCOMPARE(DB::Internal::g_connection.statements.size(), size_t(0));
        QVERIFY(m_db->openManager());
        QCOMPARE(Language::findByPk(2)->getLabel(), QString("Português"));
        insertRow("de.qm", "Deutsch", 4);
        QCOMPARE(Language::getRecordsCount(), 3LL);
    }

    void nullKeyInARow()
    {
        m_db->closeManager();
        // A view shaped like the table whose key comes back NULL.
        QVERIFY(TestDatabase::execFile(m_db->path(), "CREATE TABLE Broken (Id INTEGER, Filename TEXT, Label TEXT, "
                                                     "`Order` INTEGER); INSERT INTO Broken VALUES (NULL, 'a', 'b', 1);"));
        QVERIFY(m_db->openManager());
        LanguageQueryBuilder builder;
        // The Broken table is aliased as Language so the builder's qualified column names still
        // resolve.
        builder.state().table = "`Broken` AS `Language`";
        MessageCapture capture;
        DB::QueryResult<Language> rows = builder.exec();
        // A row whose key is NULL makes next() throw and log one error line.
        QCOMPARE(errorOf([&] { rows.next(); }), QString("Internal error: found unknown concrete instance"));
        QCOMPARE(capture.texts(), QStringList{"[DB::Language::QueryResult] Error, found unknown concrete instance"});
    }

private:
    // Made in init and released in cleanup, so each test works on its own database file.
    std::unique_ptr<TestDatabase> m_db;
};

QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
