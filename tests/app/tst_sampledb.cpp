// The sample database of the run command, made by tools/make-sample-db from
// the built schema and the sample languages; its sample users logging in
// through the real authenticator, over the board simulator and the doors it
// holds.
#include "cluster/baykeeper.h"
#include "cluster/clusternetwork.h"
#include "cluster/useraccounts.h"
#include "db/core/settings.h"
#include "tests/app/programrun.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/testpaths.h"
#include "tests/ui/sessionrig.h"
#include "ui/authenticator.h"
#include "ui/doorreservation.h"
#include "ui/officeuser.h"
#include "ui/qmllistmodelwrapper.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

const QString kSchema = QStringLiteral(BK_DB_SCHEMA_FILE);
const QString kLanguages = QStringLiteral(BK_SAMPLE_LANGUAGES_FILE);
// Where the program looks for translation files.
const QString kTranslations = QStringLiteral("/usr/lib/Deskwarden/i18n/");
const QString kIcons = QStringLiteral(BK_ICONS_WHITE_FILE);
const QString kHashPin = QStringLiteral(BK_HASHPIN_PATH);
const QString kSampleSalt = QStringLiteral("SampleLockerPinSalt00u");
const QString kProgram = QStringLiteral(BAYKEEPER_PATH);

// The door tables as the door model reads them, for a schema that lacks them.
const QByteArray kDoorTables = R"sql(
CREATE TABLE `Door` (
    `Id` INTEGER PRIMARY KEY AUTOINCREMENT,
    `Number` TEXT NOT NULL,
    `Type` INTEGER NOT NULL,
    `Temperature` INTEGER NOT NULL,
    `Size` INTEGER NOT NULL,
    `IsInhibited` INTEGER NOT NULL DEFAULT 0,
    `Priority` INTEGER NOT NULL DEFAULT 0,
    `TemperatureSensorAddress` TEXT,
    `ExternalDoorId` INTEGER
);
CREATE TABLE `DoorLock` (
    `Id` INTEGER PRIMARY KEY AUTOINCREMENT,
    `DoorId` INTEGER NOT NULL,
    `PhysicalAddress` TEXT NOT NULL
);
)sql";

struct Made
{
    int code = -1;
    QByteArray err;
};

// A run that does not end within the test's time is killed, said at the
// caller's line.
Made make(const QStringList &args, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    QProcess process;
    process.start(QStringLiteral("python3"), QStringList{TestPaths::source("tools/make-sample-db")} + args);
    Made made;
    if (!StateWait::forEnd(process, file, line))
        return made;
    made.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    made.err = process.readAllStandardError();
    return made;
}

QStringList standardArgs(const QString &schema, const QString &output)
{
    return {"--schema", schema, "--languages", kLanguages, "--icons", kIcons, "--hashpin", kHashPin,
            "--output", output};
}

QStringList withoutArg(QStringList args, const QString &option)
{
    const int at = args.indexOf(option);
    if (at >= 0)
        args.erase(args.begin() + at, args.begin() + at + 2);
    return args;
}

// (Order, Label, Filename) of each language line of the sample file.
QList<QStringList> sampleLanguages()
{
    QList<QStringList> rows;
    QFile file(kLanguages);
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList fields = line.split('|');
        rows << QStringList{fields.value(0), fields.value(1), fields.value(2)};
    }
    return rows;
}

