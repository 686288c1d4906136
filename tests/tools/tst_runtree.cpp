// tools/run builds only its own tree. A build directory configured from
// another tree (a copied checkout's ./build-run, a shared BK_BUILD_DIR) is
// configured afresh when it lies inside this tree and refused, untouched,
// when it lies outside; either way no other tree's sources are compiled.
// A start cut while it configures (a Ctrl-C) leaves nothing that a later
// start takes for a configured build directory of this tree.
// On fixture trees: the real script, a package check that finds everything,
// and a one-file C program whose text names its tree, built with the real
// cmake and ninja. The script then stops at its check of the built files,
// the fixture building only the program of them.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

#include <sys/stat.h>

namespace {

const QString kScript = QStringLiteral(BK_RUN_SCRIPT);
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

// Runs a command to its end: its status, -1 when it did not end (said at
// the caller's line).
int run(const QString &program, const QStringList &arguments, QByteArray *output,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(), const char *file = __builtin_FILE(),
        int line = __builtin_LINE())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    const bool killed = !StateWait::forEnd(process, file, line);
    *output = process.readAll();
    if (killed || process.exitStatus() != QProcess::NormalExit) {
        output->prepend("not ended in time, or killed:\n");
        return -1;
    }
    return process.exitCode();
}

// The environment of tools/run with the build directory `build` (none: its
// default) and the working directory `work`; the build is not given the
// time to build anything else than what the script asks for. `pathFirst`: a
// folder put first on its PATH.
QProcessEnvironment scriptEnvironment(const QString &build, const QString &work, bool prebuilt,
                                      const QString &pathFirst = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!pathFirst.isEmpty())
        env.insert("PATH", pathFirst + ':' + env.value("PATH"));
    env.remove("BK_BUILD_DIR");
    env.remove("BK_RUN_PREBUILT");
    if (!build.isEmpty())
        env.insert("BK_BUILD_DIR", build);
    if (prebuilt)
        env.insert("BK_RUN_PREBUILT", "1");
    env.insert("BK_RUN_DIR", work);
    env.insert("BK_JOBS", "2");
    return env;
}

// The tree's tools/run, to its end.
int runScript(const QString &tree, const QString &build, const QString &work, bool prebuilt, QByteArray *output,
              const QString &pathFirst = {}, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    return run(tree + "/tools/run", {}, output, scriptEnvironment(build, work, prebuilt, pathFirst), file, line);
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
    void cutConfigureIsNotTakenForDone_data();
    void cutConfigureIsNotTakenForDone();
    void oneStartAtATimeUsesABuildDirectory_data();
    void oneStartAtATimeUsesABuildDirectory();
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
    // CMake keeps a path as it was named to it, and the trees are started
    // by their canonical paths: the lines name them so.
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

void TestRunTree::cutConfigureIsNotTakenForDone_data()
{
    // `cut`: where the configure of the first start is cut. CMake writes
    // the cache once it has configured, then the rules and build.ninja
    // last. `kept`: the build.ninja the cut leaves, "as it was" before the
    // configure or "the other tree's", as an earlier tools/run left it,
    // which kept it there.
    QTest::addColumn<QString>("cut");
    QTest::addColumn<QString>("kept");

    QTest::newRow("while configuring, before its cache") << "configure" << "as it was";
    QTest::newRow("after the configure, before the build files") << "generate" << "as it was";
    QTest::newRow("by an earlier tools/run, beside the other tree's build.ninja") << "generate"
                                                                                  << "the other tree's";
}

void TestRunTree::cutConfigureIsNotTakenForDone()
{
    QFETCH(QString, cut);
    QFETCH(QString, kept);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    const QString orig = base + "/orig";
    const QString copy = base + "/copy";
    QVERIFY(makeTree(orig));
    QByteArray output;
    QCOMPARE(runScript(orig, QString(), base + "/run-orig", false, &output), 1);
    QVERIFY2(builtFrom(orig + "/build-run") == "original", output.constData());
    QVERIFY2(run("cp", {"-a", orig, copy}, &output) == 0, output.constData());
    QVERIFY(writeSource(copy, "copy"));
    QVERIFY(writeSource(orig, "original, edited"));
    const QString build = copy + "/build-run";
    const QString otherNinja = base + "/other-build.ninja";
    QVERIFY2(run("cp", {"-p", build + "/build.ninja", otherNinja}, &output) == 0, output.constData());

    // A cmake that configures as asked, then leaves the build directory as
    // a Ctrl-C at the cut would: the cache it had ("configure") or the one
    // it wrote ("generate"), neither rules nor a build.ninja of its own.
    const QString realCmake = QStandardPaths::findExecutable("cmake");
    QVERIFY(!realCmake.isEmpty());
    const QString bin = base + "/cut-bin";
    QVERIFY(writeFile(bin + "/cmake", QStringLiteral(R"sh(#!/bin/sh
case " $* " in *" -S "*) ;; *) exec '%1' "$@" ;; esac
b=
previous=
for argument; do
  [ "$previous" = -B ] && b=$argument
  previous=$argument
done
keep='%2/kept'
rm -rf "$keep" && mkdir -p "$keep"
for file in build.ninja CMakeCache.txt; do
  [ ! -e "$b/$file" ] || cp -p "$b/$file" "$keep/$file"
done
'%1' "$@" || exit
rm -f "$b/build.ninja" "$b/CMakeFiles/rules.ninja"
if [ '%3' = configure ]; then
  rm -f "$b/CMakeCache.txt"
  [ ! -e "$keep/CMakeCache.txt" ] || cp -p "$keep/CMakeCache.txt" "$b/CMakeCache.txt"
fi
if [ -n '%4' ]; then
  cp -p '%4' "$b/build.ninja"
elif [ -e "$keep/build.ninja" ]; then
  cp -p "$keep/build.ninja" "$b/build.ninja"
fi
exit 130
)sh")
                                               .arg(realCmake, base, cut, kept == "as it was" ? QString() : otherNinja)
                                               .toUtf8(),
                      true));

    const QString work = base + "/run";
    QCOMPARE(runScript(copy, QString(), work, false, &output, bin), 130);
    QVERIFY2(output.contains("== the build's configuration failed (status 130)"), output.constData());

    // The next start configures again, for this tree, and builds this
    // tree's source.
    QCOMPARE(runScript(copy, QString(), work, false, &output), 1);
    QVERIFY2(output.contains(kIncomplete), output.constData());
    QVERIFY2(output.contains("-- Configuring done") && output.contains("-- Generating done"), output.constData());
    const QByteArray from = builtFrom(build);
    QVERIFY2(from == "copy", QByteArray("built from the tree " + from + ":\n" + output).constData());
    QCOMPARE(QFileInfo(cached(build, "CMAKE_HOME_DIRECTORY")).canonicalFilePath(), copy);

    // And the one after it configures nothing.
    QCOMPARE(runScript(copy, QString(), work, false, &output), 1);
    QVERIFY2(output.contains(kNoWork), output.constData());
    QVERIFY2(!output.contains("-- Configuring"), output.constData());
}

