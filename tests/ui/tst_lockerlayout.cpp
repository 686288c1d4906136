// The door grid's layout file, read once per change and within bounds, and
// the filtered view over an object list.
#include "base/boundedfile.h"
#include "tests/support/filemodes.h"
#include "tests/support/logcapture.h"
#include "ui/lockerlayout.h"
#include "ui/qmllistmodelproxy.h"
#include "ui/qmllistmodelwrapper.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exercises LockerLayoutSpecification, which turns a JSON layout file into the map specification()
// returns, and QmlListModelProxy, a filtered view over a QmlListModelWrapper. Each layout test
// puts a file, pipe, link or folder in a temporary directory and builds the specification on that
// path. It then checks valid(), specification() and the lines LogCapture gathered from that point
// on. Together the tests pin down that the file is read at use rather than at construction, and
// that a sound read is kept until the file changes. They also cover the size, column, cell and
// span bounds, and the rule of one log line per change.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // Succeeds only if the file opens, dropping any earlier content, and every byte is written; a
    // short write counts as failure, so a test that QVERIFYs it never goes on with a partial file.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A "lockerSpec" of `columns` columns holding `cells` cells in all, spread
// as evenly as they go.
QByteArray gridOf(int columns, int cells)
{
    QJsonArray grid;
    for (int c = 0; c < columns; ++c) {
        QJsonArray column;
        // Column c takes cells c, c + columns, c + 2·columns and so on, each numbered one past its
        // index: gridOf(3, 7) gives columns {1, 4, 7}, {2, 5} and {3, 6}. With fewer cells than
        // columns, the trailing columns stay empty arrays.
        for (int i = c; i < cells; i += columns)
            column.append(QJsonObject{{"colSpan", 1}, {"number", i + 1}});
        grid.append(column);
    }
    // The result is the compact object {"lockerSpec": [[cell, ...], ...]}, and every cell in it
    // spans one row.
    return QJsonDocument(QJsonObject{{"lockerSpec", grid}}).toJson(QJsonDocument::Compact);
}

QObject *named(const QString &name, QObject *parent)
{
    // Owned by parent, so the object goes when the list passed as parent in the proxy tests goes.
    auto *object = new QObject(parent);
    object->setObjectName(name);
    return object;
}

} // namespace

using namespace std::chrono_literals;

// Each slot is one QtTest case, and each _data slot feeds its partner one row at a time; the proxy
// slots use no layout file at all.
class TestLockerLayoutSpecification : public QObject
{
    Q_OBJECT

private slots:
    void fileContent_data();
    void fileContent();
    void missingFile();
    void filesThatAreNoLayout_data();
    void filesThatAreNoLayout();
    void fileThatCannotBeRead_data();
    void fileThatCannotBeRead();
    void readsThatFailForAWhile();
    void oneLinePerChange();
    void spansBeyondTheBound_data();
    void spansBeyondTheBound();
    void nestedValuesAndRereading();
    void relativePathFollowsTheWorkingDirectory();

    void proxyShowsThePassingObjects();
    void proxyFollowsTheSourceResets();
    void proxyRowBeyondThePassingObjects();
};