// Reads rows of the file through a connection of its own.
class Reader
{
public:
    explicit Reader(const QString &path)
        : m_name(QStringLiteral("sample-%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~Reader()
    {
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    QList<QStringList> rows(const QString &sql) const
    {
        QList<QStringList> result;
        QSqlQuery query(QSqlDatabase::database(m_name));
        if (!query.exec(sql)) {
            qWarning() << query.lastError().text();
            return result;
        }
        while (query.next()) {
            QStringList row;
            for (int i = 0; i < query.record().count(); ++i)
                row << query.value(i).toString();
            result << row;
        }
        return result;
    }
    bool hasTable(const QString &name) const
    {
        return QSqlDatabase::database(m_name).tables().contains(name);
    }

private:
    QString m_name;
};

} // namespace

class TestSampleDb : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fromTheBuiltSchema();
    void doorsOnceTheSchemaHasTheirTables();
    void withoutTheHashingTool();
    void hashingToolReadsTheLog();
    void refusals_data();
    void refusals();

    void sampleUsersLogIn_data();
    void sampleUsersLogIn();
    void cardUserNeedsItsPin();

    void programStartsOnIt();

private:
    // The authenticator over the board simulator, the loaded sample doors
    // and a sample database in place of the rig's own; the link stays down.
    void startLogins();
    // Authenticated users, in the order they came.
    QList<Office::User *> m_users;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SessionTest::SessionRig> m_session;
    std::unique_ptr<ClusterNetwork::Manager> m_cluster;
    std::unique_ptr<Baykeeper::LockerComponent> m_link;
    std::unique_ptr<UserAccounts::LockerComponent> m_userAccounts;
    std::unique_ptr<Authenticator> m_authenticator;
};

void TestSampleDb::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_users.clear();
}

void TestSampleDb::cleanup()
{
    m_authenticator.reset();
    m_userAccounts.reset();
    m_link.reset();
    m_cluster.reset();
    m_session.reset();
}

void TestSampleDb::startLogins()
{
    m_session = std::make_unique<SessionTest::SessionRig>(LockerServices::CallFunction());
    TestDatabase &database = m_session->rig.database;
    QVERIFY2(database.isValid(), qPrintable(database.error()));
    database.closeManager();
    QVERIFY(QFile::remove(database.path()));
    const Made made = make(standardArgs(kSchema, database.path()));
    QVERIFY2(made.code == 0, made.err.constData());
    QVERIFY2(database.openManager(), qPrintable(database.error()));
    QVERIFY(m_session->loadDoors());
    QVERIFY(m_session->doorManager->getDoor(4u) && m_session->doorManager->getDoor(6u));

    m_cluster = std::make_unique<ClusterNetwork::Manager>(QStringLiteral("T-0001"), QStringLiteral("127.0.0.1"), 1,
                                                          true);
    m_link = std::make_unique<Baykeeper::LockerComponent>(*m_cluster);
    m_userAccounts = std::make_unique<UserAccounts::LockerComponent>(*m_link);
    m_authenticator = std::make_unique<Authenticator>(*m_session->rig.controller, *m_session->doorManager,
                                                      *m_userAccounts, *m_cluster);
    connect(m_authenticator.get(), &Authenticator::authenticated, this,
            [this](Office::User *user) { m_users << user; });
}

