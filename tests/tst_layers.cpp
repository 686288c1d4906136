// The folders of the program are its libraries, in layers: a source includes
// only from the folders of the libraries its target links, as CMake links
// them. Every folder is on the include path, so an include the links do not
// cover compiles and works until the graph is changed or made circular; it
// fails here first. The graph is the build's own (tests/linkgraph.json,
// written when the build is configured), walked here.

#include "tests/support/testpaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>

namespace {

// Top-level folders that are no part of the program's library graph: the tests
// and benchmarks (their helper headers serve several targets), the build-time
// tools, the screens' resources and the bus policy.
const QStringList kOutside = {"tests", "bench", "tools", "qml", "dbus"};

// The project's targets with their own sources and their links to each other.
class LinkGraph
{
public:
    // Reads the graph as the build writes it; false, with the reason in
    // `error`, when it cannot.
    bool read(const QByteArray &json, QString *error)
    {
        QJsonParseError parse;
        const QJsonObject targets = QJsonDocument::fromJson(json, &parse).object().value("targets").toObject();
        if (parse.error != QJsonParseError::NoError || targets.isEmpty()) {
            *error = QStringLiteral("no targets (%1)").arg(parse.errorString());
            return false;
        }
        for (auto it = targets.begin(); it != targets.end(); ++it) {
            const QJsonObject entry = it.value().toObject();
            Target &target = m_targets[it.key()];
            const QString type = entry.value("type").toString();
            target.usage = strings(entry.value("interface"));
            // A header-only library compiles nothing: its headers are built
            // by its users, with what it passes on to them.
            target.links = type == QLatin1String("INTERFACE_LIBRARY") ? target.usage : strings(entry.value("links"));
            const bool library = type.endsWith(QLatin1String("_LIBRARY"));
            for (const QString &source : strings(entry.value("sources"))) {
                m_owners[source] << it.key();
                QStringList &libraries = m_folderLibraries[QFileInfo(source).path()];
                if (library && !libraries.contains(it.key()))
                    libraries << it.key();
            }
        }
        return true;
    }

    // The targets whose sources list `path` (relative to the source tree).
    QStringList owners(const QString &path) const
    {
        const auto it = m_owners.find(path);
        return it == m_owners.end() ? QStringList() : it->second;
    }

    // The libraries built from the sources of `folder`.
    QStringList librariesOf(const QString &folder) const
    {
        const auto it = m_folderLibraries.find(folder);
        return it == m_folderLibraries.end() ? QStringList() : it->second;
    }

    // `target` and the targets whose headers it may use: those it links, and
    // what each of them passes on to its users, transitively. A private link
    // passes nothing on.
    QSet<QString> closure(const QString &target) const
    {
        QSet<QString> reached{target};
        QStringList pending = linksOf(target, &Target::links);
        while (!pending.isEmpty()) {
            const QString next = pending.takeFirst();
            if (reached.contains(next) || m_targets.count(next) == 0)
                continue;
            reached << next;
            pending << linksOf(next, &Target::usage);
        }
        return reached;
    }

private:
    struct Target
    {
        QStringList links;
        QStringList usage;
    };

    static QStringList strings(const QJsonValue &value)
    {
        QStringList list;
        for (const QJsonValue &item : value.toArray())
            list << item.toString();
        return list;
    }

    QStringList linksOf(const QString &target, QStringList Target::*list) const
    {
        const auto it = m_targets.find(target);
        return it == m_targets.end() ? QStringList() : it->second.*list;
    }

