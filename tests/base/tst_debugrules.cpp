/*
 * Tests the debug-rule layer: parsing a rules text into global rules and named sections,
 * recognising section headers, reading the DEBUG_SQL switches from environment entries, and
 * deciding whether a category is enabled from rules, switches and the active label stack. Each
 * _data slot builds a table whose columns the slot of the same name fetches by name and in order,
 * then checks against DebugRules::parse, isSectionHeader, DebugSwitches::fromEnvironment or
 * evaluateDebugCategory. The last test runs the same evaluation through DebugEngine, with labels
 * added by scoped handles, so a section is seen to apply only while its label is alive.
 */
#include "base/debugrules.h"

#include <QtTest>

#include <cstring>

using RuleList = DebugRules::RuleList;
using SectionMap = DebugRules::SectionMap;

// addColumn and QFETCH need the column types known to the meta-type system, so both container
// aliases are declared here.
Q_DECLARE_METATYPE(RuleList)
Q_DECLARE_METATYPE(SectionMap)

namespace {

// Turns the '|'-separated label column into a list, outermost first.
QList<QByteArray> splitLabels(const QByteArray &labels)
{
    // An empty column must give no labels at all, while QByteArray::split on an empty array yields
    // one empty element, which would push an empty label.
    return labels.isEmpty() ? QList<QByteArray>() : labels.split('|');
}

} // namespace

class TestDebugRules : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void sectionHeader_data();
    void sectionHeader();
    void environment_data();
    void environment();
    void evaluation_data();
    void evaluation();
    void sectionFollowsLabelScope();
};

void TestDebugRules::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<RuleList>("global");
    QTest::addColumn<SectionMap>("sections");

    // An empty text yields no global rules and no sections.
    QTest::newRow("empty file") << QByteArray() << RuleList{} << SectionMap{};
    QTest::newRow("global rules, blank lines skipped")
        << QByteArray("raw_msg\n\nDB\n\n") << RuleList{"raw_msg", "DB"} << SectionMap{};
    // A bracket opens a section only at the very start of a line, so "  [Other]" stays a rule of
    // EventsManager, kept with its blanks.
    QTest::newRow("indented header is a rule")
        << QByteArray("raw_msg\n[EventsManager]\nlog\n  [Other]\n")
        << RuleList{"raw_msg"} << SectionMap{{"EventsManager", {"log", "  [Other]"}}};
    // The same text with CR LF line ends must give the same result, so a trailing CR is dropped
    // and the blank CR LF line is skipped.
    QTest::newRow("CRLF line ends")
        << QByteArray("raw_msg\r\n[EventsManager]\r\nlog\r\n  [Other]\r\n\r\n")
        << RuleList{"raw_msg"} << SectionMap{{"EventsManager", {"log", "  [Other]"}}};
    // The last line is read even without a line end after it.
    QTest::newRow("no line end at the end")
        << QByteArray("[A]\nlog") << RuleList{} << SectionMap{{"A", {"log"}}};
    // Only empty lines are dropped; blanks and tabs around a rule are kept as written.
    QTest::newRow("blanks kept in rules")
        << QByteArray("log \n\tDB\n") << RuleList{"log ", "\tDB"} << SectionMap{};
    // A header followed by no rule, before the next header or the end, adds no map entry: neither
    // "Empty" nor "Tail" appears.
    QTest::newRow("header without rules makes no section")
        << QByteArray("[Empty]\n[Full]\n*\n[Tail]\n") << RuleList{}
        << SectionMap{{"Full", {"*"}}};
    // A repeated header appends to the same section in text order, so A collects x and then z.
    QTest::newRow("section named twice collects both")
        << QByteArray("[A]\nx\n[B]\ny\n[A]\nz\n") << RuleList{}
        << SectionMap{{"A", {"x", "z"}}, {"B", {"y"}}};
    // Letters from "space:" may stand before the bracket (see sectionHeader_data), and the name is
    // only what lies between the brackets.
    QTest::newRow("letters of the bracket expression may lead a header")
        << QByteArray("space:[S1]\nrule\n") << RuleList{} << SectionMap{{"S1", {"rule"}}};
    // Empty name, a '-' in the name, a trailing blank and text after the bracket each fail the
    // header form, so each line stays a global rule unchanged.
    QTest::newRow("malformed headers are rules")
        << QByteArray("[]\n[a-b]\n[A] \n[A]x\n") << RuleList{"[]", "[a-b]", "[A] ", "[A]x"}
        << SectionMap{};
    // The UTF-8 byte order mark before the first line is dropped; otherwise "[A]" would not start
    // that line and would not be a header.
    QTest::newRow("byte order mark")
        << QByteArray("\xEF\xBB\xBF[A]\nlog\n") << RuleList{} << SectionMap{{"A", {"log"}}};
    // Non-ASCII bytes in a rule are kept unchanged.
    QTest::newRow("UTF-8 text kept")
        << QByteArray("caf\xC3\xA9\n") << RuleList{"caf\xC3\xA9"} << SectionMap{};
}

