// The built program started on a database made from the schema: what it
// reads from its settings and command line, how it ends when it cannot
// start, and what it logs once it runs on the board simulator.
#include "programdir.h"
#include "programrun.h"
#include "tests/support/privatebus.h"

#include <QtTest>

#include <algorithm>

using ProgramRun::logLine;
using ProgramRun::Run;

namespace {

const QString kProgram = QStringLiteral(BAYKEEPER_PATH);
const QByteArray kBoardStarted = ":: board controller has been started, version: 0.0.0";
const QByteArray kSimulatorLine = ":: using the board simulator in place of the interface board";
const QByteArray kDatabaseFailure = ":: failed to open connection with database. aborting";
const QByteArray kBoardError = "[BoardController] error: unable to query number of locker aux devices";

// "key=value" rows of `Settings`, "%DIR%" standing for the working directory.
QString settingsSql(const QStringList &settings, const QString &dir)
{
    QString sql;
    for (const QString &item : settings) {
        // Only the first '=' splits, so a value may itself hold '=': "master-port=6001" gives key
        // "master-port" and value "6001". An item without '=' makes equals -1, and then left(-1)
        // and mid(0) both yield the whole item, used as key and value alike.
        const int equals = item.indexOf(QLatin1Char('='));
        // Only the value has "%DIR%" replaced; the key is passed as written. The SQL pieces are
        // concatenated, one per item, in list order.
        sql += ProgramDir::settingSql(item.left(equals), item.mid(equals + 1).replace("%DIR%", dir));
    }
    return sql;
}

QByteArray masterLines(const QByteArray &host, int port, const QByteArray &ssl)
{
    // The three master lines must appear adjacent and in this order, because callers search for
    // their concatenation (after the database line) with contains().
    return logLine(":: master host address: \"" + host + "\"")
           + logLine(":: master host port:    " + QByteArray::number(port))
           + logLine(":: master ssl:          " + ssl);
}

int countOf(const QByteArray &text, const QByteArray &part)
{
    int count = 0;
    // The search resumes after the end of each match, so overlapping matches are not counted:
    // "aaaa" with part "aa" counts 2, not 3.
    for (int at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + part.size()))
        ++count;
    return count;
}

// The log lines that start with `prefix` (after the leading blank).
QList<QByteArray> linesStartingWith(const QByteArray &log, const QByteArray &prefix)
{
    QList<QByteArray> found;
    // Lines keep their order in the log, which languagesInOrder relies on; mid(1) drops the single
    // leading blank so the results compare against plain text.
    for (const QByteArray &line : log.split('\n')) {
        if (line.startsWith(" " + prefix))
            found << line.mid(1);
    }
    return found;
}

} // namespace

// QtTest runs each private slot as a test, and a slot named X_data supplies the rows for X; init
// runs before each of them.
class TestComposition : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void defaults();
    void masterParameters_data();
    void masterParameters();

    void database_data();
    void database();

    void theme_data();
    void theme();
    void iconResource_data();
    void iconResource();
    void settingsTableMissing();
    void startupSettings_data();
    void startupSettings();
    void busObjects();
    void languagesInOrder();

    void simulatorDevices();
    void serialPortThatFailsIsRetried();

private:
    // Replaced in init before every test function and every data row, so each run builds its
    // database in a new ProgramDir; the assignment destroys the previous ProgramDir object.
    std::unique_ptr<ProgramDir> m_dir;
};

void TestComposition::init()
{
    m_dir = std::make_unique<ProgramDir>();
    // The directory must exist and hold the serial code before any test writes its database into
    // it; a failure here fails the test before the program is started.
    QVERIFY(m_dir->isValid());
    QVERIFY(m_dir->writeSerialCode());
}

