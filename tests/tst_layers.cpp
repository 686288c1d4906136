// The folders of the program are its libraries, in layers: a folder includes
// only the folders its library links. An include that points up a layer
// (db or hardware reaching for cluster, ui or app; ui or cluster reaching for
// app) would make the library graph circular again, so it fails here first.

#include "tests/support/testpaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

namespace {

// Each folder and the folders it may include besides its own: the library
// graph of the CMake files, bottom up.
const std::map<QString, QStringList> &rules()
{
    static const QStringList db = {"base", "db/core", "db/models"};
    static const QStringList hardware = {"base", "hardware/modbus", "hardware/hmi", "hardware/devices"};
    static const std::map<QString, QStringList> table = {
        {"base", {}},
        {"db/core", {"base"}},
        {"db/models", {"base", "db/core"}},
        {"hardware/modbus", {"base"}},
        {"hardware/hmi", {"base", "hardware/modbus"}},
        {"hardware/devices", {"base", "hardware/modbus", "hardware/hmi"}},
        {"cluster", db},
        {"ui", db + hardware + QStringList{"cluster"}},
        {"sim", hardware},
        {"sim/manager", {"base", "cluster"}},
        {"app", db + hardware + QStringList{"cluster", "ui", "sim"}},
    };
    return table;
}

// Top-level folders that are no part of the program's library graph.
const QStringList kOutside = {"tests", "bench", "tools", "qml", "dbus"};

bool isBuildTree(const QString &dir)
{
    return QFileInfo::exists(dir + QStringLiteral("/CMakeCache.txt"));
}

// The C++ sources of `folder` itself, not of its sub-folders.
QStringList sourcesOf(const QString &root, const QString &folder)
{
    return QDir(root + QLatin1Char('/') + folder)
        .entryList({QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDir::Name);
}

// Every folder below the top-level folders of the graph that holds C++
// sources, relative to the root.
QStringList foldersWithSources(const QString &root)
{
    QStringList found;
    const QStringList tops = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &top : tops) {
        if (kOutside.contains(top) || top.startsWith(QLatin1Char('.')) || isBuildTree(root + QLatin1Char('/') + top)
            || !QFileInfo::exists(root + QLatin1Char('/') + top + QStringLiteral("/CMakeLists.txt")))
            continue;
        QStringList dirs{root + QLatin1Char('/') + top};
        QDirIterator it(dirs.first(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            dirs << it.next();
        for (const QString &dir : dirs) {
            const QString relative = QDir(root).relativeFilePath(dir);
            if (!sourcesOf(root, relative).isEmpty())
                found << relative;
        }
    }
    return found;
}

// The quoted includes with a folder in `folder`'s sources that lead to a
// folder not allowed to it, as "file:line includes "x/y.h"".
QStringList upwardIncludes(const QString &root, const QString &folder, const QStringList &allowed)
{
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*"([^"]+)/[^"/]+")"));
    QStringList found;
    for (const QString &name : sourcesOf(root, folder)) {
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(root + QLatin1Char('/') + path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            found << path + QStringLiteral(": cannot be read");
            continue;
        }
        int line = 0;
        while (!file.atEnd()) {
            const QString text = QString::fromUtf8(file.readLine());
            ++line;
            const QRegularExpressionMatch match = include.match(text);
            if (!match.hasMatch())
                continue;
            const QString target = match.captured(1);
            if (target != folder && !allowed.contains(target))
                found << QStringLiteral("%1:%2 includes \"%3\"").arg(path).arg(line).arg(text.trimmed().section('"', 1, 1));
        }
    }
    return found;
}

} // namespace

class TestLayers : public QObject
{
    Q_OBJECT

private slots:
    void includesFollowTheGraph_data();
    void includesFollowTheGraph();
    void everyFolderHasARule();
    void upwardIncludeIsFound();
};

void TestLayers::includesFollowTheGraph_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("allowed");
    for (const auto &rule : rules())
        QTest::newRow(qPrintable(rule.first)) << rule.first << rule.second;
}

void TestLayers::includesFollowTheGraph()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, allowed);
    const QString root = TestPaths::sourceDir();
    QVERIFY2(QFileInfo(root + QLatin1Char('/') + folder).isDir(), qPrintable(folder + " is gone: drop its rule"));
    const QStringList found = upwardIncludes(root, folder, allowed);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

void TestLayers::everyFolderHasARule()
{
    QStringList missing;
    for (const QString &folder : foldersWithSources(TestPaths::sourceDir())) {
        if (rules().count(folder) == 0)
            missing << folder;
    }
    QVERIFY2(missing.isEmpty(), qPrintable("folders without a rule: " + missing.join(QStringLiteral(", "))));
}

// The checker itself, on a tree of its own: a commented-out include, a
// system include and one of the own folder pass; the one reaching up does not.
void TestLayers::upwardIncludeIsFound()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("db/core")));
    QFile source(root.filePath(QStringLiteral("db/core/statement.cpp")));
    QVERIFY(source.open(QIODevice::WriteOnly | QIODevice::Text));
    source.write("#include \"db/core/statement.h\"\n"
                 "#include \"base/debugengine.h\"\n"
                 "#include <QtSql/qsqlquery.h>\n"
                 "// #include \"ui/door.h\"\n"
                 "  #  include \"app/commonapplication.h\"\n");
    source.close();
    QCOMPARE(upwardIncludes(root.path(), QStringLiteral("db/core"), rules().at(QStringLiteral("db/core"))),
             QStringList{"db/core/statement.cpp:5 includes \"app/commonapplication.h\""});
}

QTEST_APPLESS_MAIN(TestLayers)
#include "tst_layers.moc"