// Both lists are compared whole, so the order of rules inside the global list and inside each
// section counts.
void TestDebugRules::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(RuleList, global);
    QFETCH(SectionMap, sections);
    const DebugRules rules = DebugRules::parse(text);
    QCOMPARE(rules.global, global);
    QCOMPARE(rules.sections, sections);
}

void TestDebugRules::sectionHeader_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("header");
    QTest::addColumn<QByteArray>("name");

    // The name is the text between the brackets, without them.
    QTest::newRow("plain") << QByteArray("[DatabaseSynchronization]") << true
                           << QByteArray("DatabaseSynchronization");
    QTest::newRow("digits") << QByteArray("[Door42]") << true << QByteArray("Door42");
    // Colons before the bracket are accepted.
    QTest::newRow("leading colons") << QByteArray("::[X]") << true << QByteArray("X");
    // A blank or tab before the bracket makes the line a rule, which is why the indented "[Other]"
    // in parse_data stays a rule.
    QTest::newRow("leading blank") << QByteArray(" [X]") << false << QByteArray();
    QTest::newRow("leading tab") << QByteArray("\t[X]") << false << QByteArray();
    // Underscore and colon are not accepted inside the name.
    QTest::newRow("underscore") << QByteArray("[A_B]") << false << QByteArray();
    QTest::newRow("colons inside") << QByteArray("[A::B]") << false << QByteArray();
    // Set against the next row: 'x' may not lead a header, while the letters of "space:" may.
    QTest::newRow("other leading letter") << QByteArray("x[X]") << false << QByteArray();
    QTest::newRow("word letters lead") << QByteArray("space:[X]") << true << QByteArray("X");
    // An empty name, a second closing bracket and a missing one each reject the line.
    QTest::newRow("empty name") << QByteArray("[]") << false << QByteArray();
    QTest::newRow("text after") << QByteArray("[X]]") << false << QByteArray();
    QTest::newRow("no close") << QByteArray("[X") << false << QByteArray();
    // The length 5 keeps the NUL in the array; without it the constructor stops at the NUL and the
    // row would test "[X" instead.
    QTest::newRow("nul inside") << QByteArray("[X\0Y]", 5) << false << QByteArray();
    // A long line is read without running out of stack.
    QTest::newRow("long lead") << QByteArray(200000, ':') + "[X]" << true << QByteArray("X");
    // A line of 200000 letters with no bracket must also be read through and rejected.
    QTest::newRow("long rule") << QByteArray(200000, 's') << false << QByteArray();
}

// found starts empty and every row expecting false also expects it empty, so a rejected line must
// leave the output name untouched.
void TestDebugRules::sectionHeader()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, header);
    QFETCH(QByteArray, name);
    QByteArray found;
    QCOMPARE(DebugRules::isSectionHeader(line, &found), header);
    QCOMPARE(found, name);
}