void TestComposition::defaults()
{
    // makeDatabase answers an empty string when the database was made, so QCOMPARE shows any error
    // text it returns.
    QCOMPARE(m_dir->makeDatabase(), QString());
    // Without /dev/ttyAMA0 the program logs its failure to open that default port, and that line
    // becomes the point to stop at; with the device present the last master line serves instead.
    const bool noDevice = !QFile::exists("/dev/ttyAMA0");
    const QByteArray serialLine = ":: failed to open serial port \"/dev/ttyAMA0\"";

    const QByteArray marker = noDevice ? serialLine : QByteArray(":: master ssl:");
    const Run run = ProgramRun::until(kProgram, m_dir->path(), {}, marker);
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    // The program must still be running at the marker; finishing means start-up ended early, and
    // its log is shown.
    QVERIFY2(!run.finished, run.err.constData());
    QVERIFY2(run.err.contains(logLine(":: database file: \"baykeeper.sqlite3\"")
                              + masterLines("127.0.0.1", 5823, "yes")),
             run.err.constData());
    if (noDevice)
        QVERIFY2(run.err.contains(logLine(serialLine)), run.err.constData());
    // No "--serial-port" option was given, so the simulator must not stand in for the board.
    QVERIFY(!run.err.contains(kSimulatorLine));
}

void TestComposition::masterParameters_data()
{
    // settings are "key=value" rows for the database, args extra command-line options; host, port
    // and ssl are what the three master lines must show.
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("ssl");
    QTest::addColumn<QByteArray>("warning"); // the line before the three, or empty

    // Hosts on the loopback network only: the program starts its link to them.
    QTest::newRow("settings") << QStringList{"master-host=127.0.0.8", "master-port=6001", "master-ssl=no"}
                              << QStringList{} << QByteArray("127.0.0.8") << 6001 << QByteArray("no") << QByteArray();
    // These rows show which SSL spellings count as on: "Y", "1", "yes" and, as an option, "YES";
    // "true" turns it off.
    QTest::newRow("ssl Y") << QStringList{"master-ssl=Y"} << QStringList{} << QByteArray("127.0.0.1") << 5823
                           << QByteArray("yes") << QByteArray();
    QTest::newRow("ssl 1") << QStringList{"master-ssl=1"} << QStringList{} << QByteArray("127.0.0.1") << 5823
                           << QByteArray("yes") << QByteArray();
    QTest::newRow("ssl true is off") << QStringList{"master-ssl=true"} << QStringList{} << QByteArray("127.0.0.1")
                                     << 5823 << QByteArray("no") << QByteArray();
    // The option wins over the setting both as two arguments ("--master-ssl", "no") and in the
    // "--master-ssl=YES" form.
    QTest::newRow("ssl option over setting") << QStringList{"master-ssl=yes"} << QStringList{"--master-ssl", "no"}
                                             << QByteArray("127.0.0.1") << 5823 << QByteArray("no") << QByteArray();
    QTest::newRow("ssl option YES") << QStringList{"master-ssl=no"} << QStringList{"--master-ssl=YES"}
                                    << QByteArray("127.0.0.1") << 5823 << QByteArray("yes") << QByteArray();
    // A port that is not a number gives port 0 and one warning line naming the value and the
    // setting it came from.
    QTest::newRow("port not a number")
        << QStringList{"master-port=58x"} << QStringList{} << QByteArray("127.0.0.1") << 0 << QByteArray("yes")
        << QByteArray(":: warning: the manager node port \"58x\" of the setting \"master-port\" is not a number: "
                      "port 0 is used and the link cannot be made");
    QTest::newRow("port option over setting") << QStringList{"master-port=7000"}
                                              << QStringList{"--master-port", "6000"} << QByteArray("127.0.0.1")
                                              << 6000 << QByteArray("yes") << QByteArray();
    // A bad setting the option replaces is not warned about.
    QTest::newRow("port option not a number")
        << QStringList{"master-port=58x"} << QStringList{"--master-port", "abc"} << QByteArray("127.0.0.1") << 0
        << QByteArray("yes")
        << QByteArray(":: warning: the manager node port \"abc\" of the option \"--master-port\" is not a number: "
                      "port 0 is used and the link cannot be made");
    // The option's host replaces the setting's, while port and SSL keep their defaults.
    QTest::newRow("host option over setting") << QStringList{"master-host=10.0.0.5"}
                                              << QStringList{"--master-host", "127.0.0.9"} << QByteArray("127.0.0.9")
                                              << 5823 << QByteArray("yes") << QByteArray();
}