void TestSampleDb::fromTheBuiltSchema()
{
    const QString output = m_dir->filePath("sample.sqlite3");
    const Made made = make(standardArgs(kSchema, output));
    QVERIFY2(made.code == 0, made.err.constData());
    // Every card number and PIN hash is in it.
    QCOMPARE(QFile::permissions(output) & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);

    Reader reader(output);
    const QList<QStringList> languages = sampleLanguages();
    QVERIFY(!languages.isEmpty());
    QCOMPARE(reader.rows("SELECT `Order`, `Label`, `Filename` FROM `Language` ORDER BY `Id`"), languages);
    // The language bar offers every row: each one must be a language the
    // screens can switch to, the source language or an installed translation.
    for (const QStringList &language : languages)
        QVERIFY2(language.value(2).isEmpty() || QFileInfo(kTranslations + language.value(2)).isFile(),
                 qPrintable(language.join('|')));
    QCOMPARE(reader.rows("SELECT `Key`, `Value` FROM `Settings`"),
             (QList<QStringList>{{"icon.path", QFileInfo(kIcons).absoluteFilePath()},
                                 {"UserAccounts::pin_salt", "SampleLockerPinSalt00u"}}));

    // Tables the program fills itself (the cluster manager makes ClusterNode
    // row 1) or not at all come empty.
    for (const char *table : {"ClusterNode", "ScreensaverMedia", "SettingsKeys", "SyncJournal", "SyncJournalDoor",
                              "SyncJournalDynamicDoorAssignment", "SyncJournalPermanentDoorAssignment"}) {
        QVERIFY2(reader.hasTable(table), table);
        QCOMPARE(reader.rows(QString("SELECT COUNT(*) FROM `%1`").arg(table)).value(0).value(0), QString("0"));
    }
    if (reader.hasTable("Door") && reader.hasTable("DoorLock")) {
        QCOMPARE(reader.rows("SELECT COUNT(*) FROM `DoorLock`").value(0).value(0), QString("20"));
        // One assignment old enough for the clean-up, and the clean-up's age.
        QCOMPARE(reader.rows("SELECT `Key`, `Value` FROM `DatabaseManagerSettings`"),
                 (QList<QStringList>{{"auto_cleanup_age_days", "7"}}));
        const QList<QStringList> assignment = reader.rows(
            "SELECT `Type`, `DoorId`, `IsDeleted`, `DeletedAt`, `UserId`, `Expired` FROM `DoorAssignment`"
            " JOIN `OfficeDoorAssignment` ON `OfficeDoorAssignment`.`RefDoorAssignmentId` = `DoorAssignment`.`Id`"
            " JOIN `PermanentDoorAssignment` ON `PermanentDoorAssignment`.`RefDoorAssignmentId` = `DoorAssignment`.`Id`"
            " WHERE `IsDeleted` = 1");
        QCOMPARE(assignment.size(), 1);
        const QDateTime deleted = QDateTime::fromString(assignment[0][3], "yyyy-MM-ddThh:mm:ssZ");
        QVERIFY2(deleted.isValid(), qPrintable(assignment[0][3]));
        const qint64 days = QDateTime(deleted.date(), deleted.time(), Qt::UTC).daysTo(QDateTime::currentDateTimeUtc());
        QVERIFY2(days >= 29 && days <= 31, qPrintable(assignment[0][3]));
        QCOMPARE(assignment[0].mid(0, 3) + assignment[0].mid(4), (QStringList{"1", "1", "1", "1", "0"}));
        // No door event nobody caused; one journal entry the manager node
        // has not received.
        QCOMPARE(reader.rows("SELECT COUNT(*) FROM `Event`").value(0).value(0), QString("0"));
        QCOMPARE(reader.rows("SELECT `RefMainJournalId`, `RefDoorId` FROM `MainJournalDoor`"),
                 (QList<QStringList>{{"1", "3"}}));
        QCOMPARE(reader.rows("SELECT COUNT(*) FROM `MainJournal`").value(0).value(0), QString("1"));

        // The sample users: four credentials, two live assignments, one
        // administrator, every id below those the manager stand-in uses.
        QCOMPARE(reader.rows("SELECT COUNT(*) FROM `Access`").value(0).value(0), QString("4"));
        QCOMPARE(reader.rows("SELECT COUNT(*) FROM `DoorAssignment` WHERE `IsDeleted` = 0").value(0).value(0),
                 QString("2"));
        QCOMPARE(reader.rows("SELECT `ProfileId`, `UserId` FROM `MaintenanceProfileUser`").size(), 1);
        for (const char *sql : {"SELECT MAX(`Id`), MAX(`UserId`) FROM `Access`", "SELECT MAX(`Id`) FROM `DoorAssignment`",
                                "SELECT MAX(`UserId`) FROM `PermanentDoorAssignment`",
                                "SELECT MAX(`UserId`) FROM `DynamicDoorAssignment`",
                                "SELECT MAX(`ProfileId`), MAX(`UserId`) FROM `MaintenanceProfileUser`"}) {
            for (const QString &id : reader.rows(sql).value(0))
                QVERIFY2(id.toInt() > 0 && id.toInt() < 1000, sql);
        }
        // The PINs only as bcrypt texts of the sample salt, never as typed
        // (a plain stored card PIN would still log in).
        const QList<QStringList> hashes = reader.rows(
            "SELECT `Pin` FROM `AccessCard` WHERE `Pin` IS NOT NULL UNION ALL SELECT `Value` FROM `AccessPin`");
        QCOMPARE(hashes.size(), 2);
        for (const QStringList &hash : hashes) {
            QVERIFY2(hash[0].startsWith("$2y$06$" + kSampleSalt) && hash[0].size() == 60, qPrintable(hash[0]));
        }
    } else {
        QVERIFY2(made.err.contains("no sample doors"), made.err.constData());
    }
}