void TestDebugRules::environment_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("object");
    QTest::addColumn<bool>("transaction");
    QTest::addColumn<bool>("statement");

    // Entries without a DEBUG_SQL name leave all three switches off.
    QTest::newRow("none") << QStringList{"PATH=/bin", "HOME=/root"} << false << false << false;
    // The value is not read: even DEBUG_SQL=0 turns on the transaction and statement switches.
    QTest::newRow("DEBUG_SQL=0 still switches on") << QStringList{"DEBUG_SQL=0"} << false << true
                                                   << true;
    // Any name beginning with DEBUG_SQL counts, so DEBUG_SQLITE turns on the same two switches.
    QTest::newRow("any DEBUG_SQL name") << QStringList{"DEBUG_SQLITE=1"} << false << true << true;
    // DEBUG_SQL_OBJECT turns on the object switch and, since it also begins with DEBUG_SQL, the
    // other two; an empty value is enough.
    QTest::newRow("object, empty value") << QStringList{"DEBUG_SQL_OBJECT="} << true << true << true;
    // The match is case-sensitive and must start at the first character of the entry; text after
    // '=' is never matched.
    QTest::newRow("not at the start") << QStringList{"XDEBUG_SQL=1"} << false << false << false;
    QTest::newRow("case matters") << QStringList{"debug_sql=1"} << false << false << false;
    QTest::newRow("in a value only") << QStringList{"X=DEBUG_SQL_OBJECT"} << false << false << false;
}

void TestDebugRules::environment()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, object);
    QFETCH(bool, transaction);
    QFETCH(bool, statement);
    const DebugSwitches switches = DebugSwitches::fromEnvironment(entries);
    QCOMPARE(switches.object, object);
    QCOMPARE(switches.transaction, transaction);
    QCOMPARE(switches.statement, statement);
}

