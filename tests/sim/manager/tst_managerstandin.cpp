// The manager stand-in of the run command as a process, with the built
// program on the board simulator pointed at it over TLS: both handshakes, its
// four users in the program's database, a card that opens its door and the
// access-log rows told a moment later, the opening and the closing; nothing
// secret in what it prints.
// And in this process, with the locker's link and services on a database
// made from the schema: the maintenance-card registration served as the
// manager node serves it, the lines that say what happened to a door, and
// what it acknowledged kept in its state file.

#include "cluster/baykeeper.h"
#include "cluster/clusternetwork.h"
#include "cluster/databasesynchronization.h"
#include "cluster/eventsmanager.h"
#include "cluster/useraccounts.h"
#include "db/core/connection.h"
#include "db/core/manager.h"
#include "db/models/dooraccesslog.h"
#include "db/models/event.h"
#include "sim/manager/managerstandin.h"
#include "tests/app/programdir.h"
#include "tests/app/programrun.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testdb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QString kProgram = QStringLiteral(BAYKEEPER_PATH);
const QString kStandIn = QStringLiteral(STANDIN_PATH);
const char kSalt[] = "StandInTestSalt0123456";

// Doors 10 and 12 of the stand-in's users, each with its lock on the
// simulator's auxiliary board of that number.
QString doorsSql()
{
    QString sql = ProgramDir::settingSql(QString::fromLatin1(UserAccounts::kPinSaltKey), kSalt);
    for (const int door : {10, 12}) {
        sql += QStringLiteral("INSERT INTO `Door` (`Id`, `Number`, `Type`, `Temperature`, `Size`) "
                              "VALUES (%1, '%1', 1, 1, 1);"
                              "INSERT INTO `DoorLock` (`Id`, `DoorId`, `PhysicalAddress`) "
                              "VALUES (%1, %1, '/i2c/lockeraux:%1/0');")
                   .arg(door);
    }
    return sql;
}

QString query(const QString &file, const QString &sql)
{
    QString out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
        db.setDatabaseName(file);
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (!db.open())
            return "<no database>";
        QSqlQuery q(db);
        if (!q.exec(sql))
            return "<bad query>";
        QStringList rows;
        while (q.next()) {
            QStringList columns;
            for (int i = 0; i < q.record().count(); ++i)
                columns << q.value(i).toString();
            rows << columns.join('|');
        }
        out = rows.join('\n');
    }
    QSqlDatabase::removeDatabase("check");
    return out;
}