void TestLockerLayoutSpecification::fileContent_data()
{
    // A row gives the file's bytes, whether valid() and a filled specification() are expected,
    // and, for a refusal, the start of the last logged line.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("logged"); // start of the line specification() logs, if any

    // An object without lockerSpec is accepted as it is: the map holds whatever the object held,
    // here nothing.
    QTest::newRow("empty object") << QByteArray("{}") << true << QString();
    // Only a top-level object is a layout: an array, a bare number and no bytes at all are each
    // refused with their own message, of which only the start is pinned.
    QTest::newRow("array") << QByteArray("[]") << false
                           << QStringLiteral("[LockerLayoutSpecification] layout file \"layout.json\" does not hold");
    QTest::newRow("empty file") << QByteArray() << false
                                << QStringLiteral("[LockerLayoutSpecification] layout file \"layout.json\" is empty");
    QTest::newRow("malformed") << QByteArray("{\"lockerSpec\": [") << false
                               << QStringLiteral("[LockerLayoutSpecification] layout file \"layout.json\" is not valid JSON:");
    QTest::newRow("number") << QByteArray("7") << false
                            << QStringLiteral("[LockerLayoutSpecification] layout file \"layout.json\"");
    // Keys other than lockerSpec pass through unchecked.
    QTest::newRow("other keys only") << QByteArray("{\"columns\": 3}") << true << QString();

    // The bounds: as many columns and cells as a bank holds, and no more.
    const int columns = LockerLayoutSpecification::kMaxColumns;
    const int cells = LockerLayoutSpecification::kMaxCells;
    // gridOf(columns, columns) puts exactly one cell in each column, so only the column count
    // meets its bound; one column more gets a line naming both the count and the bound.
    QTest::newRow("most columns") << gridOf(columns, columns) << true << QString();
    QTest::newRow("one column too many")
        << gridOf(columns + 1, columns + 1) << false
        << QStringLiteral("[LockerLayoutSpecification] layout file \"layout.json\" has %1 columns, more than %2")
               .arg(columns + 1)
               .arg(columns);
    // Eight columns hold the cells in both rows; only the total differs, kMaxCells against one
    // more.
    QTest::newRow("most cells") << gridOf(8, cells) << true << QString();
    QTest::newRow("one cell too many")
        << gridOf(8, cells + 1) << false
        << QStringLiteral("[LockerLayoutSpecification] layout file \"layout.json\" has %1 cells, more than %2")
               .arg(cells + 1)
               .arg(cells);
    // Blanks around a small object: the size alone refuses it, unread.
    const qint64 size = LockerLayoutSpecification::kMaxFileSize;
    // kMaxFileSize - 2 spaces plus the two braces make exactly kMaxFileSize bytes, which passes;
    // one more space makes kMaxFileSize + 1, and the line reports that size against the bound.
    QTest::newRow("largest file") << QByteArray(int(size) - 2, ' ') + "{}" << true << QString();
    QTest::newRow("one byte too large")
        << QByteArray(int(size) - 1, ' ') + "{}" << false
        << QStringLiteral("[LockerLayoutSpecification] layout file \"layout.json\" holds %1 bytes, more than %2")
               .arg(size + 1)
               .arg(size);
}

void TestLockerLayoutSpecification::fileContent()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    QFETCH(QString, logged);

    // The working directory moves into the temporary one, so the relative name layout.json, which
    // the expected lines quote, resolves there.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(writeFile(QStringLiteral("layout.json"), content));
    LockerLayoutSpecification layout(QStringLiteral("layout.json"));

    // The capture starts after construction and before the first use, so it holds what valid() and
    // specification() log.
    LogCapture log;
    QCOMPARE(layout.valid(), valid);
    const QVariantMap map = layout.specification();
    if (valid) {
        QVERIFY(log.lines().isEmpty());
        // A valid file comes back as the object it holds, compared after turning the map back into
        // JSON.
        QCOMPARE(QJsonObject::fromVariantMap(map), QJsonDocument::fromJson(content).object());
    } else {
        QVERIFY(map.isEmpty());
        // On refusal the map is empty and the last line must begin with the row's prefix; the
        // whole log is printed otherwise.
        QVERIFY2(!log.lines().isEmpty() && log.lines().last().startsWith(logged), qPrintable(log.text()));
    }
}

void TestLockerLayoutSpecification::missingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // defaultFileName() inside the empty temporary directory names a file that is not there.
    const QString path = dir.filePath(LockerLayoutSpecification::defaultFileName());
    LockerLayoutSpecification layout(path);
    QSignalSpy validChanged(&layout, &LockerLayoutSpecification::validChanged);

    LogCapture log;
    QVERIFY(!layout.valid());
    QVERIFY(log.lines().isEmpty()); // no file simply means no grid
    QVERIFY(layout.specification().isEmpty());
    // valid() stays silent, but specification() logs one line with the system's reason.
    // validChanged never fires, because the layout is invalid throughout.
    QCOMPARE(log.lines(), QStringList{QStringLiteral("error loading locker layout specification,  \"%1\" \"No such file or directory\"")
                                          .arg(path)});
    QCOMPARE(validChanged.count(), 0);
}