void TestComposition::masterParameters()
{
    QFETCH(QStringList, settings);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    QFETCH(QByteArray, ssl);
    QFETCH(QByteArray, warning);
    // The setting rows, with "%DIR%" resolved to the test directory, go into "locker.db", which
    // the program is pointed at through "--database".
    QCOMPARE(m_dir->makeDatabase(settingsSql(settings, m_dir->path()), "locker.db"), QString());

    // The row's options come after "--database", and the run stops once the SSL line, the last of
    // the three master lines, is logged.
    const Run run = ProgramRun::until(kProgram, m_dir->path(), QStringList{"--database", "locker.db"} + args,
                                      ":: master ssl:");
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    // When a warning is expected it must sit between the database line and the master lines; an
    // empty warning adds nothing to the searched text.
    const QByteArray before = warning.isEmpty() ? QByteArray() : logLine(warning);
    QVERIFY2(run.err.contains(logLine(":: database file: \"locker.db\"") + before + masterLines(host, port, ssl)),
             run.err.constData());
    // Exactly one warning when one is expected, so a bad setting that an option replaced produces
    // no second one.
    QCOMPARE(countOf(run.err, ":: warning: the manager node port"), warning.isEmpty() ? 0 : 1);
}

void TestComposition::database_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addColumn<QByteArray>("reason");  // after the database's path

    // The null QByteArray() means no file is written at all, while QByteArray("") is not null and
    // writes an empty file: the two rows differ only in that.
    QTest::newRow("missing file") << QByteArray()
                                  << QByteArray("cannot be opened: unable to open database file (there is no such file)");
    QTest::newRow("empty file") << QByteArray("") << QByteArray("is not a database of this program: the file is empty");
    QTest::newRow("not a database") << QByteArray("not a database file, just text\n")
                                    << QByteArray("is not a database of this program: file is not a database");
    // "%SCHEMALESS%" is a sentinel that database() turns into a real SQLite file without that
    // table.
    QTest::newRow("no schema") << QByteArray("%SCHEMALESS%")
                               << QByteArray("is not a database of this program: no such table: DatabaseManagerSettings");
}

void TestComposition::database()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, reason);
    const QString file = m_dir->filePath("locker.db");
    // The sentinel row builds a full database and drops the table the program reads first; the
    // bytes are read back into content so the check at the end can compare the file against them.
    if (content == "%SCHEMALESS%") {
        // A database of some other program: none of the tables this one reads first.
        QCOMPARE(m_dir->makeDatabase("DROP TABLE `DatabaseManagerSettings`;", "locker.db", false), QString());
        QFile made(file);
        QVERIFY(made.open(QIODevice::ReadOnly));
        content = made.readAll();
    } else if (!content.isNull()) {
        // For a null content no file is written, so the program meets a missing file.
        QVERIFY(ProgramRun::writeFile(file, content));
    }
    // The directory listing before the run; after the run it must be unchanged.
    const QStringList before = m_dir->entries();

    // The simulator stands in for the board, so the database is the only reason start-up can fail.
    const Run run =
        ProgramRun::toEnd(kProgram, m_dir->path(), {"--database", "locker.db", "--serial-port", "simulator"});
    QVERIFY(run.finished);
    // A normal exit with code 1: the program ends on its own after the failure rather than
    // crashing or being killed.
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(logLine(":: database file: \"locker.db\"")), run.err.constData());
    // The failure line, then where and why.
    const QByteArray where = ":: the database \"" + QFileInfo(file).absoluteFilePath().toUtf8() + "\" ";
    QVERIFY2(run.err.contains(logLine(kDatabaseFailure) + logLine(where + reason)), run.err.constData());
    // Start-up stops before the master parameters are logged.
    QVERIFY(!run.err.contains(":: master host address:"));
    // Neither the file nor a journal beside it is made, and a file is left as it was.
    QCOMPARE(m_dir->entries(), before);
    // A missing file has no content to compare; the listing comparison covers it.
    if (!content.isNull()) {
        QFile kept(file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
    }
}

