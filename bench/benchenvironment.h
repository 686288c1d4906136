#pragma once

// What a benchmark's figures depend on besides the code, stated with them:
// the time zone setting (while TZ is unset, glibc reads /etc/localtime again
// at every local-time conversion, which alone divides the journal apply's
// rate by three or four) and SQLite's journal mode and synchronous setting.
#include "app/localtimezone.h"
#include "db/core/manager.h"
#include "db/core/sqlquery.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>
#include <QTemporaryDir>

#include "bench/benchsupport.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace Bench {

// Built first thing in main: remembers the TZ the benchmark was started
// with, then pins it as the program's main does, so the figures are those
// of the program.
class ProgramTimeZone
{
public:
    ProgramTimeZone()
        : m_setAtStart(std::getenv("TZ") != nullptr)
        , m_atStart(m_setAtStart ? std::getenv("TZ") : "")
    {
        pinLocalTimeZone();
    }

    std::string statement() const
    {
        const std::string now = std::getenv("TZ") ? std::getenv("TZ") : "";
        if (!m_setAtStart)
            return "TZ unset at start (as on a locker), run with TZ=\"" + now + "\" as the program sets it";
        return "TZ=\"" + m_atStart + "\" at start, kept as the program keeps it";
    }

private:
    bool m_setAtStart;
    std::string m_atStart;
};

// The journal mode and synchronous setting of the program's connection.
inline std::string sqliteSettings()
{
    const auto pragma = [](const char *name) {
        DB::SqlQuery query("bench");
        query.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(name)));
        return query.next() ? query.stringValue(0).toStdString() : std::string("?");
    };
    static const char *const kSynchronous[] = {"off", "normal", "full", "extra"};
    const std::string synchronous = pragma("synchronous");
    const int level = std::atoi(synchronous.c_str());
    return "journal mode " + pragma("journal_mode") + ", synchronous "
           + (level >= 0 && level <= 3 ? kSynchronous[level] : synchronous);
}

// The type of the file system that holds `path`, from /proc/mounts: the
// mount point that is the longest prefix of the path.
inline std::string fileSystemOf(const std::string &path)
{
    std::ifstream mounts("/proc/mounts");
    std::string line, found = "?";
    size_t longest = 0;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, point, type;
        if (!(fields >> device >> point >> type))
            continue;
        const bool under = path.compare(0, point.size(), point) == 0
                           && (point == "/" || path.size() == point.size() || path[point.size()] == '/');
        if (under && point.size() >= longest) {
            longest = point.size();
            found = type + " (" + device + " on " + point + ")";
        }
    }
    return found;
}

// The raw side of a pair, on `path`, opened as Qt's SQLite driver opens the
// program's connection: read and write, made when missing, without SQLite's
// mutexes (with them, every sqlite3 call of the raw side would lock and
// unlock one, which is no work of the layer's). A failure ends the run.
inline sqlite3 *openRawAsTheDriver(const QString &path)
{
    sqlite3 *raw = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), raw ? sqlite3_errmsg(raw) : "no memory");
        sqlite3_close(raw);
        std::exit(1);
    }
    return raw;
}

// Whether the program's connection and the raw one `raw` take SQLite's
// mutex at each call, as SQLite reports it for each handle.
inline std::string mutexStatement(sqlite3 *raw)
{
    sqlite3 *program = nullptr;
    const QSqlDatabase database = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
    const QVariant handle = database.isOpen() ? database.driver()->handle() : QVariant();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        program = *static_cast<sqlite3 *const *>(handle.constData());
    if (!program)
        return "the program's connection not found";
    const bool ours = sqlite3_db_mutex(program) != nullptr;
    const bool theirs = sqlite3_db_mutex(raw) != nullptr;
    if (ours == theirs)
        return ours ? "both connections with SQLite's mutexes" : "neither connection with SQLite's mutexes";
    return std::string("SQLite's mutexes on the ") + (ours ? "program's" : "raw") + " connection only";
}

// "environment: " and the time zone, then whatever else the figures assume.
inline void printEnvironment(const ProgramTimeZone &timeZone, const std::string &rest)
{
    std::printf("environment: %s; %s\n", timeZone.statement().c_str(), rest.c_str());
}

// A database file made from the schema in a directory of its own under
// BENCH_DIR (default the system's temporary directory), open both raw (for
// the fills, which do not wait for the disk) and through the database layer
// with the program's own settings (for what is measured). A failure ends the
// run.
class BenchDatabase
{
public:
    // `prefix` names the directory; `setUp` is run raw after the schema
    // (the SQL file `schemaFile`).
    BenchDatabase(const char *prefix, const char *schemaFile, const char *setUp)
    {
        const QString base = qEnvironmentVariable("BENCH_DIR");
        m_dir = std::make_unique<QTemporaryDir>((base.isEmpty() ? QDir::tempPath() : base) + QLatin1Char('/')
                                                + QLatin1String(prefix) + QStringLiteral("-XXXXXX"));
        const QString path = m_dir->filePath(QStringLiteral("bench.sqlite3"));
        QFile schema(QString::fromLocal8Bit(schemaFile));
        if (!m_dir->isValid() || !schema.open(QIODevice::ReadOnly)
            || sqlite3_open(QFile::encodeName(path).constData(), &m_raw) != SQLITE_OK) {
            std::fprintf(stderr, "cannot make the database in %s\n", qPrintable(m_dir->path()));
            std::exit(1);
        }
        rawExec(m_raw, schema.readAll().constData());
        rawExec(m_raw, setUp);
        rawExec(m_raw, "PRAGMA synchronous = OFF");
        m_manager = DB::Manager::construct();
        m_manager->setDatabaseName(path);
        if (!m_manager->open()) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
            std::exit(1);
        }
    }
    ~BenchDatabase()
    {
        m_manager.reset();
        sqlite3_close(m_raw);
    }
    BenchDatabase(const BenchDatabase &) = delete;
    BenchDatabase &operator=(const BenchDatabase &) = delete;

    sqlite3 *raw() const { return m_raw; }
    QString directory() const { return m_dir->path(); }

    // The settings of the program's connection and where the file is.
    std::string statement() const
    {
        const std::string dir = QFile::encodeName(m_dir->path()).toStdString();
        return sqliteSettings() + " (the program's own); database in " + dir + " on " + fileSystemOf(dir);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    sqlite3 *m_raw = nullptr;
    std::unique_ptr<DB::Manager> m_manager;
};

} // namespace Bench