// What the layout file's path may name besides a file: none of it is read,
// and nothing waits on it (a pipe without a writer would hold the screens).
void TestLockerLayoutSpecification::filesThatAreNoLayout_data()
{
    // Each row names how the path is made below: a FIFO, a symbolic link to /dev/zero, or a
    // directory.
    QTest::addColumn<QString>("kind");
    QTest::newRow("pipe") << "pipe";
    QTest::newRow("link to an endless device") << "device";
    QTest::newRow("folder") << "folder";
}

void TestLockerLayoutSpecification::filesThatAreNoLayout()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(LockerLayoutSpecification::defaultFileName());
    const QByteArray name = QFile::encodeName(path);
    // The pipe gets owner read-write mode; the link is followed to the character device it names,
    // so the refusal covers a link's target as well as the path itself.
    if (kind == "pipe")
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    else if (kind == "device")
        QCOMPARE(::symlink("/dev/zero", name.constData()), 0);
    else
        QVERIFY(QDir(dir.path()).mkdir(LockerLayoutSpecification::defaultFileName()));
    LockerLayoutSpecification layout(path);

    LogCapture log;
    QVERIFY(!layout.valid());
    QVERIFY(layout.specification().isEmpty());
    // All three kinds get the same single line, and the map stays empty.
    QCOMPARE(log.lines(),
             QStringList{QStringLiteral("[LockerLayoutSpecification] layout file \"%1\" is not a regular file").arg(path)});
}

// A file that is there but cannot be opened or read is said once with its
// reason, however often it is used, and gives no grid.
void TestLockerLayoutSpecification::fileThatCannotBeRead_data()
{
    QTest::addColumn<QString>("kind");
    // reason is the tail of the one expected line, after the quoted path.
    QTest::addColumn<QString>("reason");
    // A regular, empty file to stat whose read fails, as a worn card's may.
    QTest::newRow("read fails") << "read fails" << "can not be read: Input/output error";
    QTest::newRow("not allowed") << "not allowed" << "can not be opened: Permission denied";
    // A dangling link gets a message of its own, unlike the plain missing file of missingFile.
    QTest::newRow("link to nothing") << "link to nothing" << "is a link to a file that is not there";
}

void TestLockerLayoutSpecification::fileThatCannotBeRead()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(LockerLayoutSpecification::defaultFileName());
    // Kept in an optional so the FileModes guard is built only for the permission row and lives
    // until the test returns.
    std::optional<FileModes::ModesBindThisProcess> modesBind;
    if (kind == "read fails") {
        QVERIFY(QFile::link("/proc/self/mem", path));
    } else if (kind == "not allowed") {
        QVERIFY(writeFile(path, "{}"));
        // With every permission bit cleared the owner cannot open the file, as long as file modes
        // bind this process at all; the probe open below finds out and skips the row otherwise.
        QVERIFY(QFile::setPermissions(path, {}));
        modesBind.emplace();
        if (QFile(path).open(QIODevice::ReadOnly))
            QSKIP("file modes do not bind this process");
    } else {
        // gone.json is never created, so the link points nowhere.
        QVERIFY(QFile::link(dir.filePath("gone.json"), path));
    }
    LockerLayoutSpecification layout(path);

    LogCapture log;
    // Three uses, one line: the reason is logged once however often the unchanged file is
    // consulted.
    for (int use = 0; use < 3; ++use)
        QVERIFY(!layout.valid());
    QCOMPARE(log.lines(),
             QStringList{QStringLiteral("[LockerLayoutSpecification] layout file \"%1\" %2").arg(path, reason)});
}