void TestSampleDb::doorsOnceTheSchemaHasTheirTables()
{
    QFile built(kSchema);
    QVERIFY(built.open(QIODevice::ReadOnly));
    QByteArray schema = built.readAll();
    if (!schema.contains("CREATE TABLE `Door`"))
        schema += kDoorTables;
    const QString schemaFile = m_dir->filePath("schema.sql");
    QFile file(schemaFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(schema);
    file.close();

    const QString output = m_dir->filePath("sample.sqlite3");
    const Made made = make(standardArgs(schemaFile, output));
    QVERIFY2(made.code == 0, made.err.constData());

    Reader reader(output);
    const QList<QStringList> doors = reader.rows(
        "SELECT `Door`.`Number`, `Door`.`IsInhibited`, `DoorLock`.`PhysicalAddress` FROM `Door`"
        " JOIN `DoorLock` ON `DoorLock`.`DoorId` = `Door`.`Id` ORDER BY `Door`.`Id`");
    QList<QStringList> expected;
    for (int n = 1; n <= 20; ++n)
        expected << QStringList{QString::number(n), "0", QStringLiteral("/i2c/lockeraux:%1/0").arg(n)};
    QCOMPARE(doors, expected);
    // One lock per door.
    QCOMPARE(reader.rows("SELECT COUNT(*) FROM `DoorLock`").value(0).value(0), QString("20"));
}

void TestSampleDb::withoutTheHashingTool()
{
    const QString output = m_dir->filePath("sample.sqlite3");
    const Made made = make(withoutArg(standardArgs(kSchema, output), "--hashpin"));
    QVERIFY2(made.code == 0, made.err.constData());
    QVERIFY2(made.err.contains("no --hashpin: the users with a PIN are left out"), made.err.constData());

    // The users without a PIN, the card user's door among them.
    Reader reader(output);
    QCOMPARE(reader.rows("SELECT `Number`, `Pin` IS NULL FROM `AccessCard` ORDER BY `Number`"),
             (QList<QStringList>{{"4242", "1"}, {"9090", "1"}}));
    QCOMPARE(reader.rows("SELECT COUNT(*) FROM `AccessPin`").value(0).value(0), QString("0"));
    QCOMPARE(reader.rows("SELECT `DoorId` FROM `DoorAssignment` WHERE `IsDeleted` = 0"),
             (QList<QStringList>{{"4"}}));
}

// The PIN tool on a database the program has open: the salt was stored a
// moment ago and is still in the database's write-ahead log only.
void TestSampleDb::hashingToolReadsTheLog()
{
    TestDatabase database;
    QVERIFY2(database.isValid(), qPrintable(database.error()));
    DB::Settings::setValue(QStringLiteral("UserAccounts::pin_salt"), kSampleSalt);
    QVERIFY(QFileInfo(database.path() + "-wal").size() > 0);

    QProcess tool;
    tool.start(kHashPin, {database.path()});
    QVERIFY(tool.waitForStarted(StateWait::limitMs()));
    tool.write("1357\n");
    tool.closeWriteChannel();
    QVERIFY(StateWait::forEnd(tool));
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    QCOMPARE(QString::fromLatin1(tool.readAllStandardOutput()).trimmed(), UserAccounts::hashPin("1357", kSampleSalt));
    QCOMPARE(DB::Settings::getValue(QStringLiteral("UserAccounts::pin_salt")), kSampleSalt);
}

void TestSampleDb::refusals_data()
{
    QTest::addColumn<QByteArray>("languages"); // null: the sample file
    QTest::addColumn<QString>("hashpin");      // null: the built tool
    QTest::addColumn<bool>("outputExists");

    QTest::newRow("output exists") << QByteArray() << QString() << true;
    QTest::newRow("order not a number") << QByteArray("x|English||EN|#000000\n") << QString() << false;
    QTest::newRow("too few fields") << QByteArray("1|English\n") << QString() << false;
    QTest::newRow("no hashing tool") << QByteArray() << QStringLiteral("/nonexistent/bk-hashpin") << false;
    // Fails after the file has been started.
    QTest::newRow("hashing fails") << QByteArray() << QStringLiteral("/bin/false") << false;
}

void TestSampleDb::refusals()
{
    QFETCH(QByteArray, languages);
    QFETCH(QString, hashpin);
    QFETCH(bool, outputExists);
    const QString output = m_dir->filePath("sample.sqlite3");
    if (outputExists) {
        QFile existing(output);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
    }
    QStringList args = standardArgs(kSchema, output);
    if (!languages.isNull()) {
        const QString path = m_dir->filePath("languages.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(languages);
        args[args.indexOf("--languages") + 1] = path;
    }
    if (!hashpin.isNull())
        args[args.indexOf("--hashpin") + 1] = hashpin;

    const Made made = make(args);
    QVERIFY(made.code > 0);
    QVERIFY(made.err.contains("make-sample-db:"));
    // Nothing half made, and nothing overwritten.
    QVERIFY(!QFile::exists(output + ".partial"));
    if (outputExists) {
        QFile existing(output);
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("keep me"));
    } else {
        QVERIFY(!QFile::exists(output));
    }
}

void TestSampleDb::sampleUsersLogIn_data()
{
    QTest::addColumn<QString>("card"); // empty: a PIN login
    QTest::addColumn<QString>("pin");
    QTest::addColumn<bool>("requiresPIN");
    QTest::addColumn<bool>("isAdmin");
    QTest::addColumn<int>("door"); // 0: none
    QTest::addColumn<int>("type"); // of the door's reservation

    QTest::newRow("card 4242, door 4 for good") << "4242" << QString() << false << false << 4
                                                << int(DoorReservation::Permanent);
    QTest::newRow("card 5353 asks for a PIN") << "5353" << QString() << true << false << 0 << -1;
    QTest::newRow("PIN 1357, door 6 under a rule") << QString() << "1357" << false << false << 6
                                                   << int(DoorReservation::Dynamic);
    QTest::newRow("card 9090, administrator") << "9090" << QString() << false << true << 0 << -1;
}

void TestSampleDb::sampleUsersLogIn()
{
    QFETCH(QString, card);
    QFETCH(QString, pin);
    QFETCH(bool, requiresPIN);
    QFETCH(bool, isAdmin);
    QFETCH(int, door);
    QFETCH(int, type);

    startLogins();
    if (QTest::currentTestFailed())
        return;
    QSignalSpy unknown(m_authenticator.get(), &Authenticator::unknownRFIDCard);
    QSignalSpy failed(m_authenticator.get(), &Authenticator::failure);
    if (card.isEmpty())
        m_authenticator->authenticate(pin);
    else
        m_authenticator->authenticateRFID(card.toLongLong());
    QCOMPARE(m_users.size(), 1);
    QCOMPARE(unknown.count() + failed.count(), 0);

    Office::User *user = m_users.first();
    QCOMPARE(user->requiresPIN(), requiresPIN);
    QCOMPARE(user->isAdmin(), isAdmin);
    QmlListModelWrapper *list = user->reservations();
    QCOMPARE(list->size(), door ? 1 : 0);
    if (!door)
        return;
    auto *reservation = qobject_cast<DoorReservation *>(list->at(0));
    QVERIFY(reservation);
    QCOMPARE(reservation->getNumber(), QString::number(door));
    QCOMPARE(int(reservation->getType()), type);
    QVERIFY(!reservation->getExpired());

    // The reservation opens its own door's lock.
    reservation->open();
    QTRY_COMPARE(m_session->rig.openings(door), 1);
    for (int other = 1; other <= 20; ++other)
        QCOMPARE(m_session->rig.openings(other), other == door ? 1 : 0);
}

void TestSampleDb::cardUserNeedsItsPin()
{
    startLogins();
    if (QTest::currentTestFailed())
        return;
    QSignalSpy failed(m_authenticator.get(), &Authenticator::failure);
    m_authenticator->authenticateRFID(qlonglong(5353));
    QCOMPARE(m_users.size(), 1);
    Office::User *user = m_users.first();
    QVERIFY(user->requiresPIN());

    // Another user's PIN, and a PIN nobody has, neither pass nor switch.
    m_authenticator->authenticate(QStringLiteral("1357"));
    m_authenticator->authenticate(QStringLiteral("0000"));
    QCOMPARE(failed.count(), 2);
    QCOMPARE(m_users.size(), 1);
    QVERIFY(!m_authenticator->isBlocked());

    m_authenticator->authenticate(QStringLiteral("2468"));
    QCOMPARE(failed.count(), 2);
    QCOMPARE(m_users, (QList<Office::User *>{user, user}));

    // The card's PIN is no PIN login of its own.
    m_authenticator->logout();
    m_authenticator->authenticate(QStringLiteral("2468"));
    QCOMPARE(failed.count(), 3);
    QCOMPARE(m_users.size(), 2);
}

// The program as the run command starts it, on the sample database: its
// window wired with all eleven context properties, and no QML warning, also
// through the sample card's visit: the card logs in, its door opens, the
// door reports closed and the page logs the user out from that report's
// handler.
void TestSampleDb::programStartsOnIt()
{
    const QString database = m_dir->filePath("baykeeper.sqlite3");
    const Made made = make(standardArgs(kSchema, database));
    QVERIFY2(made.code == 0, made.err.constData());
    QVERIFY(ProgramRun::writeFile(m_dir->filePath("serial_code"), "TEST-0001\n"));
    QVERIFY(QFile::copy(TestPaths::source("tools/sample-door-layout.json"), m_dir->filePath("layout-spec.json")));

    // Logged by main.qml once it has completed, and at each logout.
    const QByteArray loggedOut = "user has been logged out";
    const QByteArray doors = "[DoorManager] updating doors internal configuration";
    const QByteArray accepted = "[Authenticator] ' ****4242 ' RFID card accepted";
    const QByteArray opening = "[Door::open] opening door  4";
    bool presented = false;
    const ProgramRun::Run run = ProgramRun::until(
        kProgram, m_dir->path(), {"--serial-port", "simulator"},
        [&](const QByteArray &err) {
            if (!presented && err.contains(loggedOut) && err.contains(doors)) {
                QFile pipe(m_dir->filePath("simulator.in"));
                presented = pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && pipe.write("card 4242\n") > 0;
            }
            const int at = err.indexOf(opening);
            return at >= 0 && err.indexOf(loggedOut, at) >= 0;
        },
        1500);
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY2(!run.finished, run.err.right(3000).constData());
    QVERIFY2(run.err.contains(accepted), run.err.right(3000).constData());

    QList<QByteArray> problems;
    for (const QByteArray &line : run.err.split('\n')) {
        if (line.contains("[QmlWiring]") || line.contains("qrc:") || line.contains(".qml:")
            || line.startsWith(" :: warning:"))
            problems << line;
    }
    QVERIFY2(problems.isEmpty(), problems.join('\n').constData());
}

BK_CATCHING_TEST_MAIN(TestSampleDb)
#include "tst_sampledb.moc"