void TestRunTree::oneStartAtATimeUsesABuildDirectory_data()
{
    // `second`: the tree of the start that comes while the first one
    // configures a new build directory outside both.
    QTest::addColumn<QString>("second");

    QTest::newRow("another tree: refused once the first has built") << "copy";
    QTest::newRow("the same tree: nothing left to build") << "orig";
}

void TestRunTree::oneStartAtATimeUsesABuildDirectory()
{
    QFETCH(QString, second);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    const QString orig = base + "/orig";
    const QString copy = base + "/copy";
    QVERIFY(makeTree(orig));
    QVERIFY(makeTree(copy));
    QVERIFY(writeSource(copy, "copy"));
    const QString shared = base + "/shared";

    // A cmake that holds the first start's configure until it is let go
    // (or the test's folder is gone).
    const QString realCmake = QStandardPaths::findExecutable("cmake");
    QVERIFY(!realCmake.isEmpty());
    const QString bin = base + "/held-bin";
    const QString holding = base + "/configure-held";
    const QString release = base + "/configure-released";
    QVERIFY(writeFile(bin + "/cmake", QStringLiteral(R"sh(#!/bin/sh
case " $* " in *" -S "*)
  : >'%2'
  while [ ! -e '%3' ] && [ -d '%4' ]; do sleep 0.1; done ;;
esac
exec '%1' "$@"
)sh")
                                          .arg(realCmake, holding, release, base)
                                          .toUtf8(),
                      true));

    const auto startScript = [&](QProcess &process, const QString &tree, const QString &work,
                                 const QString &pathFirst) {
        process.setProcessEnvironment(scriptEnvironment(shared, work, false, pathFirst));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(tree + "/tools/run", QStringList());
    };
    QProcess first;
    startScript(first, orig, base + "/run-first", bin);
    QVERIFY(first.waitForStarted(StateWait::limitMs()));
    QByteArray firstSaid;
    QVERIFY2(StateWait::until(
                 [&] {
                     firstSaid += first.readAll();
                     return QFileInfo::exists(holding) || first.state() == QProcess::NotRunning;
                 },
                 [&] { return "the first start's configure; it said:\n" + QString::fromUtf8(firstSaid); })
                 && QFileInfo::exists(holding),
             firstSaid.constData());

    // The second one says at once that it waits, and does nothing else
    // while the first one configures and builds.
    const QString waiting =
        "== another start is using the build directory " + shared + ": waiting until it has built\n";
    QProcess next;
    QByteArray said;
    startScript(next, second == "copy" ? copy : orig, base + "/run-second", QString());
    QVERIFY(next.waitForStarted(StateWait::limitMs()));
    QVERIFY2(StateWait::until(
                 [&] {
                     said += next.readAll();
                     return said.contains('\n') || next.state() == QProcess::NotRunning;
                 },
                 [&] { return "a line of the second start; it said: " + QString::fromUtf8(said); }),
             said.constData());
    QCOMPARE(QString::fromUtf8(said), waiting);

    QVERIFY(writeFile(release, QByteArray()));
    QVERIFY2(StateWait::forEnd(first), firstSaid.constData());
    firstSaid += first.readAll();
    QCOMPARE(first.exitCode(), 1);
    QVERIFY2(firstSaid.contains(kIncomplete), firstSaid.constData());
    QVERIFY2(StateWait::forEnd(next), said.constData());
    said += next.readAll();
    QCOMPARE(next.exitCode(), 1);
    QVERIFY2(builtFrom(shared) == "original", (firstSaid + "\n---\n" + said).constData());
    // Nothing of its own configured or built, whatever its tree.
    QVERIFY2(!said.contains("-- Configuring") && !said.contains("Building C") && !said.contains("Linking C"),
             said.constData());
    if (second == "copy") {
        QCOMPARE(QString::fromUtf8(said),
                 waiting + "== " + shared + " was configured from " + orig + ", not from this tree " + copy
                     + ": nothing done; name a build directory of this tree with BK_BUILD_DIR, or remove that one\n");
        QVERIFY(!QFileInfo::exists(base + "/run-second"));
    } else {
        QVERIFY2(said.contains(kNoWork) && said.contains(kIncomplete), said.constData());
    }
}

QTEST_GUILESS_MAIN(TestRunTree)
#include "tst_runtree.moc"