// A file whose reads fail for a while, as on a worn card, is read again at
// every use: the grid comes back at the first use after the reads succeed,
// with nothing about the file changed.
void TestLockerLayoutSpecification::readsThatFailForAWhile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(LockerLayoutSpecification::defaultFileName());
    QVERIFY(writeFile(path, "{\"lockerSpec\": []}"));
    // Settled: its times are older than the first read.
    QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch()
                > QFileInfo(path).metadataChangeTime().toMSecsSinceEpoch() + 10);
    LockerLayoutSpecification layout(path, nullptr, 0ms);
    bool failing = true;
    int reads = 0;
    // setReader replaces the bounded read with this lambda, which counts calls. While failing is
    // set, it reports ReadFailed with EIO together with the file's real stat data and size, so the
    // outcome is an I/O error on a file that looks unchanged.
    layout.setReader([&](const QString &file, qint64 bound) {
        ++reads;
        if (!failing)
            return readBoundedFile(file, bound);
        BoundedRead read;
        read.outcome = BoundedRead::ReadFailed;
        read.error = EIO;
        ::stat(QFile::encodeName(file).constData(), &read.info);
        read.size = qint64(read.info.st_size);
        return read;
    });

    LogCapture log;
    for (int use = 0; use < 3; ++use)
        QVERIFY(!layout.valid());
    // A failed read is not kept as the file's state: each of the three uses reads again, yet only
    // one line is logged.
    QCOMPARE(reads, 3);
    const QStringList said{
        QStringLiteral("[LockerLayoutSpecification] layout file \"%1\" can not be read: Input/output error").arg(path)};
    QCOMPARE(log.lines(), said);

    failing = false;
    // Once reads succeed, the same untouched file turns valid at the next use without a further
    // line.
    QVERIFY(layout.valid());
    QCOMPARE(layout.specification().keys(), QStringList{"lockerSpec"});
    QCOMPARE(log.lines(), said);
    // Read, it is read again only when it changes.
    const int readsOnceSound = reads;
    QVERIFY(layout.valid());
    QCOMPARE(reads, readsOnceSound);
}

// A file is checked once per change: uses in between say nothing more, a
// changed file is checked (and refused) again.
void TestLockerLayoutSpecification::oneLinePerChange()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(LockerLayoutSpecification::defaultFileName());
    LockerLayoutSpecification layout(path);
    // One column past kMaxColumns with one cell in each, so the file is refused for its column
    // count.
    const int columns = LockerLayoutSpecification::kMaxColumns + 1;
    QVERIFY(writeFile(path, gridOf(columns, columns)));

    LogCapture log;
    for (int use = 0; use < 5; ++use) {
        QVERIFY(!layout.valid());
        QVERIFY(layout.specification().isEmpty());
    }
    // Five uses of the unchanged file give a single refusal line.
    QCOMPARE(log.lines().size(), 1);

    // A rewrite is a change: the array is checked once more and refused for not holding an object,
    // adding exactly one line.
    QVERIFY(writeFile(path, "[]"));
    for (int use = 0; use < 5; ++use)
        QVERIFY(!layout.valid());
    QCOMPARE(log.lines().size(), 2);
    QVERIFY2(log.lines().last().endsWith("does not hold a JSON object"), qPrintable(log.text()));

    // A valid rewrite is taken at once and logs nothing.
    QVERIFY(writeFile(path, "{\"lockerSpec\": []}"));
    QVERIFY(layout.valid());
    QCOMPARE(log.lines().size(), 2);
}

void TestLockerLayoutSpecification::spansBeyondTheBound_data()
{
    QTest::addColumn<QByteArray>("span"); // of the second cell of the first column, as the file writes it
    QTest::addColumn<QString>("logged");  // the line about it; empty when the cell is kept

    const int most = LockerLayoutSpecification::kMaxSpan;
    // Door 5 is the second cell of the first column. A refused span is therefore named by column
    // 1, cell 2 and the door number, together with the span and the bound.
    const QString leftOut = QStringLiteral(
        "[LockerLayoutSpecification] layout file \"layout.json\" column 1, cell 2 (door 5) left out: colSpan %1 is "
        "more than %2, the most rows a layout holds");
    QTest::newRow("1") << QByteArray("1") << QString();
    QTest::newRow("the most") << QByteArray::number(most) << QString();
    // A JSON string holding a number within the bound counts as that number, and the cell is kept.
    QTest::newRow("a text of the most") << "\"" + QByteArray::number(most) + "\"" << QString();
    QTest::newRow("one more") << QByteArray::number(most + 1) << leftOut.arg(most + 1).arg(most);
    // Doubles in the line take the six-significant-digit %g form: 1e9 reads 1e+09, the largest
    // double 1.79769e+308.
    QTest::newRow("just over the most") << QByteArray::number(most) + ".5" << leftOut.arg(most + 0.5).arg(most);
    QTest::newRow("a billion") << QByteArray("1e9") << leftOut.arg("1e+09").arg(most);
    QTest::newRow("the largest double") << QByteArray("1.7976931348623157e308")
                                        << leftOut.arg("1.79769e+308").arg(most);
    // A refused string appears in the line exactly as the file writes it, quotes and leading space
    // included.
    QTest::newRow("a text of a billion") << QByteArray("\" 1e9\"") << leftOut.arg("\" 1e9\"").arg(most);
}

