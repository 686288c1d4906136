// The sample database of the run command, made by tools/make-sample-db from
// the built schema and the sample languages.
#include "tests/support/testpaths.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

const QString kSchema = QStringLiteral(BK_DB_SCHEMA_FILE);
const QString kLanguages = QStringLiteral(BK_SAMPLE_LANGUAGES_FILE);
const QString kIcons = QStringLiteral(BK_ICONS_WHITE_FILE);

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

Made make(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("python3"), QStringList{TestPaths::source("tools/make-sample-db")} + args);
    Made made;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return made;
    }
    made.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    made.err = process.readAllStandardError();
    return made;
}

QStringList standardArgs(const QString &schema, const QString &output)
{
    return {"--schema", schema, "--languages", kLanguages, "--icons", kIcons, "--output", output};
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
    void fromTheBuiltSchema();
    void doorsOnceTheSchemaHasTheirTables();
    void refusals_data();
    void refusals();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSampleDb::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSampleDb::fromTheBuiltSchema()
{
    const QString output = m_dir->filePath("sample.sqlite3");
    const Made made = make(standardArgs(kSchema, output));
    QVERIFY2(made.code == 0, made.err.constData());

    Reader reader(output);
    const QList<QStringList> languages = sampleLanguages();
    QVERIFY(languages.size() >= 2);
    QCOMPARE(reader.rows("SELECT `Order`, `Label`, `Filename` FROM `Language` ORDER BY `Id`"), languages);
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
            " JOIN `PermanentDoorAssignment` ON `PermanentDoorAssignment`.`RefDoorAssignmentId` = `DoorAssignment`.`Id`");
        QCOMPARE(assignment.size(), 1);
        const QDateTime deleted = QDateTime::fromString(assignment[0][3], "yyyy-MM-ddThh:mm:ssZ");
        QVERIFY2(deleted.isValid(), qPrintable(assignment[0][3]));
        const qint64 days = QDateTime(deleted.date(), deleted.time(), Qt::UTC).daysTo(QDateTime::currentDateTimeUtc());
        QVERIFY2(days >= 29 && days <= 31, qPrintable(assignment[0][3]));
        QCOMPARE(assignment[0].mid(0, 3) + assignment[0].mid(4), (QStringList{"1", "1", "1", "1", "0"}));
        // Changes the manager node has not received: two events, one journal entry.
        QCOMPARE(reader.rows("SELECT `Id`, `Type`, `IsSynced`, `DoorId`, `Reason` FROM `Event`"
                             " JOIN `OpenDoorEvent` ON `OpenDoorEvent`.`RefEventId` = `Event`.`Id` ORDER BY `Id`"),
                 (QList<QStringList>{{"1", "1", "0", "1", "1"}, {"2", "1", "0", "2", "1"}}));
        QCOMPARE(reader.rows("SELECT `RefMainJournalId`, `RefDoorId` FROM `MainJournalDoor`"),
                 (QList<QStringList>{{"1", "3"}}));
        QCOMPARE(reader.rows("SELECT COUNT(*) FROM `MainJournal`").value(0).value(0), QString("1"));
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

void TestSampleDb::refusals_data()
{
    QTest::addColumn<QByteArray>("languages"); // null: the sample file
    QTest::addColumn<bool>("outputExists");

    QTest::newRow("output exists") << QByteArray() << true;
    QTest::newRow("order not a number") << QByteArray("x|English||EN|#000000\n") << false;
    QTest::newRow("too few fields") << QByteArray("1|English\n") << false;
}

void TestSampleDb::refusals()
{
    QFETCH(QByteArray, languages);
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

QTEST_GUILESS_MAIN(TestSampleDb)
#include "tst_sampledb.moc"
