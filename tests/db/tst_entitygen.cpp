// The entity generator on descriptions it must refuse: each ends the run with
// status 1 and one line naming the file and what is wrong, never a Python
// traceback, and writes no output.

#include "tests/support/statewait.h"
#include "tests/support/testpaths.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Each test slot runs the Python generator as a child process inside its own temporary directory.
// Each case therefore sees only its own t.toml and its own output paths.
class TestEntityGen : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a TOML description with the start of the expected error. The test checks only
    // the prefix that follows "entitygen: ", so extra detail after it still passes.
    void refusedDescriptions_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("message");

        // A valid auto-key column, reused where a case needs an otherwise sound class so that the
        // later rule is the one that fails.
        const QString id = R"({ name = "Id", type = "int", key = "auto" })";
        // The single closing bracket in "[[class]" makes the TOML parse itself fail, before any
        // description rule is checked.
        QTest::newRow("broken TOML") << "[[class]\nname = \"T\"\n" << "t.toml: Expected ']]'";
        QTest::newRow("no class") << "doc = \"nothing\"\n" << "t.toml: describes no class";
        // The class has columns but no name, so the refusal cannot name a class and names only the
        // file.
        QTest::newRow("class without name") << "[[class]]\ncolumns = [" + id + "]\n" << "t.toml: a class lacks name";
        QTest::newRow("column without type")
            << "[[class]]\nname = \"T\"\ncolumns = [" + id + ", { name = \"A\" }]\n" << "t.toml T: a column A lacks type";
        QTest::newRow("column that is no table")
            << "[[class]]\nname = \"T\"\ncolumns = [\"Id\"]\n" << "t.toml T: a column must be a table, not 'Id'";
        QTest::newRow("unknown type")
            << "[[class]]\nname = \"T\"\ncolumns = [" + id + ", { name = \"A\", type = \"strin\" }]\n"
            << "t.toml T: column A: unknown type strin";
        QTest::newRow("unknown column key")
            << "[[class]]\nname = \"T\"\ncolumns = [" + id + ", { name = \"A\", type = \"int\", nul = true }]\n"
            << "t.toml T: unknown column keys ['nul']";
        QTest::newRow("child without column")
            << "[[class]]\nname = \"T\"\ncolumns = [" + id + "]\nchildren = [{ class = \"U\" }]\n"
            << "t.toml T: a child U lacks column";
        // A key column marked sensitive is refused even when it is the class's only column.
        QTest::newRow("sensitive key")
            << "[[class]]\nname = \"T\"\ncolumns = [{ name = \"Id\", type = \"int\", key = \"auto\", sensitive = true }]\n"
            << "t.toml T: column Id: a key column is not sensitive";
        // S is a valid sensitive column; listing it under associations is what is refused.
        QTest::newRow("sensitive association")
            << "[[class]]\nname = \"T\"\ncolumns = [" + id + ", { name = \"S\", type = \"int\", sensitive = true }]\n"
                   "associations = [\"S\"]\n"
            << "t.toml T: association S: a sensitive column is never a builder condition";
        QTest::newRow("index of no column")
            << "[[class]]\nname = \"T\"\ncolumns = [" + id + "]\nindex = [{ as = \"X\" }]\n"
            << "t.toml T: an index is a column name or a table with column or columns";
        // ":key" carries the colon that must be left off. This message reads "t.toml: class T:",
        // unlike the "t.toml T:" form of most rows.
        QTest::newRow("placeholder with its colon")
            << "[[class]]\nname = \"T\"\npk_placeholder = \":key\"\ncolumns = [" + id + "]\n"
            << "t.toml: class T: pk_placeholder is a placeholder name without its colon";
        // Two caller-set key columns make a composite key, so a single placeholder name has no
        // single column to stand for.
        QTest::newRow("placeholder of a composite key")
            << "[[class]]\nname = \"T\"\npk_placeholder = \"key\"\ncolumns = [{ name = \"A\", type = \"int\", "
               "key = \"caller\" }, { name = \"B\", type = \"int\", key = \"caller\" }]\n"
            << "t.toml T: pk_placeholder names the placeholder of a single-column key";
        QTest::newRow("enum without name") << "[[enum]]\nvalues = { A = 1 }\n" << "t.toml: an enum lacks name";
        // An empty inner list names no column at all.
        QTest::newRow("schema index of no column")
            << "[[class]]\nname = \"T\"\ncolumns = [" + id + "]\nschema_index = [[]]\n"
            << "t.toml T: a schema index is a column name or a list of column names";
        QTest::newRow("schema index of an unknown column")
            << "[[class]]\nname = \"T\"\ncolumns = [" + id + "]\nschema_index = [\"A\"]\n"
            << "t.toml: T has no column A";
        // U derives from the abstract T through base and key_column. Its schema index pairs its
        // own column B with A, which lives on T's level, and that pairing is refused.
        QTest::newRow("schema index of a base's column")
            << "[[enum]]\nname = \"K\"\nvalues = { U = 1 }\n[[class]]\nname = \"T\"\nabstract = true\ncolumns = ["
                   + id + ", { name = \"Kind\", type = \"K\", fixed = true }, { name = \"A\", type = \"int\" }]\n"
                   "[[class]]\nname = \"U\"\nbase = \"T\"\nkey_column = \"RefTId\"\ntype_value = \"U\"\n"
                   "columns = [{ name = \"B\", type = \"int\" }]\nschema_index = [[\"B\", \"A\"]]\n"
            << "t.toml U: schema index B/A: A is a column of T";
    }
    void refusedDescriptions()
    {
        QFETCH(QString, description);
        QFETCH(QString, message);
        // QTemporaryDir removes the directory and everything the generator wrote once the slot
        // returns.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath("t.toml"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(description.toUtf8());
        file.close();

        QProcess generator;
        // With the temporary directory as working directory, the relative "t.toml" argument and
        // the "t.toml" in the expected messages refer to this file.
        generator.setWorkingDirectory(dir.path());
        // BK_PYTHON3 is a build-time macro giving the interpreter. The arguments give the output
        // directory, the include prefix and the one input file.
        generator.start(QStringLiteral(BK_PYTHON3), {TestPaths::source("tools/entitygen/entitygen.py"), "--out",
                                                     dir.filePath("out"), "--include-prefix", "t", "t.toml"});
        // The row fails unless the helper reports that the process ended.
        QVERIFY(StateWait::forEnd(generator));
        const QString error = QString::fromUtf8(generator.readAllStandardError()).trimmed();
        // A normal exit with code 1 separates a deliberate refusal from a crash, which QProcess
        // reports as CrashExit.
        QCOMPARE(generator.exitStatus(), QProcess::NormalExit);
        QCOMPARE(generator.exitCode(), 1);
        // The error text is printed on failure so a mismatch shows what the generator actually
        // said.
        QVERIFY2(error.startsWith("entitygen: " + message), qPrintable(error));
        // A single line rules out a Python traceback, which always spans several lines.
        QVERIFY2(!error.contains('\n'), qPrintable(error));
        // The out directory must not exist at all, so a refused description leaves no partial
        // output behind.
        QVERIFY(!QFile::exists(dir.filePath("out")));
    }

    // The indexes a description asks of the schema, beside those of its
    // lookups: a column, or several in the order given.
    void schemaIndexes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath("t.toml"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A gets a lookup index through index, while B and the pair A, B are requested only
        // through schema_index.
        file.write("[[class]]\nname = \"T\"\ncolumns = [{ name = \"Id\", type = \"int\", key = \"auto\" }, "
                   "{ name = \"A\", type = \"int\" }, { name = \"B\", type = \"QDateTime\" }]\n"
                   "index = [\"A\"]\nschema_index = [\"B\", [\"A\", \"B\"]]\n");
        file.close();

        QProcess generator;
        generator.setWorkingDirectory(dir.path());
        // --schema asks for the SQL schema file in addition to the generated headers.
        generator.start(QStringLiteral(BK_PYTHON3),
                        {TestPaths::source("tools/entitygen/entitygen.py"), "--out", dir.filePath("out"),
                         "--include-prefix", "t", "--schema", dir.filePath("schema.sql"), "t.toml"});
        QVERIFY(StateWait::forEnd(generator));
        QCOMPARE(generator.exitCode(), 0);
        QFile schema(dir.filePath("schema.sql"));
        QVERIFY(schema.open(QIODevice::ReadOnly));
        // Only CREATE INDEX lines are kept, in file order. The comparison therefore also fixes
        // their order: the lookup index first, then the schema indexes as listed.
        QStringList indexes;
        for (const QString &line : QString::fromUtf8(schema.readAll()).split('\n'))
            if (line.startsWith("CREATE INDEX"))
                indexes << line;
        // Index names join the table and the column names, so the pair A, B becomes T_AB with no
        // separator.
        QCOMPARE(indexes, (QStringList{"CREATE INDEX `T_A` ON `T` (`A`);", "CREATE INDEX `T_B` ON `T` (`B`);",
                                       "CREATE INDEX `T_AB` ON `T` (`A`, `B`);"}));
        // Nothing in the classes: no lookup member for them.
        QFile header(dir.filePath("out/t.h"));
        QVERIFY(header.open(QIODevice::ReadOnly));
        const QByteArray text = header.readAll();
        // The lookup index on A yields a getAllViaIndexA member; the schema-only index on B yields
        // no lookup member.
        QVERIFY(text.contains("getAllViaIndexA("));
        QVERIFY(!text.contains("ViaIndexB"));
    }
};

// Builds main() around a QCoreApplication, with no GUI, and runs every private slot in order.
QTEST_GUILESS_MAIN(TestEntityGen)
#include "tst_entitygen.moc"