void TestComposition::theme_data()
{
    QTest::addColumn<QString>("setting"); // null: no "theme.name"
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("refusal"); // the name and where it came from; empty: accepted
    QTest::addColumn<QByteArray>("unused"); // "setting|option" when the option is said to be passed over

    // The setting decides even when the option names a valid theme: "green" from the setting is
    // refused although "--theme blue" would be taken, and the passed-over line names both.
    QTest::newRow("setting green beats a valid option")
        << "green" << QStringList{"--theme", "blue"} << QByteArray("\"green\"|the setting \"theme.name\"")
        << QByteArray("green|blue");
    QTest::newRow("option Bogus") << QString() << QStringList{"--theme", "Bogus"}
                                  << QByteArray("\"Bogus\"|the option \"--theme\"") << QByteArray();
    // An empty but non-null string writes a "theme.name" row with an empty value, which is
    // refused; a null QString writes no row at all.
    QTest::newRow("empty setting") << "" << QStringList{} << QByteArray("\"\"|the setting \"theme.name\"")
                                   << QByteArray();
    // Names are matched in any case, so "PURPLE" is taken and the option "green" is only passed
    // over, never refused.
    QTest::newRow("setting PURPLE beats an invalid option") << "PURPLE" << QStringList{"--theme", "green"}
                                                            << QByteArray() << QByteArray("PURPLE|green");
    // As a new user tries the option on a locker whose panel chose Blue.
    QTest::newRow("setting Blue beats option Bogus") << "Blue" << QStringList{"--theme", "Bogus"} << QByteArray()
                                                     << QByteArray("Blue|Bogus");
    // Setting and option name the same theme in different case, so no passed-over line is logged.
    QTest::newRow("setting and option agree") << "blue" << QStringList{"--theme", "BLUE"} << QByteArray()
                                              << QByteArray();
    QTest::newRow("option Blue") << QString() << QStringList{"--theme", "Blue"} << QByteArray() << QByteArray();
    QTest::newRow("nothing") << QString() << QStringList{} << QByteArray() << QByteArray();
}

void TestComposition::theme()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, refusal);
    QFETCH(QByteArray, unused);
    // The null check decides whether a "theme.name" row exists.
    const QString sql = setting.isNull() ? QString() : ProgramDir::settingSql("theme.name", setting);
    QCOMPARE(m_dir->makeDatabase(sql), QString());

    const QByteArray invalid = "is invalid. Please check help for the available options";
    // The run stops at the board's start; a refused theme ends the program before that, so
    // run.finished tells the two outcomes apart.
    const Run run = ProgramRun::until(kProgram, m_dir->path(), QStringList{"--serial-port", "simulator"} + args,
                                      kBoardStarted);
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    // One line names both when the setting passes over the option.
    const QByteArray overridden = "of the option \"--theme\": the setting wins over the option";
    if (unused.isEmpty()) {
        QVERIFY2(!run.err.contains(overridden), run.err.constData());
    } else {
        // unused holds the setting's name then the option's, split on '|' into names.at(0) and
        // names.at(1).
        const QList<QByteArray> names = unused.split('|');
        const QByteArray line = ":: the theme \"" + names.at(0) + "\" of the setting \"theme.name\" is used, not \""
                                + names.at(1) + "\" " + overridden;
        QVERIFY2(run.err.contains(logLine(line)), run.err.constData());
    }
    if (!refusal.isEmpty()) {
        // refusal holds the quoted name and the phrase naming its source, e.g. "\"Bogus\"" and
        // "the option \"--theme\"".
        const QList<QByteArray> parts = refusal.split('|');
        QVERIFY(run.finished);
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.code, 1);
        // The name as given, never the enumeration it fell into, and the
        // names that are taken.
        const QByteArray lines = logLine("error: chosen theme name " + parts.at(0) + " " + invalid)
                                 + logLine(":: the theme name of " + parts.at(1)
                                           + " must be Orange, Blue or Purple (in any case)");
        // The error line and the rule line must be adjacent in the log, in that order.
        QVERIFY2(run.err.contains(lines), run.err.constData());
        QVERIFY(!run.err.contains(kBoardStarted));
        // Taken down in order: the simulator's pipe made meanwhile is gone.
        QVERIFY(!QFile::exists(m_dir->filePath("simulator.in")));
    } else {
        // An accepted theme leaves the program running at the board's start with no refusal text
        // anywhere.
        QVERIFY2(!run.finished, run.err.constData());
        QVERIFY(!run.err.contains(invalid));
    }
}