    std::map<QString, Target> m_targets;
    std::map<QString, QStringList> m_owners;
    std::map<QString, QStringList> m_folderLibraries;
};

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

// What the sources of `folder` break: a source that no target builds, and a
// quoted include from a folder none of whose libraries the including target
// links, as "file:line includes "x/y.h" (bk_y), which bk_x does not link".
QStringList strayIncludes(const QString &root, const LinkGraph &graph, const QString &folder)
{
    static const QRegularExpression include(QStringLiteral(R"re(^\s*#\s*include\s*"(([^"]+)/[^"/]+)")re"));
    QStringList found;
    for (const QString &name : sourcesOf(root, folder)) {
        const QString path = folder + QLatin1Char('/') + name;
        const QStringList owners = graph.owners(path);
        if (owners.isEmpty()) {
            found << path + QStringLiteral(": built by no target (list it in its folder's CMakeLists.txt)");
            continue;
        }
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
            const QStringList libraries = graph.librariesOf(match.captured(2));
            for (const QString &owner : owners) {
                const QSet<QString> linked = graph.closure(owner);
                if (std::any_of(libraries.begin(), libraries.end(),
                                [&](const QString &library) { return linked.contains(library); }))
                    continue;
                const QString where = QStringLiteral("%1:%2 includes \"%3\"").arg(path).arg(line).arg(match.captured(1));
                found << (libraries.isEmpty()
                              ? where + QStringLiteral(", which no library builds")
                              : where + QStringLiteral(" (%1), which %2 does not link").arg(libraries.join(", "), owner));
            }
        }
    }
    return found;
}

// A small graph in the build's format, shaped like the program's: the
// lock-board codec links nothing of the project, the board link links it and
// the base, the simulator only the board link, the database core the base
// and (privately) a store of its own, a header-only journal passes the
// database core on.
const char kFixtureGraph[] = R"({"targets": {
    "bk_base": {"type": "STATIC_LIBRARY", "sources": ["base/debugengine.h", "base/debugengine.cpp"],
        "links": [], "interface": []},
    "bk_modbus": {"type": "STATIC_LIBRARY", "sources": ["hardware/modbus/modbus.cpp"],
        "links": ["Qt5::Core"], "interface": ["Qt5::Core"]},
    "bk_hmi": {"type": "STATIC_LIBRARY", "sources": ["hardware/hmi/rs232.cpp"],
        "links": ["bk_base", "bk_modbus"], "interface": ["bk_base", "bk_modbus"]},
    "bk_devices": {"type": "STATIC_LIBRARY", "sources": ["hardware/devices/lock.cpp"],
        "links": ["bk_hmi", "bk_base"], "interface": ["bk_hmi", "bk_base"]},
    "bk_sim": {"type": "STATIC_LIBRARY", "sources": ["sim/simulator.cpp"],
        "links": ["bk_hmi"], "interface": ["bk_hmi"]},
    "bk_store": {"type": "STATIC_LIBRARY", "sources": ["db/store/store.cpp"],
        "links": [], "interface": []},
    "bk_db": {"type": "STATIC_LIBRARY", "sources": ["db/core/statement.cpp"],
        "links": ["bk_base", "bk_store"], "interface": ["bk_base"]},
    "bk_journal": {"type": "INTERFACE_LIBRARY", "sources": ["db/journal/journal.h"],
        "links": [], "interface": ["bk_db"]},
    "bk_models": {"type": "STATIC_LIBRARY", "sources": ["db/models/door.cpp"],
        "links": ["bk_db"], "interface": ["bk_db"]},
    "bk_app": {"type": "STATIC_LIBRARY", "sources": ["app/commonapplication.cpp"],
        "links": ["bk_models", "bk_devices", "bk_sim"], "interface": ["bk_models", "bk_devices", "bk_sim"]},
    "baykeeper": {"type": "EXECUTABLE", "sources": ["app/main.cpp"],
        "links": ["bk_app"], "interface": []}
}})";

} // namespace

class TestLayers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void includesFollowTheLinks_data();
    void includesFollowTheLinks();
    void strayIncludeIsFound_data();
    void strayIncludeIsFound();

private:
    LinkGraph m_graph;
};

void TestLayers::initTestCase()
{
    QFile file(QStringLiteral(BK_LINK_GRAPH_FILE));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName() + ": " + file.errorString()));
    QString error;
    QVERIFY2(m_graph.read(file.readAll(), &error), qPrintable(file.fileName() + ": " + error));
}

void TestLayers::includesFollowTheLinks_data()
{
    QTest::addColumn<QString>("folder");
    for (const QString &folder : foldersWithSources(TestPaths::sourceDir()))
        QTest::newRow(qPrintable(folder)) << folder;
}