bool exec(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

QStringList rows(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    QStringList found;
    if (!query.exec(sql))
        return {"<bad query>"};
    while (query.next()) {
        QStringList columns;
        for (int i = 0; i < query.record().count(); ++i)
            columns << query.value(i).toString();
        found << columns.join('|');
    }
    return found;
}

// The stand-in in this process and the locker's side of the link: the
// cluster manager, the link component, the journal both ways and the event
// push, on a database made from the schema with doors 10 and 12, from a
// working directory holding the locker's TLS files.
class InProcessRig
{
public:
    // `statePath` and `stateSaveDelay` as the stand-in's options (no state
    // file by default).
    // `proxy`: a freezable proxy in front of the stand-in, to drop the link.
    explicit InProcessRig(const QString &statePath = QString(),
                          std::chrono::milliseconds stateSaveDelay = ManagerStandIn::Options().stateSaveDelay,
                          bool proxy = false)
        : m_standIn(options(statePath, stateSaveDelay, proxy), [this](const QString &line) {
            m_lines << line;
            if (onLine)
                onLine(line);
        })
    {
        m_previousDir = QDir::currentPath();
    }
    ~InProcessRig()
    {
        m_events.reset();
        m_sync.reset();
        m_link.reset();
        m_cluster.reset();
        QTest::qWait(0);
        QDir::setCurrent(m_previousDir);
    }

    // Empty on success, else what failed.
    QString start()
    {
        if (!m_db.isValid())
            return m_db.error();
        if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path()))
            return QStringLiteral("no working directory");
        for (const char *file : {"server.crt", "client.crt", "client.key"}) {
            if (!TestCertificates::instance().copyTo(file, m_dir.path(), file))
                return QStringLiteral("cannot copy %1").arg(file);
        }
        for (const int door : {10, 12}) {
            if (!exec(QStringLiteral("INSERT INTO Door (Id, Number, Type, Temperature, Size) VALUES (%1, '%1', 1, 1, 1)")
                          .arg(door)))
                return QStringLiteral("no door %1").arg(door);
        }
        QString error;
        if (!m_standIn.start(&error))
            return error;
        m_cluster = std::make_unique<ClusterNetwork::Manager>("T-0032", "127.0.0.1", m_standIn.lockerPort(), true);
        m_cluster->enable_master_connect();
        m_link = std::make_unique<Baykeeper::LockerComponent>(*m_cluster);
        DatabaseSynchronization::Timings quiet;
        quiet.firstCleanup = 3600000ms;
        m_sync = std::make_unique<DatabaseSynchronization::LockerComponent>(*m_link, quiet);
        EventsManager::Timings eventTimings;
        eventTimings.notify = 0ms;
        m_events = std::make_unique<EventsManager::LockerComponent>(*m_link, eventTimings);
        if (!waitForLine(QStringLiteral("the users are delivered")))
            return QStringLiteral("the users were not delivered:\n") + m_lines.join('\n');
        return QString();
    }

    // Waits for a printed line holding `part`, a new one after `from`.
    bool waitForLine(const QString &part, int from = 0)
    {
        return StateWait::until([&] { return lineIndex(part, from) >= 0; });
    }
    int lineIndex(const QString &part, int from = 0) const
    {
        for (int i = from; i < m_lines.size(); ++i) {
            if (m_lines.at(i).contains(part))
                return i;
        }
        return -1;
    }
    const QStringList &lines() const { return m_lines; }
    ManagerStandIn &standIn() { return m_standIn; }
    // Called with each printed line as the stand-in prints it.
    std::function<void(const QString &)> onLine;

    // The locker's maintenance-card registration, as the control panel makes it.
    ClusterNetwork::CallResult registerCard(const QJsonValue &number)
    {
        std::optional<ClusterNetwork::CallResult> outcome;
        ClusterNetwork::call_method(QStringLiteral("temp::App::make_tecnical_user"), number,
                                    [&outcome](ClusterNetwork::CallResult result) { outcome = std::move(result); });
        static_cast<void>(StateWait::until([&] { return outcome.has_value(); }));
        return outcome.value_or(ClusterNetwork::CallResult{QJsonValue(QStringLiteral("no answer")), {}});
    }

private:
    ManagerStandIn::Options options(const QString &statePath, std::chrono::milliseconds stateSaveDelay, bool proxy) const
    {
        ManagerStandIn::Options options;
        options.proxy = proxy;
        options.statePath = statePath;
        options.stateSaveDelay = stateSaveDelay;
        options.certificatePath = TestCertificates::instance().path("server.crt");
        options.keyPath = TestCertificates::instance().path("server.key");
        options.pinSalt = QString::fromLatin1(kSalt);
        options.lockerDatabasePath = m_db.path();
        return options;
    }

    TestDebugEngine m_debug;
    TestDatabase m_db;
    QTemporaryDir m_dir;
    QString m_previousDir;
    QStringList m_lines;
    ManagerStandIn m_standIn;
    std::unique_ptr<ClusterNetwork::Manager> m_cluster;
    std::unique_ptr<Baykeeper::LockerComponent> m_link;
    std::unique_ptr<DatabaseSynchronization::LockerComponent> m_sync;
    std::unique_ptr<EventsManager::LockerComponent> m_events;
};

} // namespace

class TestManagerStandIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(TestCertificates::instance().ok(), qPrintable(TestCertificates::instance().error()));
    }

    void deliversUsersAndTellsTheAccessLog();
    void registersMaintenanceCards();
    void registrationRebuiltAfterADropKeepsItsRows_data();
    void registrationRebuiltAfterADropKeepsItsRows();
    void tellsWhatHappenedToTheDoors();
    void keepsWhatItAcknowledged_data();
    void keepsWhatItAcknowledged();

private:
    bool waitFor(QProcess &standIn, const QString &text);
    QString m_out;
};

bool TestManagerStandIn::waitFor(QProcess &standIn, const QString &text)
{
    return StateWait::until([&] {
               m_out += QString::fromUtf8(standIn.readAllStandardOutput());
               return m_out.contains(text) || standIn.state() == QProcess::NotRunning;
           })
        && m_out.contains(text);
}

void TestManagerStandIn::deliversUsersAndTellsTheAccessLog()
{
    ProgramDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(dir.makeDatabase(doorsSql()), QString());
    QVERIFY(dir.writeSerialCode("TEST-0031\n"));
    for (const char *file : {"server.crt", "client.crt", "client.key"})
        QVERIFY(TestCertificates::instance().copyTo(file, dir.path(), file));

    QProcess standIn;
    QProcessEnvironment standInEnv = QProcessEnvironment::systemEnvironment();
    standInEnv.insert("BK_PIN_SALT", kSalt);
    standIn.setProcessEnvironment(standInEnv);
    standIn.setProcessChannelMode(QProcess::SeparateChannels);
    const QString portFile = dir.filePath("standin.port");
    standIn.start(kStandIn, {"--certificate", TestCertificates::instance().path("server.crt"), "--key",
                             TestCertificates::instance().path("server.key"), "--port-file", portFile});
    QVERIFY(standIn.waitForStarted(StateWait::limitMs()));
    QVERIFY2(waitFor(standIn, "listening on 127.0.0.1:"), qPrintable(m_out + standIn.readAllStandardError()));
    QFile port(portFile);
    QVERIFY(StateWait::until([&] { return port.exists(); }));
    QVERIFY(port.open(QIODevice::ReadOnly));
    const QString portText = QString::fromLatin1(port.readAll()).trimmed();

    QProcess program;
    program.setWorkingDirectory(dir.path());
    program.setProcessEnvironment(ProgramRun::environment(dir.path()));
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(kProgram, {"--serial-port", "simulator", "--master-host", "127.0.0.1", "--master-port", portText,
                             "--master-ssl", "yes"});
    QVERIFY(program.waitForStarted(StateWait::limitMs()));
    auto stop = qScopeGuard([&] {
        ProgramRun::endInCleanUp(program);
        ProgramRun::endInCleanUp(standIn);
    });
    const auto context = [&] { return (m_out + "\n--- program:\n" + program.readAll().right(6000)).toLocal8Bit(); };

    QVERIFY2(waitFor(standIn, "the users are delivered"), context().constData());
    QVERIFY(m_out.contains("connection 1 from the locker"));
    QVERIFY(m_out.contains("acceptance handshake done"));
    QVERIFY(m_out.contains("locker authenticated"));
    QVERIFY(m_out.contains("journal entry 1 applied by the locker"));

    // The four users, as the program stored them; the PINs hashed with the
    // locker's own salt, so that they are found at login.
    const QString database = dir.filePath("baykeeper.sqlite3");
    QCOMPARE(query(database, "SELECT a.Id, a.UserId, c.Number, c.Pin IS NOT NULL FROM Access a "
                             "JOIN AccessCard c ON c.RefAccessId = a.Id ORDER BY a.Id"),
             QString("1001|1001|7100|0\n1002|1002|7200|1\n1004|1004|7900|0"));
    QCOMPARE(query(database, "SELECT c.Pin FROM AccessCard c WHERE c.RefAccessId = 1002"),
             UserAccounts::hashPin("8642", kSalt));
    QCOMPARE(query(database, "SELECT a.UserId, p.Value FROM Access a JOIN AccessPin p ON p.RefAccessId = a.Id"),
             "1003|" + UserAccounts::hashPin("9753", kSalt));
    QCOMPARE(query(database, "SELECT ProfileId, UserId FROM MaintenanceProfileUser"), QString("1000|1004"));
    QCOMPARE(query(database, "SELECT Id, Type, DoorId, IsDeleted FROM DoorAssignment ORDER BY Id"),
             QString("1001|1|10|0\n1002|2|12|0"));

    // The card opens its door with no tap; the access-log row goes up and is
    // told.
    QFile fifo(dir.filePath("simulator.in"));
    QVERIFY(StateWait::until([&] { return fifo.exists(); }));
    QVERIFY(fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QVERIFY(fifo.write("card 7100\n") > 0);
    QVERIFY2(waitFor(standIn, "options for user 1001: MaxNumberOfAssignmentsReached"), context().constData());
    const auto waitForMatch = [&](const QRegularExpression &pattern) {
        return StateWait::until([&] {
            m_out += QString::fromUtf8(standIn.readAllStandardOutput());
            return pattern.match(m_out).hasMatch();
        });
    };
    static const QRegularExpression opened(
        "journal (\\d+): access log \\d+: door 10 opened (?:on|without a) request, assignment 1001, at ");
    QVERIFY2(waitForMatch(opened), context().constData());
    const QString entry = opened.match(m_out).captured(1);
    QVERIFY2(waitFor(standIn, "journal " + entry + " acknowledged"), context().constData());
    // The simulator closes it a few seconds later: told as a closing.
    static const QRegularExpression closed("journal \\d+: access log \\d+: door 10 closed, assignment 1001, at ");
    QVERIFY2(waitForMatch(closed), context().constData());

    // Nothing secret was printed: no salt, hash or PIN, cards masked.
    for (const char *secret : {kSalt, "$2", "PRIVATE KEY"})
        QVERIFY2(!m_out.contains(secret), secret);
    static const QRegularExpression bareCard("(?<![*\\d])(7100|7200|7900|8642|9753)(?!\\d)");
    QVERIFY2(!bareCard.match(m_out).hasMatch(), qPrintable(m_out));
    QCOMPARE(program.state(), QProcess::Running);
    // A stop request ends it cleanly (in a sanitized build: no report; its
    // leak check at the end may take many seconds on a busy machine).
    QVERIFY2(ProgramRun::end(standIn), ProgramRun::kKilledMessage);
    QCOMPARE(standIn.exitStatus(), QProcess::NormalExit);
    QCOMPARE(standIn.exitCode(), 0);
}

void TestManagerStandIn::registersMaintenanceCards()
{
    InProcessRig rig;
    const QString started = rig.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    // A card the locker holds for a user of its own, which the stand-in has
    // not delivered; and one whose row the locker refuses.
    QVERIFY(exec("INSERT INTO Access (Id, Type, UserId, CreatedAt, UpdatedAt) VALUES "
                 "(101, 4, 101, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')"));
    QVERIFY(exec("INSERT INTO AccessCard (RefAccessId, Number) VALUES (101, '4242')"));
    QVERIFY(exec("CREATE TRIGGER refuse_card BEFORE INSERT ON AccessCard WHEN NEW.Number = '5555' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    const auto maintenanceUserOf = [](const QString &number) {
        return rows("SELECT a.UserId FROM Access a JOIN AccessCard c ON c.RefAccessId = a.Id "
                    "JOIN MaintenanceProfileUser m ON m.UserId = a.UserId AND m.ProfileId = 1000 "
                    "WHERE c.Number = '" + number + "'");
    };

    struct Case
    {
        QJsonValue number;
        bool succeeds;
        QString line;
    };
    const Case cases[] = {
        // A new card: a new user, whose card is a maintenance card once the
        // answer comes.
        {QJsonValue("123456789"), true, "card registration: ****6789 is a maintenance card of user 30"},
        // The same again: nothing more to deliver.
        {QJsonValue("123456789"), true, "card registration: ****6789 is a maintenance card already (user 30"},
        // A card of the stand-in's own user 1001.
        {QJsonValue("7100"), true, "card registration: ****7100 is a maintenance card of user 1001"},
        // The locker's own card keeps its user: never a second row of it.
        {QJsonValue("4242"), true, "card registration: ****4242 is a maintenance card of user 101"},
        {QJsonValue("5555"), false, "card registration of ****5555 failed: the locker refused the entry"},
        {QJsonValue("12ab"), false, "card registration refused: no card number given"},
        {QJsonValue(123456), false, "card registration refused: no card number given"},
    };
    for (const Case &c : cases) {
        const int before = rig.lines().size();
        const ClusterNetwork::CallResult result = rig.registerCard(c.number);
        const QString context = c.number.toVariant().toString() + "\n" + rig.lines().mid(before).join('\n');
        QVERIFY2(bool(result.error) != c.succeeds, qPrintable(context));
        QVERIFY2(rig.lineIndex(c.line, before) >= 0, qPrintable(context));
        if (c.succeeds) {
            // Registered before the answer: the card is a maintenance card now.
            const QString number = c.number.toString();
            QCOMPARE(maintenanceUserOf(number).size(), 1);
            QCOMPARE(result.value.toObject().value("UserId").toVariant().toString(), maintenanceUserOf(number).first());
        }
    }
    QCOMPARE(maintenanceUserOf("7100"), QStringList{"1001"});
    QCOMPARE(maintenanceUserOf("4242"), QStringList{"101"});
    QVERIFY(maintenanceUserOf("5555").isEmpty());
    for (const char *number : {"123456789", "4242"})
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM AccessCard WHERE Number = '%1'").arg(number)), QStringList{"1"});

    // A card the stand-in registered but whose row the locker no longer
    // holds is no maintenance card: it is delivered again, never answered
    // "already".
    const QStringList registered = maintenanceUserOf("123456789");
    QCOMPARE(registered.size(), 1);
    QVERIFY(exec("DELETE FROM AccessCard WHERE Number = '123456789'"));
    QVERIFY(exec("DELETE FROM Access WHERE Id = " + registered.first()));
    const int before = rig.lines().size();
    const ClusterNetwork::CallResult again = rig.registerCard(QJsonValue("123456789"));
    const QString context = rig.lines().mid(before).join('\n');
    QVERIFY2(!again.error, qPrintable(context));
    QVERIFY2(rig.lineIndex("card registration: ****6789, a new maintenance card", before) >= 0, qPrintable(context));
    QCOMPARE(rows("SELECT COUNT(*) FROM AccessCard WHERE Number = '123456789'"), QStringList{"1"});
    QCOMPARE(maintenanceUserOf("123456789"), registered);

    // A card shown twice in a row: the second registration comes while the
    // first one's entry is on its way. One user, one row of the card.
    std::vector<std::optional<ClusterNetwork::CallResult>> twice(2);
    for (auto &outcome : twice) {
        ClusterNetwork::call_method(QStringLiteral("temp::App::make_tecnical_user"), QJsonValue("24682468"),
                                    [&outcome](ClusterNetwork::CallResult result) { outcome = std::move(result); });
    }
    QTRY_VERIFY(twice[0].has_value() && twice[1].has_value());
    QVERIFY(!twice[0]->error && !twice[1]->error);
    QCOMPARE(twice[0]->value.toObject().value("UserId"), twice[1]->value.toObject().value("UserId"));
    QCOMPARE(rows("SELECT COUNT(*) FROM AccessCard WHERE Number = '24682468'"), QStringList{"1"});
    QCOMPARE(maintenanceUserOf("24682468").size(), 1);
    // Cards by their last four digits only.
    for (const QString &line : rig.lines()) {
        for (const char *number : {"123456789", "56789", "12ab", "123456", "24682468"})
            QVERIFY2(!line.contains(number), qPrintable(line));
    }
}

void TestManagerStandIn::registrationRebuiltAfterADropKeepsItsRows_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("user"); // empty: a new one
    QTest::newRow("a new card") << "6767" << QString();
    QTest::newRow("the locker's own card") << "4242" << "101";
}

void TestManagerStandIn::registrationRebuiltAfterADropKeepsItsRows()
{
    QFETCH(QString, number);
    QFETCH(QString, user);
    InProcessRig rig(QString(), ManagerStandIn::Options().stateSaveDelay, true);
    const QString started = rig.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QVERIFY(exec("INSERT INTO Access (Id, Type, UserId, CreatedAt, UpdatedAt) VALUES "
                 "(101, 4, 101, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')"));
    QVERIFY(exec("INSERT INTO AccessCard (RefAccessId, Number) VALUES (101, '4242')"));

    // The registration's entry is sent into a link that has gone silent, and
    // the link then drops: the entry is built again, with a new id, for the
    // next connection.
    const int before = rig.lines().size();
    rig.onLine = [&rig](const QString &line) {
        if (line.startsWith("delivering journal entry ")) {
            rig.onLine = nullptr;
            rig.standIn().control("freeze");
        }
    };
    std::optional<ClusterNetwork::CallResult> outcome;
    ClusterNetwork::call_method(QStringLiteral("temp::App::make_tecnical_user"), QJsonValue(number),
                                [&outcome](ClusterNetwork::CallResult result) { outcome = std::move(result); });
    QVERIFY2(rig.waitForLine("link: freeze", before), qPrintable(rig.lines().mid(before).join('\n')));
    rig.standIn().control("cut");
    const QString applied = "card registration: ****" + number + " is a maintenance card of user ";
    QVERIFY2(rig.waitForLine(applied, before), qPrintable(rig.lines().mid(before).join('\n')));
    const QString context = rig.lines().mid(before).join('\n');
    // The call of the dropped link ended with it.
    QTRY_VERIFY(outcome.has_value());
    QVERIFY2(outcome->error, qPrintable(context));

    // Both deliveries carry the same rows.
    static const QRegularExpression delivery("^delivering journal entry (\\d+): (.*)$");
    QStringList ids;
    QStringList contents;
    for (const QString &line : rig.lines().mid(before)) {
        const QRegularExpressionMatch match = delivery.match(line);
        if (match.hasMatch()) {
            ids << match.captured(1);
            contents << match.captured(2);
        }
    }
    QVERIFY2(ids.size() == 2 && ids.at(0) != ids.at(1), qPrintable(context));
    QVERIFY2(contents.at(0) == contents.at(1), qPrintable(context));

    // The locker holds the card once, as a maintenance card of the user the
    // stand-in names.
    const QString named = rig.lines().at(rig.lineIndex(applied, before)).mid(applied.size());
    if (!user.isEmpty())
        QCOMPARE(named, user);
    QCOMPARE(rows("SELECT a.UserId FROM Access a JOIN AccessCard c ON c.RefAccessId = a.Id "
                  "JOIN MaintenanceProfileUser m ON m.UserId = a.UserId AND m.ProfileId = 1000 "
                  "WHERE c.Number = '" + number + "'"),
             QStringList{named});
    QCOMPARE(rows("SELECT COUNT(*) FROM AccessCard WHERE Number = '" + number + "'"), QStringList{"1"});

    // A retry is answered from the locker's rows: "already", the same user.
    const int retried = rig.lines().size();
    const ClusterNetwork::CallResult again = rig.registerCard(QJsonValue(number));
    QVERIFY2(!again.error, qPrintable(rig.lines().mid(retried).join('\n')));
    QVERIFY(rig.lineIndex("card registration: ****" + number + " is a maintenance card already (user " + named + ")",
                          retried)
            >= 0);
}

void TestManagerStandIn::tellsWhatHappenedToTheDoors()
{
    InProcessRig rig;
    const QString started = rig.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));

    struct Row
    {
        int door;
        bool requested;
        bool open;
        const char *told;
    };
    // The access-log rows as the door manager writes them: a change of the
    // door's reed (open after it, or not) or a failed opening (never open).
    const Row accessRows[] = {
        {10, true, true, "door 10 opened on request"},
        {10, false, false, "door 10 closed"},
        {10, true, false, "door 10 did not open on request"},
        {10, false, false, "door 10 did not open"},
        {10, false, true, "door 10 opened without a request"},
        {10, true, false, "door 10 closed"},
        // Nothing known of the door before: a closing, the most likely.
        {12, false, false, "door 12 closed"},
    };
    for (const Row &row : accessRows) {
        const int before = rig.lines().size();
        auto log = DB::DoorAccessLog::create();
        log->setDoorId(row.door);
        log->setWasRequested(row.requested);
        log->setDidOpen(row.open);
        log->setWhen(QDateTime::currentDateTimeUtc());
        log->save();
        const QString told = QStringLiteral("access log %1: %2, no assignment, at ").arg(log->getId()).arg(row.told);
        QVERIFY2(rig.waitForLine(told, before), qPrintable(told + "\n" + rig.lines().join('\n')));
    }

    // Door events, in the same words.
    const int before = rig.lines().size();
    for (const DB::OpenDoorEventReason reason : {DB::OpenDoorEventReason::DoorLeftOpen,
                                                 DB::OpenDoorEventReason::DoorDidNotOpen}) {
        auto event = DB::OpenDoorEvent::create();
        event->setDoorId(10);
        event->setReason(reason);
        event->save();
    }
    auto inhibited = DB::InhibitedDoorEvent::create();
    inhibited->setDoorId(12);
    inhibited->setInhibited(true);
    inhibited->setReason(DB::InhibitedEventReason::DoorInhibitedByMaintenanceEvent);
    inhibited->save();
    for (const char *what : {"door 10 left open (event 1, at ", "door 10 did not open (event 2, at ",
                             "door 12 inhibited by maintenance (event 3, at "})
        QVERIFY2(rig.waitForLine(what, before), qPrintable(rig.lines().mid(before).join('\n')));
}