void TestComposition::iconResource_data()
{
    QTest::addColumn<QString>("iconPath"); // null: no "icon.path" setting; "%DIR%" the working directory
    QTest::addColumn<QByteArray>("content"); // written to iconPath when not null

    // A path under a directory that does not exist, so no file can be written or found there.
    QTest::newRow("missing file") << "%DIR%/missing/icons.rcc" << QByteArray();
    QTest::newRow("not a resource file") << "%DIR%/icons.rcc" << QByteArray("plain text\n");
    // This row is added only where the default file is absent, since an installed file would be
    // registered and the program would not fail.
    if (!QFile::exists("/usr/lib/Deskwarden/icons-white.rcc"))
        QTest::newRow("default path missing") << QString() << QByteArray();
}

void TestComposition::iconResource()
{
    QFETCH(QString, iconPath);
    QFETCH(QByteArray, content);
    // A null iconPath means no setting, so the program's default path is the one expected in the
    // failure line.
    const QString path = iconPath.isNull() ? QStringLiteral("/usr/lib/Deskwarden/icons-white.rcc")
                                           : QString(iconPath).replace("%DIR%", m_dir->path());
    // Content is written only where the row has some; the missing-file rows leave the path empty.
    if (!content.isNull())
        QVERIFY(ProgramRun::writeFile(path, content));
    // The setting row holds the already resolved path, so the expected message and the setting
    // agree.
    const QString sql = iconPath.isNull() ? QString() : ProgramDir::settingSql("icon.path", path);
    QCOMPARE(m_dir->makeDatabase(sql, "baykeeper.sqlite3", false), QString());

    // The run goes to the end: any icon failure must end the program with code 1 before the board
    // starts.
    const Run run = ProgramRun::toEnd(kProgram, m_dir->path(), {"--serial-port", "simulator"});
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 1);
    // The message has two blanks before the quoted path, matched as logged.
    QVERIFY2(run.err.contains(logLine("Unable to register resource file:  \"" + path.toUtf8() + "\"")),
             run.err.constData());
    QVERIFY(!run.err.contains(kBoardStarted));
}

void TestComposition::settingsTableMissing()
{
    // The file opens (it has its key) but the settings cannot be read.
    QCOMPARE(m_dir->makeDatabase("DROP TABLE Settings;", "baykeeper.sqlite3", false), QString());
    // With the table dropped, start-up must end normally with code 1.
    const Run run = ProgramRun::toEnd(kProgram, m_dir->path(), {"--serial-port", "simulator"});
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(":: start-up failed:"), run.err.constData());
    // Only two substrings are required: the failure prefix and the table's name somewhere in the
    // output.
    QVERIFY2(run.err.contains("Settings"), run.err.constData());
}

