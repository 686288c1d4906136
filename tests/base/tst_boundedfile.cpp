// The bounded read of a small file on the event loop: what is read, what is
// refused unopened, what is refused once opened, and a file that reads on
// past what its size said.

#include "base/boundedfile.h"
#include "tests/support/filemodes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(BoundedRead::Outcome)
Q_DECLARE_METATYPE(OpenFailure)

namespace {

constexpr qint64 kBound = 4096;

// Tells whether anything opened a path while it watched it.
class OpenWatch
{
public:
    explicit OpenWatch(const QString &path)
    {
        m_descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_descriptor >= 0)
            m_watch = ::inotify_add_watch(m_descriptor, QFile::encodeName(path).constData(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool ok() const { return m_watch >= 0; }
    bool opened() const
    {
        alignas(inotify_event) char buffer[4096];
        return ::read(m_descriptor, buffer, sizeof buffer) > 0;
    }

private:
    int m_descriptor = -1;
    int m_watch = -1;
};

// What this thread's reads have returned so far, as the kernel counts it
// ("rchar"); -1 when it does not.
qint64 bytesReadSoFar()
{
    const int descriptor = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    char buffer[512];
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer - 1);
    ::close(descriptor);
    if (got <= 0)
        return -1;
    buffer[got] = '\0';
    long long value = -1;
    return std::sscanf(buffer, "rchar: %lld", &value) == 1 ? qint64(value) : -1;
}

} // namespace

class TestBoundedFile : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void fileThatReadsOnPastItsSize_data();
    void fileThatReadsOnPastItsSize();
};

void TestBoundedFile::read_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("size");                // of a regular file
    QTest::addColumn<BoundedRead::Outcome>("outcome");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("errorText");          // what the log says of it
    QTest::addColumn<bool>("opened");                // the path was opened
    QTest::addColumn<OpenFailure>("failure");        // of a path that failed to open

    const OpenFailure there = OpenFailure::There;
    QTest::newRow("small file") << "file" << qint64(100) << BoundedRead::Read << 0 << QString() << true << there;
    QTest::newRow("empty file") << "file" << qint64(0) << BoundedRead::Read << 0 << QString() << true << there;
    QTest::newRow("at the bound") << "file" << kBound << BoundedRead::Read << 0 << QString() << true << there;
    // Refused from its size alone, unopened.
    QTest::newRow("a byte above the bound") << "file" << kBound + 1 << BoundedRead::TooLarge << 0 << QString()
                                            << false << there;
    QTest::newRow("1 GiB, sparse") << "file" << (qint64(1) << 30) << BoundedRead::TooLarge << 0 << QString() << false
                                   << there;
    // Only a name that is not there at all is missing.
    QTest::newRow("missing") << "missing" << qint64(0) << BoundedRead::OpenFailed << ENOENT
                             << "No such file or directory" << false << OpenFailure::NotThere;
    QTest::newRow("under a file") << "under a file" << qint64(0) << BoundedRead::OpenFailed << ENOTDIR
                                  << "Not a directory" << false << OpenFailure::NotThere;
    QTest::newRow("link to nothing") << "dangling" << qint64(0) << BoundedRead::OpenFailed << ENOENT
                                     << "No such file or directory" << false << OpenFailure::LinkToNothing;
    // Opening a named pipe would wait for a writer, or let one go on.
    QTest::newRow("named pipe") << "pipe" << qint64(0) << BoundedRead::NotRegular << 0 << QString() << false << there;
    QTest::newRow("folder") << "folder" << qint64(0) << BoundedRead::NotRegular << 0 << QString() << false << there;
    QTest::newRow("unreadable") << "unreadable" << qint64(10) << BoundedRead::OpenFailed << EACCES
                                << "Permission denied" << false << there;
    // A regular, empty file to stat whose read at offset 0 fails, as a
    // worn card's may.
    QTest::newRow("read fails") << "/proc/self/mem" << qint64(0) << BoundedRead::ReadFailed << EIO
                                << "Input/output error" << true << there;
}