void TestDebugRules::evaluation_data()
{
    QTest::addColumn<QByteArray>("rulesText");
    QTest::addColumn<QByteArray>("switches"); // letters o, t, s
    QTest::addColumn<QByteArray>("labels");   // outermost first, separated by |
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<bool>("enabled");

    // An empty array in a column means no rules, no switches or no labels.
    const QByteArray none;
    // Defaults: no rules, no switches.
    QTest::newRow("log is on") << none << none << none << QByteArray("log") << true;
    QTest::newRow("raw_msg is off") << none << none << none << QByteArray("raw_msg") << false;
    QTest::newRow("transaction off") << none << none << none << QByteArray("DB::Transaction") << false;
    QTest::newRow("statement off") << none << none << none << QByteArray("DB::SqlQuery::stmt") << false;
    QTest::newRow("life cycle off") << none << none << none << QByteArray("DB::Object::life_cycle") << false;
    QTest::newRow("rpc off") << none << none << none << QByteArray("rpc_method_call") << false;

    // Global rules.
    QTest::newRow("DB rule: transaction") << QByteArray("DB") << none << none
                                          << QByteArray("DB::Transaction") << true;
    QTest::newRow("DB rule: statement") << QByteArray("DB") << none << none
                                        << QByteArray("DB::SqlQuery::stmt") << true;
    QTest::newRow("DB rule: life cycle") << QByteArray("DB") << none << none
                                         << QByteArray("DB::Object::life_cycle") << true;
    QTest::newRow("DB rule: not rpc") << QByteArray("DB") << none << none
                                      << QByteArray("rpc_method_call") << false;
    // "*" enables any category, raw_msg included.
    QTest::newRow("star: raw_msg") << QByteArray("*") << none << none << QByteArray("raw_msg") << true;
    QTest::newRow("star: anything") << QByteArray("*") << none << none << QByteArray("whatever") << true;
    QTest::newRow("raw_msg rule") << QByteArray("raw_msg") << none << none << QByteArray("raw_msg") << true;
    // The rule must be a prefix of the category, not the other way round, so "DB::Transactions"
    // does not cover "DB::Transaction".
    QTest::newRow("rule longer than category") << QByteArray("DB::Transactions") << none << none
                                               << QByteArray("DB::Transaction") << false;
    // Case counts, and a trailing blank kept by the parser makes "DB " fail against
    // "DB::Transaction".
    QTest::newRow("case-sensitive rule") << QByteArray("db") << none << none
                                         << QByteArray("DB::Transaction") << false;
    QTest::newRow("trailing blank in rule") << QByteArray("DB ") << none << none
                                            << QByteArray("DB::Transaction") << false;
    // The prefix need not end at a "::" boundary: "rpc_method_" covers "rpc_method_response".
    QTest::newRow("rpc prefix") << QByteArray("rpc_method_") << none << none
                                << QByteArray("rpc_method_response") << true;

    // Sections apply while a label beginning with their name is active.
    const QByteArray sync("[DatabaseSynchronization]\nDB::SqlQuery::stmt\n");
    // A section applies when an active label begins with its name.
    QTest::newRow("section, label active") << sync << none
                                           << QByteArray("DatabaseSynchronization::MainJournal::db_polling")
                                           << QByteArray("DB::SqlQuery::stmt") << true;
    // Any label of the stack counts, not only the outermost, and the name need only be a prefix,
    // so "DatabaseSynchronizationX" still activates it.
    QTest::newRow("section, inner label") << sync << none
                                          << QByteArray("Baykeeper::constructor|DatabaseSynchronizationX")
                                          << QByteArray("DB::SqlQuery::stmt") << true;
    // Without labels the section rule is ignored and the category keeps its default, off.
    QTest::newRow("section, no label") << sync << none << none << QByteArray("DB::SqlQuery::stmt") << false;
    // "Database" is a prefix of the name, not the reverse, so the section stays inactive.
    QTest::newRow("section, label shorter than name") << sync << none << QByteArray("Database")
                                                      << QByteArray("DB::SqlQuery::stmt") << false;
    // The label is active but DB::Transaction does not begin with the section's rule.
    QTest::newRow("section, other category") << sync << none << QByteArray("DatabaseSynchronization")
                                             << QByteArray("DB::Transaction") << false;
    // The section "Events" matches the label by prefix, and its "*" turns on raw_msg, off by
    // default.
    QTest::newRow("section star wins over raw_msg") << QByteArray("[Events]\n*\n") << none
                                                    << QByteArray("EventsManager::Task::sync")
                                                    << QByteArray("raw_msg") << true;
    // The temperature label would silence the statement switch (rows further down), but a matching
    // section rule still enables the category.
    QTest::newRow("section rule wins over temperature")
        << QByteArray("[TemperatureSynchronization]\nDB\n") << QByteArray("s")
        << QByteArray("TemperatureSynchronization::poll") << QByteArray("DB::SqlQuery::stmt") << true;

    // Environment switches.
    QTest::newRow("o: life cycle") << none << QByteArray("o") << none
                                   << QByteArray("DB::Object::life_cycle") << true;
    QTest::newRow("t: transaction") << none << QByteArray("t") << none
                                    << QByteArray("DB::Transaction") << true;
    QTest::newRow("t: not statement") << none << QByteArray("t") << none
                                      << QByteArray("DB::SqlQuery::stmt") << false;
    QTest::newRow("s: statement") << none << QByteArray("s") << none
                                  << QByteArray("DB::SqlQuery::stmt") << true;
    // Switches compare the whole category, so DB::Transaction::x stays off even with all three.
    QTest::newRow("switch needs exact category") << none << QByteArray("ots") << none
                                                 << QByteArray("DB::Transaction::x") << false;
    // Switches never reach raw_msg.
    QTest::newRow("switches keep raw_msg off") << none << QByteArray("ots") << none
                                               << QByteArray("raw_msg") << false;

    // Temperature polling stays quiet, by its outermost label only.
    QTest::newRow("temperature outermost") << none << QByteArray("s")
                                           << QByteArray("TemperatureSynchronization::poll|x")
                                           << QByteArray("DB::SqlQuery::stmt") << false;
    QTest::newRow("temperature exact") << none << QByteArray("s")
                                       << QByteArray("TemperatureSynchronization")
                                       << QByteArray("DB::SqlQuery::stmt") << false;
    // The silencing touches only what the switch would enable; "log" stays on under the same
    // label.
    QTest::newRow("temperature keeps log on") << none << QByteArray("s")
                                              << QByteArray("TemperatureSynchronization::poll")
                                              << QByteArray("log") << true;
    // The same label as an inner one does not silence, because only the outermost label is
    // checked.
    QTest::newRow("temperature inner label") << none << QByteArray("s")
                                             << QByteArray("x|TemperatureSynchronization::poll")
                                             << QByteArray("DB::SqlQuery::stmt") << true;
    // The name must be followed by "::" or nothing: a trailing "X" or a single colon leaves the
    // statement on.
    QTest::newRow("temperature other suffix") << none << QByteArray("s")
                                              << QByteArray("TemperatureSynchronizationX")
                                              << QByteArray("DB::SqlQuery::stmt") << true;
    QTest::newRow("temperature single colon") << none << QByteArray("s")
                                              << QByteArray("TemperatureSynchronization:x")
                                              << QByteArray("DB::SqlQuery::stmt") << true;
    // A global rule matching the category wins over the temperature silencing.
    QTest::newRow("global rule wins over temperature") << QByteArray("DB") << none
                                                       << QByteArray("TemperatureSynchronization::poll")
                                                       << QByteArray("DB::SqlQuery::stmt") << true;
}