void TestComposition::startupSettings_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QByteArrayList>("present");
    QTest::addColumn<QByteArrayList>("absent");

    // The fallback lines end in the default used, added per row: " 20000" for the page time-out
    // and " false" for the password visibility.
    const QByteArray pageFallback =
        "[Main] failed to get setting 'ui.page_timeout_interval': expects integer. Using default:";
    const QByteArray passwordFallback =
        "[Main] failed to get setting 'ui.password_character_visibile': expects boolean. Using default:";
    const QByteArray logoMissing = ":: error custom logo does not exists, falling back to default";
    const QByteArray customTheme = "[Theme] loading custom theme";

    // With nothing set, neither fallback, the logo error nor the custom theme line may appear.
    QTest::newRow("nothing set") << QStringList{} << QByteArrayList{}
                                 << QByteArrayList{pageFallback, passwordFallback, logoMissing, customTheme};
    // "2" is accepted for the password visibility, as the absent fallback shows, while "yes"
    // further down falls back.
    QTest::newRow("valid values") << QStringList{"ui.page_timeout_interval=45000", "ui.password_character_visibile=2"}
                                  << QByteArrayList{} << QByteArrayList{pageFallback, passwordFallback};
    QTest::newRow("page time-out abc") << QStringList{"ui.page_timeout_interval=abc"}
                                       << QByteArrayList{pageFallback + " 20000"} << QByteArrayList{passwordFallback};
    // Below the floor the time-out would close pages at once, or never.
    const QByteArray belowFloor = "[Main] the page time-out ";
    // Values from 4999 down to negative fall back to 20000 and log a second line naming the value
    // and the 5000 ms floor; each row's name carries its value through addRow's %s.
    for (const char *value : {"0", "-1", "1", "4999"})
        QTest::addRow("page time-out %s", value)
            << QStringList{QStringLiteral("ui.page_timeout_interval=%1").arg(QLatin1String(value))}
            << QByteArrayList{pageFallback + " 20000", belowFloor + value + " ms is below 5000 ms"}
            << QByteArrayList{passwordFallback};
    // 5000 itself is accepted: the floor is inclusive, and no fallback or floor line is logged.
    QTest::newRow("page time-out at the floor") << QStringList{"ui.page_timeout_interval=5000"} << QByteArrayList{}
                                                << QByteArrayList{pageFallback, belowFloor};
    QTest::newRow("password yes") << QStringList{"ui.password_character_visibile=yes"}
                                  << QByteArrayList{passwordFallback + " false"} << QByteArrayList{pageFallback};
    QTest::newRow("logo missing") << QStringList{"logo.brand=file:///nonexistent/logo.png"}
                                  << QByteArrayList{logoMissing} << QByteArrayList{};
    // The logo file exists (startupSettings writes it) though it is not an image, and no
    // missing-logo line may appear.
    QTest::newRow("logo present") << QStringList{"logo.brand=file://%DIR%/logo.png"} << QByteArrayList{}
                                  << QByteArrayList{logoMissing};
    // The expected line keeps "%DIR%", which startupSettings replaces with the directory before
    // searching.
    QTest::newRow("custom theme file")
        << QStringList{"theme.path=%DIR%/custom.theme"}
        << QByteArrayList{customTheme + " \"%DIR%/custom.theme\""} << QByteArrayList{};
}

void TestComposition::startupSettings()
{
    QFETCH(QStringList, settings);
    QFETCH(QByteArrayList, present);
    QFETCH(QByteArrayList, absent);
    const QByteArray dir = m_dir->path().toUtf8();
    // Both files are written for every row, so rows that point at them find them; "%DIR%" in
    // settings resolves to this directory.
    QVERIFY(ProgramRun::writeFile(m_dir->filePath("logo.png"), "not really an image"));
    QVERIFY(ProgramRun::writeFile(m_dir->filePath("custom.theme"), "[Theme]\nfontFace=DejaVu Sans\n"));
    QCOMPARE(m_dir->makeDatabase(settingsSql(settings, m_dir->path())), QString());

    const Run run = ProgramRun::until(kProgram, m_dir->path(), {"--serial-port", "simulator"}, kBoardStarted);
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY2(!run.finished, run.err.constData());
    // line is taken by value because replace() changes it in place; present lines must be whole
    // log lines, absent ones are rejected even as part of a line.
    for (QByteArray line : present)
        QVERIFY2(run.err.contains(logLine(line.replace("%DIR%", dir))), line.constData());
    for (const QByteArray &line : absent)
        QVERIFY2(!run.err.contains(line), line.constData());
}