// A cell spanning more rows than a layout holds is left out with a line
// naming it; its column keeps its other cells, the other columns are whole,
// and a file read again unchanged logs nothing more.
void TestLockerLayoutSpecification::spansBeyondTheBound()
{
    QFETCH(QByteArray, span);
    QFETCH(QString, logged);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    // Column 1 holds door 4, the cell under test (door 5) and an empty cell spanning two rows;
    // column 2 holds door 6, spanning three. Only the span under test changes between rows.
    QVERIFY(writeFile(QStringLiteral("layout.json"),
                      R"({"lockerSpec": [[{"colSpan": 1, "number": 4}, {"colSpan": )" + span
                          + R"(, "number": 5}, {"colSpan": 2, "empty": true}], [{"colSpan": 3, "number": 6}]]})"));
    LockerLayoutSpecification layout(QStringLiteral("layout.json"));

    LogCapture log;
    for (int use = 0; use < 3; ++use) {
        QVERIFY(layout.valid());
        const QVariantList columns = layout.specification().value(QStringLiteral("lockerSpec")).toList();
        QCOMPARE(columns.size(), 2);
        QStringList first;
        // Cells without a number, like the empty one, read as blank, so a refused door 5 leaves 4
        // then blank.
        for (const QVariant &cell : columns.at(0).toList())
            first << cell.toMap().value(QStringLiteral("number"), QStringLiteral("blank")).toString();
        QCOMPARE(first, logged.isEmpty() ? QStringList({"4", "5", "blank"}) : QStringList({"4", "blank"}));
        // The second column keeps its one cell in every row: a refusal touches only the offending
        // cell.
        QCOMPARE(columns.at(1).toList().size(), 1);
    }
    // Three reads of the unchanged file log the left-out cell at most once.
    QCOMPARE(log.lines(), logged.isEmpty() ? QStringList() : QStringList{logged});
}

void TestLockerLayoutSpecification::nestedValuesAndRereading()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(LockerLayoutSpecification::defaultFileName());
    LockerLayoutSpecification layout(path);
    // No file yet, so invalid; the later write must still be seen.
    QVERIFY(!layout.valid());

    QVERIFY(writeFile(path, R"({"lockerSpec": [[{"colSpan": 1, "number": "7", "color": "#aabbcc"},
                                                {"colSpan": 2, "empty": false}],
                                               [{"colSpan": 3, "number": 12}]]})"));
    // Nothing cached: the new file shows on the next read.
    QVERIFY(layout.valid());
    const QVariantList columns = layout.specification().value(QStringLiteral("lockerSpec")).toList();
    QCOMPARE(columns.size(), 2);
    const QVariantList first = columns.at(0).toList();
    QCOMPARE(first.size(), 2);
    // A number given as a string stays a string, and extra keys such as color pass through.
    QCOMPARE(first.at(0).toMap().value(QStringLiteral("number")).toString(), QStringLiteral("7"));
    QCOMPARE(first.at(0).toMap().value(QStringLiteral("color")).toString(), QStringLiteral("#aabbcc"));
    // The empty key is kept even when it is false.
    QVERIFY(first.at(1).toMap().contains(QStringLiteral("empty")));
    QCOMPARE(columns.at(1).toList().at(0).toMap().value(QStringLiteral("number")).toInt(), 12);

    // Rewritten in place at once with as many bytes: seen all the same,
    // whatever the file system's time steps.
    QVERIFY(writeFile(path, "{\"a\": 1}"));
    QCOMPARE(layout.specification().keys(), QStringList{"a"});
    QVERIFY(writeFile(path, "{\"b\": 2}"));
    QCOMPARE(layout.specification().keys(), QStringList{"b"});

    // Once the file is removed, the next use is invalid again.
    QVERIFY(QFile::remove(path));
    QVERIFY(!layout.valid());
}