void TestDebugRules::evaluation()
{
    QFETCH(QByteArray, rulesText);
    QFETCH(QByteArray, switches);
    QFETCH(QByteArray, labels);
    QFETCH(QByteArray, category);
    QFETCH(bool, enabled);

    // Each letter of the switches column sets one flag; letters may come in any order.
    const DebugRules rules = DebugRules::parse(rulesText);
    DebugSwitches flags;
    flags.object = switches.contains('o');
    flags.transaction = switches.contains('t');
    flags.statement = switches.contains('s');
    // labelTexts owns the bytes that context.labels points to, so it must live until
    // evaluateDebugCategory returns, which it does as a local of this function.
    const QList<QByteArray> labelTexts = splitLabels(labels);
    DebugEngine::Context context;
    for (const QByteArray &label : labelTexts)
        context.labels.push_back(label.constData());

    // The result is a bit set; the rows expect at most one bit, at position 0, set exactly when
    // the category is enabled.
    const auto bits = evaluateDebugCategory(rules.global, rules.sections, flags, context,
                                            category.constData());
    QCOMPARE(bits.any(), enabled);
    QVERIFY(bits.count() <= 1);
    QCOMPARE(bits.test(0), enabled);
}

// Runs the section rule through DebugEngine rather than a hand-built context, with labels added
// and removed by scope.
void TestDebugRules::sectionFollowsLabelScope()
{
    DebugEngine engine;
    const DebugRules rules = DebugRules::parse("[DatabaseSynchronization]\nDB::SqlQuery::stmt\n");
    // The lambda captures rules by reference; rules lives until the end of this test.
    DebugEngine::set_enable_eval_function([&](DebugEngine::Context &context, const char *category) {
        return evaluateDebugCategory(rules.global, rules.sections, DebugSwitches(), context, category);
    });
    // No label is active yet, so the section does not apply and the statement stays off.
    QVERIFY(!DebugEngine::is_debug_enabled_for("DB::SqlQuery::stmt").enabled());
    {
        // The handle keeps the label on the stack; the asserts below expect it gone once the
        // handle leaves its block.
        const auto outer = DebugEngine::add_label("DatabaseSynchronization::MainJournal::db_polling");
        {
            // An inner label that does not match the section does not hide the outer one that
            // does.
            const auto inner = DebugEngine::add_label("DB::Door::save");
            QVERIFY(DebugEngine::is_debug_enabled_for("DB::SqlQuery::stmt").enabled());
        }
        QVERIFY(DebugEngine::is_debug_enabled_for("DB::SqlQuery::stmt").enabled());
    }
    // With both handles gone the section no longer applies, while "log" keeps its default, on.
    QVERIFY(!DebugEngine::is_debug_enabled_for("DB::SqlQuery::stmt").enabled());
    QVERIFY(DebugEngine::is_debug_enabled_for("log").enabled());
}

QTEST_GUILESS_MAIN(TestDebugRules)
#include "tst_debugrules.moc"