void TestManagerStandIn::keepsWhatItAcknowledged_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("writtenWhileRunning");
    // Written on the next turn of the event loop.
    QTest::newRow("no delay") << 0 << true;
    // Not at each entry: the acknowledgements wait, and the stand-in's end
    // writes them.
    QTest::newRow("an hour") << 3600000 << false;
}

void TestManagerStandIn::keepsWhatItAcknowledged()
{
    QFETCH(int, delayMs);
    QFETCH(bool, writtenWhileRunning);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString state = dir.filePath("state.json");
    const auto kept = [&state] {
        QFile file(state);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    };
    QString key;
    qint64 last = 0;
    {
        InProcessRig rig(state, std::chrono::milliseconds(delayMs));
        const QString started = rig.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        key = DB::Manager::instance().getDatabaseKey();
        QVERIFY(!key.isEmpty());
        // Three entries of the locker's journal, pushed and acknowledged.
        for (int i = 0; i < 3; ++i) {
            auto log = DB::DoorAccessLog::create();
            log->setDoorId(10);
            log->setWasRequested(true);
            log->setDidOpen(true);
            log->setWhen(QDateTime::currentDateTimeUtc());
            log->save();
        }
        last = rows("SELECT MAX(Id) FROM MainJournal").value(0).toLongLong();
        QVERIFY(last >= 3);
        QVERIFY2(rig.waitForLine(QStringLiteral("journal %1 acknowledged").arg(last)), qPrintable(rig.lines().join('\n')));
        if (writtenWhileRunning)
            QTRY_COMPARE(kept().value(key).toVariant().toLongLong(), last);
        else
            QVERIFY(!QFile::exists(state));
    }
    // The last acknowledgement of the locker's database, for the next start.
    QCOMPARE(kept(), (QJsonObject{{key, double(last)}}));
}

QTEST_GUILESS_MAIN(TestManagerStandIn)
#include "tst_managerstandin.moc"
