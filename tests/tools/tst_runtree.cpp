// tools/run builds only its own tree. A build directory configured from
// another tree (a copied checkout's ./build-run, a shared BK_BUILD_DIR) is
// configured afresh when it lies inside this tree and refused, untouched,
// when it lies outside; either way no other tree's sources are compiled.
// On fixture trees: the real script, a package check that finds everything,
// and a one-file C program whose text names its tree, built with the real
// cmake and ninja. The script then stops at its check of the built files,
// the fixture building only the program of them.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

#include <sys/stat.h>

namespace {

const QString kScript = QStringLiteral(BK_RUN_SCRIPT);
// A configure and build of the fixture takes seconds; a loaded machine may
// take minutes, and that is not what is tested.
const int kStepMs = 240000;
const QByteArray kIncomplete = "is missing: the build is not complete";
const QByteArray kNoWork = "ninja: no work to do.";

bool writeFile(const QString &path, const QByteArray &text, bool executable = false)
{
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(text) != text.size())
        return false;
    file.close();
    return !executable
           || file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program's source, which names the tree it is in.
bool writeSource(const QString &tree, const QByteArray &name)
{
    return writeFile(tree + "/app/main.c",
                     "#include <stdio.h>\nint main(void) { puts(\"built from the tree " + name
                         + "\"); return 0; }\n");
}

// A source tree as tools/run sees one: its targets by their names, a
// program among them.
bool makeTree(const QString &tree)
{
    const QByteArray script = readFile(kScript);
    return !script.isEmpty() && writeFile(tree + "/tools/run", script, true)
           && writeFile(tree + "/tools/setup-deps.sh", "#!/bin/sh\nexit 0\n", true)
           && writeFile(tree + "/CMakeLists.txt", R"(cmake_minimum_required(VERSION 3.19)
project(fixture C)
set(BK_SERVICE_USER "" CACHE STRING "who may call the service")
add_subdirectory(app)
add_custom_target(bk_schema)
add_custom_target(bk-hashpin)
add_custom_target(bk-manager-standin)
)")
           && writeFile(tree + "/app/CMakeLists.txt", "add_executable(baykeeper main.c)\n")
           && writeSource(tree, "original");
}

// Runs a command to its end: its status, -1 when it did not end.
int run(const QString &program, const QStringList &arguments, QByteArray *output,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    const bool ended = process.waitForFinished(kStepMs);
    *output = process.readAll();
    if (!ended || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        output->prepend("not ended in time, or killed:\n");
        return -1;
    }
    return process.exitCode();
}

// The tree's tools/run with the build directory `build` (none: its default)
// and the working directory `work`; the build is not given the time to
// build anything else than what the script asks for.
int runScript(const QString &tree, const QString &build, const QString &work, bool prebuilt, QByteArray *output)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("BK_BUILD_DIR");
    env.remove("BK_RUN_PREBUILT");
    if (!build.isEmpty())
        env.insert("BK_BUILD_DIR", build);
    if (prebuilt)
        env.insert("BK_RUN_PREBUILT", "1");
    env.insert("BK_RUN_DIR", work);
    env.insert("BK_JOBS", "2");
    return run(tree + "/tools/run", {}, output, env);
}

// Every file and folder below `dir` with its size and modification time.
std::map<QString, QByteArray> snapshot(const QString &dir)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info{};
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
            files[path] = QByteArray::number(qint64(info.st_size)) + ' ' + QByteArray::number(qint64(info.st_mtim.tv_sec))
                          + '.' + QByteArray::number(qint64(info.st_mtim.tv_nsec));
    }
    return files;
}

// The tree whose source the build directory's program was built from.
QByteArray builtFrom(const QString &build)
{
    static const QByteArray mark = "built from the tree ";
    const QByteArray program = readFile(build + "/app/baykeeper");
    const int at = program.indexOf(mark);
    if (at < 0)
        return "(no program)";
    const int from = at + mark.size();
    return program.mid(from, program.indexOf('\0', from) - from);
}

// What the cache says it was configured for (CMAKE_HOME_DIRECTORY,
// CMAKE_CACHEFILE_DIR).
QString cached(const QString &build, const QByteArray &key)
{
    for (const QByteArray &line : readFile(build + "/CMakeCache.txt").split('\n')) {
        if (line.startsWith(key + ":INTERNAL="))
            return QString::fromUtf8(line.mid(key.size() + 10));
    }
    return QString();
}

} // namespace

class TestRunTree : public QObject
{
    Q_OBJECT

private slots:
    void buildsOnlyItsOwnTree_data();
    void buildsOnlyItsOwnTree();
};