void TestLayers::includesFollowTheLinks()
{
    QFETCH(QString, folder);
    const QStringList found = strayIncludes(TestPaths::sourceDir(), m_graph, folder);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

// The checker itself, on a tree of its own and the fixture graph: one source
// per row, with what the checker reports on it.
void TestLayers::strayIncludeIsFound_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("found");

    QTest::newRow("sim includes hardware/devices, linking only hardware/hmi")
        << "sim/simulator.cpp" << QByteArray("#include \"hardware/devices/lock.h\"\n")
        << QStringList{"sim/simulator.cpp:1 includes \"hardware/devices/lock.h\" (bk_devices), which bk_sim does not link"};
    QTest::newRow("hardware/modbus includes base, linking nothing of the project")
        << "hardware/modbus/modbus.cpp" << QByteArray("#include \"hardware/modbus/modbus.h\"\n#include \"base/debugengine.h\"\n")
        << QStringList{"hardware/modbus/modbus.cpp:2 includes \"base/debugengine.h\" (bk_base), which bk_modbus does not link"};
    QTest::newRow("db/core includes app, a layer up")
        << "db/core/statement.cpp"
        << QByteArray("#include \"db/core/statement.h\"\n"
                      "#include \"base/debugengine.h\"\n"
                      "#include <QtSql/qsqlquery.h>\n"
                      "// #include \"ui/door.h\"\n"
                      "#include \"local.h\"\n"
                      "  #  include \"app/commonapplication.h\"\n")
        << QStringList{"db/core/statement.cpp:6 includes \"app/commonapplication.h\" (bk_app), which bk_db does not link"};
    QTest::newRow("what a link passes on is reached")
        << "sim/simulator.cpp"
        << QByteArray("#include \"hardware/hmi/rs232.h\"\n#include \"hardware/modbus/modbus.h\"\n#include \"base/debugengine.h\"\n")
        << QStringList();
    QTest::newRow("a program reaches every layer below")
        << "app/main.cpp"
        << QByteArray("#include \"app/commonapplication.h\"\n#include \"db/core/statement.h\"\n"
                      "#include \"hardware/modbus/modbus.h\"\n#include \"sim/simulator.h\"\n")
        << QStringList();
    QTest::newRow("a private link serves its own target")
        << "db/core/statement.cpp" << QByteArray("#include \"db/store/store.h\"\n") << QStringList();
    QTest::newRow("a private link is not passed on")
        << "db/models/door.cpp" << QByteArray("#include \"db/core/statement.h\"\n#include \"db/store/store.h\"\n")
        << QStringList{"db/models/door.cpp:2 includes \"db/store/store.h\" (bk_store), which bk_models does not link"};
    QTest::newRow("a header-only library reaches what it passes on")
        << "db/journal/journal.h"
        << QByteArray("#include \"db/core/statement.h\"\n#include \"base/debugengine.h\"\n"
                      "#include \"hardware/modbus/modbus.h\"\n")
        << QStringList{"db/journal/journal.h:3 includes \"hardware/modbus/modbus.h\" (bk_modbus), which bk_journal does not link"};
    QTest::newRow("a folder that builds no library")
        << "hardware/hmi/rs232.cpp" << QByteArray("#include \"tests/support/logcapture.h\"\n")
        << QStringList{"hardware/hmi/rs232.cpp:1 includes \"tests/support/logcapture.h\", which no library builds"};
    QTest::newRow("a source no target builds")
        << "hardware/hmi/stray.h" << QByteArray("#include \"hardware/hmi/rs232.h\"\n")
        << QStringList{"hardware/hmi/stray.h: built by no target (list it in its folder's CMakeLists.txt)"};
}

void TestLayers::strayIncludeIsFound()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, found);

    LinkGraph graph;
    QString error;
    QVERIFY2(graph.read(kFixtureGraph, &error), qPrintable(error));
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QFileInfo(path).path()));
    QFile source(root.filePath(path));
    QVERIFY(source.open(QIODevice::WriteOnly | QIODevice::Text));
    source.write(text);
    source.close();
    QCOMPARE(strayIncludes(root.path(), graph, QFileInfo(path).path()), found);
}

QTEST_APPLESS_MAIN(TestLayers)
#include "tst_layers.moc"