void TestComposition::busObjects()
{
    // The program is given this bus's address, so the "/theme" and "/hmi" objects are reached on
    // it.
    PrivateBus bus;
    QVERIFY2(bus.isRunning(), qPrintable(bus.error()));
    // The custom theme file sets a font, DejaVu Sans, which must not show in the font lines.
    QVERIFY(ProgramRun::writeFile(m_dir->filePath("custom.theme"), "[Theme]\nfontFace=DejaVu Sans\n"));
    QCOMPARE(m_dir->makeDatabase(ProgramDir::settingSql("theme.path", m_dir->filePath("custom.theme"))), QString());

    // Once running, an administrator switches the theme through "/theme"
    // (there one second after start): the application font follows. The
    // board's "/hmi" object answers beside it.
    const QByteArray fontLine = "[Theme]  application font \"Gilroy Light\"";
    // The predicate may be called more than once; asked makes the calls only the first time the
    // board's start shows.
    bool asked = false;
    PrivateBus::Reply reply;
    PrivateBus::Reply version;
    // reply and version are captured by reference, so their outcomes are checked after the run.
    const auto switched = [&](const QByteArray &err) {
        if (!asked && err.contains(kBoardStarted)) {
            asked = true;
            StateWait::Clock clock;
            // Each call is retried every 200 ms until it answers or the clock runs out, as the
            // objects may not be up yet.
            while (!(reply = bus.call("/theme", "blue")).ok() && clock.goesOn())
                QTest::qWait(200);
            // The board's administration object is there too.
            while (!(version = bus.call("/hmi", "version")).ok() && clock.goesOn())
                QTest::qWait(200);
            // When either call never answers, the clock reports both errors.
            if (!reply.ok() || !version.ok())
                clock.sayGaveUp(QStringLiteral("the bus objects' answers: %1 %2").arg(reply.err, version.err));
        }
        // The run ends once the font line of the switched theme appears.
        return err.contains(fontLine);
    };
    const Run run = ProgramRun::until(kProgram, m_dir->path(), {"--serial-port", "simulator"}, switched, 300,
                                      bus.address());
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    QVERIFY2(version.ok(), qPrintable(version.err));
    // The version reported on the bus must match the "0.0.0" of the board's start line.
    QVERIFY2(version.out.contains("string \"0.0.0\""), qPrintable(version.out));
    QVERIFY2(!run.finished, run.err.constData());
    // The file's font was set before the font followed the theme: no line for it.
    QVERIFY(!run.err.contains("[Theme]  application font \"DejaVu Sans\""));
    // Exactly one font line: the switch's, none for the theme file's font.
    QCOMPARE(countOf(run.err, "[Theme]  application font"), 1);
    QVERIFY(run.err.contains(logLine(fontLine)));
}

void TestComposition::languagesInOrder()
{
    // Inserted out of order; one label outside ASCII, one row without a translation.
    const QString sql = QStringLiteral(
        "INSERT INTO `Language` (`Order`, `Label`, `Filename`) VALUES (3, 'Gamma', 'gamma.qm');"
        "INSERT INTO `Language` (`Order`, `Label`, `Filename`) VALUES (1, 'Alpha', '');"
        "INSERT INTO `Language` (`Order`, `Label`, `Filename`) VALUES (2, 'Português', 'pt.qm');");
    // Inserted with Order 3, 1, 2.
    QCOMPARE(m_dir->makeDatabase(sql), QString());

    const Run run = ProgramRun::until(kProgram, m_dir->path(), {"--serial-port", "simulator"}, kBoardStarted);
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY2(!run.finished, run.err.constData());
    // Expected order is Gamma, Português, Alpha: Order values 3, 2, 1, descending, neither
    // insertion nor ascending order; Alpha, without a file name, is still listed.
    const QList<QByteArray> found = linesStartingWith(run.err, ":: language found:");
    const QList<QByteArray> expected{":: language found: \"Gamma\"", ":: language found: \"Português\"",
                                     ":: language found: \"Alpha\""};
    // Comparing whole lists also rejects any extra language line, and "ê" must come out as the
    // same UTF-8 bytes.
    QCOMPARE(found, expected);
}