void TestLockerLayoutSpecification::relativePathFollowsTheWorkingDirectory()
{
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(first.isValid() && second.isValid());
    QVERIFY(writeFile(first.filePath(LockerLayoutSpecification::defaultFileName()), "{\"a\": 1}"));
    QVERIFY(writeFile(second.filePath(LockerLayoutSpecification::defaultFileName()), "{\"b\": 2}"));
    // The relative name is kept as given and resolved against the current directory at each read,
    // so a change of directory switches files with no new specification.
    LockerLayoutSpecification layout(LockerLayoutSpecification::defaultFileName());
    QVERIFY(QDir::setCurrent(first.path()));
    QCOMPARE(layout.specification().keys(), QStringList{"a"});
    QVERIFY(QDir::setCurrent(second.path()));
    QCOMPARE(layout.specification().keys(), QStringList{"b"});
}

void TestLockerLayoutSpecification::proxyShowsThePassingObjects()
{
    QmlListModelWrapper list;
    for (const char *name : {"a1", "b1", "a2", "b2", "a3"})
        list.append(named(QString::fromLatin1(name), &list));
    // The predicate keeps the objects whose name starts with 'a': three of the five.
    QmlListModelProxy proxy(&list, [](QObject *object) { return object->objectName().startsWith('a'); });

    QCOMPARE(proxy.rowCount(), 3);
    // The proxy is a flat single-column model with the source's role names, and its indexes have
    // no parent.
    QCOMPARE(proxy.columnCount(), 1);
    QCOMPARE(proxy.roleNames(), list.roleNames());
    QVERIFY(!proxy.parent(proxy.index(0, 0)).isValid());
    QStringList shown;
    // The expected order, a3 down to a1, is the reverse of the appends.
    for (int row = 0; row < proxy.rowCount(); ++row)
        shown << proxy.data(proxy.index(row, 0), QmlListModelWrapper::ItemRole).value<QObject *>()->objectName();
    QCOMPARE(shown, QStringList({"a3", "a2", "a1"})); // the list's order
    // Any role gives the object.
    QCOMPARE(proxy.data(proxy.index(1, 0), Qt::DisplayRole).value<QObject *>()->objectName(), QStringLiteral("a2"));
}

void TestLockerLayoutSpecification::proxyFollowsTheSourceResets()
{
    QmlListModelWrapper list;
    // A predicate that passes everything makes the proxy mirror the source row for row.
    QmlListModelProxy proxy(&list, [](QObject *) { return true; });
    QSignalSpy aboutToReset(&proxy, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy reset(&proxy, &QAbstractItemModel::modelReset);
    QObject *item = named(QStringLiteral("x"), &list);
    list.append(item);
    QCOMPARE(proxy.rowCount(), 1);
    list.remove(item);
    QCOMPARE(proxy.rowCount(), 0);
    // The append and the remove each reach the proxy as one full reset, so there are two of each
    // signal.
    QCOMPARE(aboutToReset.count(), 2);
    QCOMPARE(reset.count(), 2);
}

void TestLockerLayoutSpecification::proxyRowBeyondThePassingObjects()
{
    QmlListModelWrapper list;
    list.append(named(QStringLiteral("a"), &list));
    bool pass = true;
    QmlListModelProxy proxy(&list, [&pass](QObject *) { return pass; });
    // The index is taken while the one object passes.
    const QModelIndex index = proxy.index(0, 0);
    QVERIFY(index.isValid());
    // The filter changed under a held index.
    pass = false;
    // data() on a row the filter no longer covers throws std::logic_error, while an invalid index
    // simply yields an invalid QVariant.
    QVERIFY_EXCEPTION_THROWN(proxy.data(index, QmlListModelWrapper::ItemRole), std::logic_error);
    QVERIFY(!proxy.data(QModelIndex(), QmlListModelWrapper::ItemRole).isValid());
}

// Runs under QCoreApplication: these tests use only QObject models and files.
QTEST_GUILESS_MAIN(TestLockerLayoutSpecification)
#include "tst_lockerlayout.moc"