void TestRunTree::buildsOnlyItsOwnTree_data()
{
    // `said`: the line tools/run gives for the build directory, with
    // {orig}, {copy} and {base} for the paths (none: it says nothing of
    // it); `built`: the tree the program is then built from, none when the
    // build directory is to be left as it was.
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("prebuilt");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QByteArray>("built");

    QTest::newRow("a copied tree's ./build-run: afresh")
        << "copied tree" << false << "== {copy}/build-run was configured from {orig}: configuring it afresh for this tree"
        << QByteArray("copy");
    QTest::newRow("a copied tree whose original is gone: afresh")
        << "copied tree, original gone" << false
        << "== {copy}/build-run was configured from {orig} (gone): configuring it afresh for this tree"
        << QByteArray("copy");
    QTest::newRow("a build directory outside, shared with another tree: refused")
        << "shared" << false
        << "== {base}/shared was configured from {orig}, not from this tree {copy}: nothing done; name a build "
           "directory of this tree with BK_BUILD_DIR, or remove that one"
        << QByteArray();
    QTest::newRow("a build directory copied inside its own tree: afresh")
        << "copied build directory" << false
        << "== {orig}/build-copy was configured in {orig}/build-run: configuring it afresh where it is"
        << QByteArray("original");
    QTest::newRow("its own tree through a symlinked path: as it is") << "symlink" << false << QString()
                                                                     << QByteArray("original");
    QTest::newRow("BK_RUN_PREBUILT: runs what is there, and says whose it is")
        << "copied tree" << true << "== {copy}/build-run was configured from {orig}: running what it holds (BK_RUN_PREBUILT)"
        << QByteArray();
}

void TestRunTree::buildsOnlyItsOwnTree()
{
    QFETCH(QString, layout);
    QFETCH(bool, prebuilt);
    QFETCH(QString, said);
    QFETCH(QByteArray, built);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // CMake keeps physical paths, and so do the expected lines.
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    const QString orig = base + "/orig";
    const QString copy = base + "/copy";
    QVERIFY(makeTree(orig));

    // The original tree configured and built by its own tools/run.
    QByteArray output;
    const QString shared = base + "/shared";
    const QString origBuild = layout == "shared" ? shared : orig + "/build-run";
    QCOMPARE(runScript(orig, layout == "shared" ? shared : QString(), base + "/run-orig", false, &output), 1);
    QVERIFY2(output.contains(kIncomplete), output.constData());
    QVERIFY2(builtFrom(origBuild) == "original", output.constData());

    QString tree = orig;
    QString build = orig + "/build-run";
    QString given; // BK_BUILD_DIR
    if (layout.startsWith("copied tree") || layout == "shared") {
        QVERIFY2(run("cp", {"-a", orig, copy}, &output) == 0, output.constData());
        QVERIFY(writeSource(copy, "copy"));
        // The original's source changes too: a build from it compiles it.
        QVERIFY(writeSource(orig, "original, edited"));
        tree = copy;
        build = copy + "/build-run";
        if (layout == "shared")
            build = given = shared;
        if (layout == "copied tree, original gone")
            QVERIFY(QDir(orig).removeRecursively());
    } else if (layout == "copied build directory") {
        QVERIFY2(run("cp", {"-a", orig + "/build-run", orig + "/build-copy"}, &output) == 0, output.constData());
        build = given = orig + "/build-copy";
    } else if (layout == "symlink") {
        QVERIFY(QFile::link(orig, base + "/link"));
        tree = base + "/link";
        build = tree + "/build-run";
    }
    said.replace("{orig}", orig).replace("{copy}", copy).replace("{base}", base);

    const std::map<QString, QByteArray> before = snapshot(build);
    const QString work = base + "/run";
    const int status = runScript(tree, given, work, prebuilt, &output);
    if (built.isEmpty()) {
        // Nothing built, nothing changed in the build directory.
        QVERIFY2(snapshot(build) == before, output.constData());
        if (!prebuilt) {
            // Refused with its line alone, before the working directory
            // was made.
            QCOMPARE(status, 1);
            QCOMPARE(QString::fromUtf8(output), said + "\n");
            QVERIFY(!QFileInfo::exists(work));
            return;
        }
    }
    QCOMPARE(status, 1);
    QVERIFY2(output.contains(kIncomplete), output.constData());
    if (!built.isEmpty()) {
        // Built from this tree's source, never from the other tree's.
        const QByteArray from = builtFrom(build);
        QVERIFY2(from == built, QByteArray("built from the tree " + from + ", not " + built + ":\n" + output).constData());
    }
    if (said.isEmpty()) {
        QVERIFY2(!output.contains("== " + build.toUtf8() + " was configured"), output.constData());
    } else {
        QVERIFY2(output.startsWith(said.toUtf8() + "\n"), output.constData());
        QCOMPARE(output.count(" was configured "), 1);
    }
    if (built.isEmpty())
        return;
    // Configured for this tree, in this directory.
    QCOMPARE(QFileInfo(cached(build, "CMAKE_HOME_DIRECTORY")).canonicalFilePath(),
             QFileInfo(tree).canonicalFilePath());
    QCOMPARE(QFileInfo(cached(build, "CMAKE_CACHEFILE_DIR")).canonicalFilePath(),
             QFileInfo(build).canonicalFilePath());

    // A second start with nothing changed configures nothing and builds
    // nothing.
    QCOMPARE(runScript(tree, given, work, false, &output), 1);
    QVERIFY2(output.contains(kNoWork), output.constData());
    QVERIFY2(!output.contains("-- Configuring") && !output.contains(" was configured "), output.constData());
}

QTEST_GUILESS_MAIN(TestRunTree)
#include "tst_runtree.moc"