void TestComposition::simulatorDevices()
{
    QCOMPARE(m_dir->makeDatabase(), QString());
    // The run stops once at least twenty "device number: " lines follow the board's start line;
    // lines before it are not counted.
    const auto twentyDevices = [](const QByteArray &err) {
        const int at = err.indexOf(kBoardStarted);
        return at >= 0 && countOf(err.mid(at), "device number: ") >= 20;
    };
    const Run run = ProgramRun::until(kProgram, m_dir->path(), {"--serial-port", "simulator"}, twentyDevices);
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY2(!run.finished, run.err.constData());
    QVERIFY(run.err.contains(logLine(kSimulatorLine)));
    // With the simulator no real port is opened, so no serial failure is logged.
    QVERIFY(!run.err.contains(":: failed to open serial port"));
    // No system bus: said once, not once per bus object and device.
    QCOMPARE(countOf(run.err, "Unable to connect to the D-Bus system bus."), 1);
    QCOMPARE(countOf(run.err, "Failed to expose object in the system bus."), 0);

    // The version line, then one line per reed: the twenty boards have one each.
    const QList<QByteArray> lines = run.err.mid(run.err.indexOf(logLine(kBoardStarted))).split('\n');
    // The first line after the split is the board's start line itself with its leading blank.
    QCOMPARE(lines.value(0), " " + kBoardStarted);
    QStringList devices;
    // lines.value(i) gives an empty array past the end, so fewer than twenty lines fail the
    // comparison rather than reading out of range.
    for (int i = 1; i <= 20; ++i)
        devices << QString::fromUtf8(lines.value(i));
    // Both lists are sorted, so the boards may report in any order; each of lockeraux:1 to 20 must
    // appear once, index 0, closed.
    std::sort(devices.begin(), devices.end());
    QStringList expected;
    for (int n = 1; n <= 20; ++n)
        expected << QStringLiteral(" device number: lockeraux:%1 index 0 state: closed").arg(n);
    std::sort(expected.begin(), expected.end());
    QCOMPARE(devices, expected);
    // Nor may the message that no devices were found appear.
    QVERIFY(!run.err.contains("there's no devices detected"));
}

void TestComposition::serialPortThatFailsIsRetried()
{
    PrivateBus bus;
    QVERIFY2(bus.isRunning(), qPrintable(bus.error()));
    QCOMPARE(m_dir->makeDatabase(), QString());
    // A path in the test directory that does not exist, so opening the port fails with "No such
    // file or directory".
    const QString port = m_dir->filePath("no-such-tty");
    // Where the program's hardware log is moved through "/log"; until then this file does not
    // exist.
    const QString traffic = m_dir->filePath("traffic.log");
    const QByteArray unreachable = ":: the interface board is unreachable: No such file or directory - the program "
                                   "goes on without it, retrying, and logs no more failed requests";

    // The board never answers: each failure is followed by a reload, which
    // fails again. The log says so once; the requests show in the traffic
    // log, moved here through "/log": the query of the boards, again and again.
    bool asked = false;
    PrivateBus::Reply moved;
    const auto retried = [&](const QByteArray &err) {
        // Only once the unreachable line shows is the log moved, and only once.
        if (!asked && err.contains(unreachable)) {
            asked = true;
            StateWait::Clock clock;
            // The file name goes as a "string:" argument, retried every 200 ms until "/log"
            // answers or the clock runs out.
            while (!(moved = bus.call("/log", "setHardwareLogFile", {"string:" + traffic})).ok() && clock.goesOn())
                QTest::qWait(200);
            if (!moved.ok())
                clock.sayGaveUp("the answer of \"/log\": " + moved.err);
        }
        QFile file(traffic);
        // The file is reopened on each call since the program keeps adding to it; the run stops
        // once at least three of these request lines show, so requests go on after the single
        // failure report.
        return file.open(QIODevice::ReadOnly) && countOf(file.readAll(), "RPI>PIC  \"$0,2,") >= 3;
    };
    const Run run = ProgramRun::until(kProgram, m_dir->path(), {"--serial-port", port}, retried, 300,
                                      bus.address());
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY2(moved.ok(), qPrintable(moved.err));
    QVERIFY2(!run.finished, run.err.constData());
    // The failed-open line must be followed directly by the unreachable line.
    QVERIFY2(run.err.contains(logLine(":: failed to open serial port \"" + port.toUtf8() + "\"") + logLine(unreachable)),
             run.err.constData());
    // The failure is reported once; the later failed requests leave no timeout or board error
    // lines.
    QCOMPARE(countOf(run.err, ":: the interface board is unreachable"), 1);
    QCOMPARE(countOf(run.err, "[CommandProcessor] command timeout"), 0);
    QCOMPARE(countOf(run.err, kBoardError), 0);
    QCOMPARE(countOf(run.err, "[BoardController] error:"), 0);
    // Never the simulator in its place.
    QVERIFY(!run.err.contains(kSimulatorLine));
    // With the board never answering, its start line never appears.
    QVERIFY(!run.err.contains(kBoardStarted));
}

QTEST_GUILESS_MAIN(TestComposition)
#include "tst_composition.moc"
