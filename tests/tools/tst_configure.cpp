// A build directory configured again with nothing changed has nothing to
// build: the configure writes no file that the build reads unless its content
// changed, so a start of tools/run after one compiles nothing.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

#include <sys/stat.h>

namespace {

const QString kSource = QStringLiteral(BK_SOURCE_PATH);
const QString kCmake = QStringLiteral(BK_CMAKE_COMMAND);
// The build's own ninja, or the one on the PATH when it is built otherwise.
const QString kNinja = QFileInfo(QStringLiteral(BK_MAKE_PROGRAM)).fileName() == QLatin1String("ninja")
                           ? QStringLiteral(BK_MAKE_PROGRAM)
                           : QStandardPaths::findExecutable(QStringLiteral("ninja"));

// Runs a command to its end; its output, or why it failed (one that does
// not end is said at the caller's line).
bool run(const QString &program, const QStringList &arguments, QByteArray *output,
         const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    const bool killed = !StateWait::forEnd(process, file, line);
    *output = process.readAll();
    if (killed) {
        output->prepend(QByteArray("not ended in time:\n"));
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The modification time of every file the build reads that the configure
// may write: those in the build directory. Sources are left out: one saved
// while the test runs is no sign of the configure.
bool inputTimes(const QString &build, std::map<QString, qint64> *times, QByteArray *output,
                const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (!run(kNinja, {"-C", build, "-t", "inputs", "all"}, output, file, line))
        return false;
    const QString inside = QDir(build).absolutePath() + QLatin1Char('/');
    for (const QByteArray &line : output->split('\n')) {
        if (line.isEmpty() || line.startsWith("ninja:"))
            continue;
        const QString path = QDir(build).absoluteFilePath(QString::fromLocal8Bit(line));
        if (!path.startsWith(inside))
            continue;
        struct stat info{};
        if (::stat(QFile::encodeName(path).constData(), &info) == 0)
            (*times)[path] = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    return !times->empty();
}

} // namespace

class TestConfigure : public QObject
{
    Q_OBJECT

private slots:
    void secondConfigureLeavesNothingToBuild();
};

void TestConfigure::secondConfigureLeavesNothingToBuild()
{
    if (kNinja.isEmpty())
        QSKIP("no ninja");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString build = dir.path();
    QByteArray output;
    // As tools/run configures its build directory.
    const QStringList configure{"-S", kSource, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                                "-DCMAKE_MAKE_PROGRAM=" + kNinja};
    QVERIFY2(run(kCmake, configure, &output), output.constData());
    // The target built from a file the configure writes: the precompiled
    // headers' library.
    QVERIFY2(run(kNinja, {"-C", build, "bk_pch"}, &output), output.constData());
    std::map<QString, qint64> before;
    QVERIFY2(inputTimes(build, &before, &output), output.constData());
    QVERIFY(before.count(QDir(build).absoluteFilePath("pch/empty.cpp")) == 1);

    QVERIFY2(run(kCmake, {"-S", kSource, "-B", build}, &output), output.constData());
    QVERIFY2(run(kNinja, {"-C", build, "-n", "bk_pch"}, &output), output.constData());
    QVERIFY2(output.contains("ninja: no work to do."), output.constData());
    std::map<QString, qint64> after;
    QVERIFY2(inputTimes(build, &after, &output), output.constData());
    QStringList rewritten;
    for (const auto &[path, time] : before) {
        const auto found = after.find(path);
        if (found == after.end() || found->second != time)
            rewritten << path;
    }
    QVERIFY2(rewritten.isEmpty(), qPrintable("written again by the configure: " + rewritten.join(", ")));
}

QTEST_GUILESS_MAIN(TestConfigure)
#include "tst_configure.moc"