void TestBoundedFile::read()
{
    QFETCH(QString, kind);
    QFETCH(qint64, size);
    QFETCH(BoundedRead::Outcome, outcome);
    QFETCH(int, error);
    QFETCH(QString, errorText);
    QFETCH(bool, opened);
    QFETCH(OpenFailure, failure);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath("file");
    const QByteArray name = QFile::encodeName(path);
    QByteArray content;
    std::optional<FileModes::ModesBindThisProcess> modesBind;
    if (kind == "file" || kind == "unreadable") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (size <= kBound + 1) {
            for (qint64 i = 0; i < size; ++i)
                content.append(char('a' + i % 26));
            QCOMPARE(file.write(content), size);
        } else {
            QVERIFY(file.resize(size));
        }
        file.close();
        if (kind == "unreadable") {
            QVERIFY(::chmod(name.constData(), 0) == 0);
            modesBind.emplace();
            if (QFile(path).open(QIODevice::ReadOnly))
                QSKIP("file modes do not bind this process");
        }
    } else if (kind == "under a file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        path = dir.filePath("file/name");
    } else if (kind == "dangling") {
        QVERIFY(QFile::link(dir.filePath("nothing"), path));
    } else if (kind == "pipe") {
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
    } else if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("file"));
    } else if (kind.startsWith('/')) {
        path = kind;
    }
    std::optional<OpenWatch> watch;
    // A watch needs the path readable; nothing opens what cannot be opened.
    if (path.startsWith(dir.path()) && kind != "missing" && kind != "dangling" && kind != "unreadable"
        && kind != "under a file") {
        watch.emplace(path);
        QVERIFY(watch->ok());
    }

    const BoundedRead read = readBoundedFile(path, kBound);
    QCOMPARE(read.outcome, outcome);
    QCOMPARE(read.error, error);
    if (outcome == BoundedRead::Read)
        QCOMPARE(read.content, content);
    else
        QVERIFY(read.content.isEmpty());
    if (outcome == BoundedRead::TooLarge)
        QCOMPARE(read.size, size);
    if (error != 0)
        QCOMPARE(read.errorString(), errorText);
    if (outcome == BoundedRead::OpenFailed)
        QCOMPARE(whatFailedToOpen(path, read.error), failure);
    if (watch)
        QCOMPARE(watch->opened(), opened);
}

void TestBoundedFile::fileThatReadsOnPastItsSize_data()
{
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<bool>("taken");
    // Its content is a KiB or more.
    QTest::newRow("past the bound") << qint64(64) << false;
    QTest::newRow("within the bound") << (qint64(1) << 20) << true;
}

// A /proc file is empty to stat and reads on: past the bound it is read no
// further than one byte past it and refused, within it read whole. What the
// reads took is what the kernel counted for this thread, less what counting
// it costs.
void TestBoundedFile::fileThatReadsOnPastItsSize()
{
    QFETCH(qint64, bound);
    QFETCH(bool, taken);
    const QString path = QStringLiteral("/proc/self/status");
    struct stat info{};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
    QVERIFY(S_ISREG(info.st_mode));
    QCOMPARE(qint64(info.st_size), qint64(0));

    const qint64 first = bytesReadSoFar();
    const qint64 before = bytesReadSoFar();
    const BoundedRead read = readBoundedFile(path, bound);
    const qint64 after = bytesReadSoFar();
    if (taken) {
        QCOMPARE(read.outcome, BoundedRead::Read);
        QVERIFY(read.content.startsWith("Name:"));
        QVERIFY(read.content.size() > 64);
    } else {
        QCOMPARE(read.outcome, BoundedRead::TooLarge);
        QCOMPARE(read.size, qint64(-1));
        QVERIFY(read.content.isEmpty());
    }

    if (first < 0 || before < 0 || after < 0)
        QSKIP("this kernel does not count a thread's reads: what the read took is not checked");
    // The count's own text may gain a digit or two between two readings.
    const qint64 slack = 8;
    const qint64 took = after - before - (before - first);
    if (taken) {
        // The count tells what was read.
        QVERIFY2(qAbs(took - read.content.size()) <= slack,
                 qPrintable(QStringLiteral("%1 bytes read for %2").arg(took).arg(read.content.size())));
    } else {
        QVERIFY2(took <= bound + 1 + slack, qPrintable(QStringLiteral("%1 bytes read").arg(took)));
    }
}

QTEST_GUILESS_MAIN(TestBoundedFile)
#include "tst_boundedfile.moc"
