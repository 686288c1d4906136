#include "db/core/manager.h"

#include "db/core/connection.h"
#include "db/core/errors.h"
#include "db/core/settings.h"
#include "db/core/types.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>

#include <stdexcept>

namespace DB {

Manager *Manager::m_instance = nullptr;

namespace {

constexpr int kFirstCleanUpMs = 60000;
constexpr int kCleanUpOffMs = 3600000;
constexpr int kCleanUpOnMs = 28800000;

Manager::AutoCleanUpHandler &cleanUpHandler()
{
    static Manager::AutoCleanUpHandler handler;
    return handler;
}

// A plain path becomes a read-write URI, so that SQLite refuses a missing
// file instead of creating an empty one.
QString readWriteUri(const QString &path)
{
    if (path.isEmpty() || path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:")))
        return path;
    return QStringLiteral("file:") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/")) + QStringLiteral("?mode=rw");
}

// Why the open file takes no writes, or nothing when it does. A read-only
// file, or a folder where SQLite cannot make its journal, opens fine and
// would fail every write afterwards. Rewriting the header's user version
// makes SQLite write a page, journal included, without touching a table; the
// rollback leaves the file as it was.
QString writeRefusal(const QSqlDatabase &db)
{
    auto reasonOf = [](const QSqlError &error) {
        // SQLITE_BUSY and SQLITE_LOCKED: another connection writes, so can we.
        const QString code = error.nativeErrorCode();
        if (code == QLatin1String("5") || code == QLatin1String("6"))
            return QString();
        return error.databaseText().isEmpty() ? error.text() : error.databaseText();
    };
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return reasonOf(query.lastError());
    QString refusal;
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        refusal = reasonOf(query.lastError());
    else if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(query.value(0).toLongLong())))
        refusal = reasonOf(query.lastError());
    query.finish();
    if (!query.exec(QStringLiteral("ROLLBACK")) && refusal.isEmpty())
        refusal = reasonOf(query.lastError());
    return refusal;
}

// Whether the database file's header says write-ahead-log mode (the file
// format versions at bytes 18 and 19 are 2).
bool inWriteAheadLogMode(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    return header.size() == 20 && header.at(18) == 2 && header.at(19) == 2;
}

} // namespace

std::unique_ptr<Manager> Manager::construct()
{
    if (m_instance)
        throw std::logic_error("Reconstructing an instance already constructed");
    return std::unique_ptr<Manager>(new Manager());
}

Manager &Manager::instance()
{
    if (!m_instance)
        throw std::logic_error("Using an instance not instantiated");
    return *m_instance;
}

Manager::Manager()
    : m_cleanUpTimer(nullptr)
{
    registerMetaTypes();
    Internal::g_connection.busyTimeoutMs = Internal::Connection::kBusyTimeoutMs;
    Internal::g_connection.database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    Internal::connection_changed();
    m_cleanUpTimer.setSingleShot(true);
    QObject::connect(&m_cleanUpTimer, &QTimer::timeout, &m_cleanUpTimer, [this] { autoCleanUpTimeout(); });
    m_cleanUpTimer.start(kFirstCleanUpMs);
    m_instance = this;
}

Manager::~Manager()
{
    m_keptWrites.finish();
    Internal::connection_changed();
    Internal::g_connection.database.close();
    Internal::g_connection.database = QSqlDatabase();
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    m_instance = nullptr;
}

void Manager::setDatabaseName(const QString &name)
{
    QSqlDatabase &db = Internal::g_connection.database;
    const QString uri = readWriteUri(name);
    db.setConnectOptions(uri == name ? QString() : QStringLiteral("QSQLITE_OPEN_URI"));
    db.setDatabaseName(uri);
}

void Manager::setHostName(const QString &host)
{
    Internal::g_connection.database.setHostName(host);
}

void Manager::setUserName(const QString &name)
{
    Internal::g_connection.database.setUserName(name);
}

void Manager::setPassword(const QString &password)
{
    Internal::g_connection.database.setPassword(password);
}

bool Manager::open()
{
    QSqlDatabase &db = Internal::g_connection.database;
    m_openError.clear();
    // Opening an open database closes it first.
    Internal::connection_changed();
    const QUrl uri(db.databaseName());
    const QString path = uri.isLocalFile() ? uri.toLocalFile() : db.databaseName();
    if (!db.open()) {
        // SQLite says "unable to open database file" alike for a missing
        // file, a folder and a file it may not read.
        const QSqlError error = db.lastError();
        m_openError = QStringLiteral("cannot be opened: %1")
                          .arg(error.databaseText().isEmpty() ? error.text() : error.databaseText());
        if (!path.isEmpty() && !QFileInfo::exists(path))
            m_openError += QStringLiteral(" (there is no such file)");
        return false;
    }
    if (!Internal::driver_shares_sqlite()) {
        qCritical() << "[DB::Manager] The SQLite driver does not use the SQLite library of this program";
        m_openError = QStringLiteral("cannot be used: the SQLite driver does not use the SQLite library of this program");
        db.close();
        Internal::connection_changed();
        return false;
    }
    // Another program's lock holds the start no longer than the start's
    // wait (StartWait), else than a write.
    Internal::apply_busy_wait();
    // A file without the schema opens fine; it is refused here, before
    // anything uses it.
    try {
        if (DatabaseManagerSettings::getValue(QStringLiteral("DatabaseKey"), QString()).isEmpty())
            DatabaseManagerSettings::setValue(QStringLiteral("DatabaseKey"), QUuid::createUuid().toString());
    } catch (const std::exception &e) {
        const auto *query = dynamic_cast<const SqlQueryError *>(&e);
        // SQLITE_READONLY or SQLITE_CANTOPEN at the first read of a database
        // in write-ahead-log mode: its -wal and -shm files cannot be made in
        // its folder.
        if (query && (query->nativeErrorCode == "8" || query->nativeErrorCode == "14")
            && inWriteAheadLogMode(path)) {
            const QString refusal = QStringLiteral("%1 (its write-ahead log cannot be made beside it)")
                                        .arg(QString::fromStdString(query->databaseText));
            qCritical() << "[DB::Manager] The database cannot be written:" << refusal;
            m_openError = QStringLiteral("cannot be written: %1").arg(refusal);
            db.close();
            Internal::connection_changed();
            return false;
        }
        // Another connection's write lock outlasted the wait: a database of
        // the program all the same.
        if (isLockedByAnother(e)) {
            const QString reason =
                QString::fromStdString(query && !query->databaseText.empty() ? query->databaseText : e.what());
            qCritical() << "[DB::Manager] Could not write the database key:" << reason;
            m_openError = QStringLiteral("cannot be written: %1").arg(reason);
            db.close();
            Internal::connection_changed();
            return false;
        }
        qCritical() << "[DB::Manager] Could not read the database key:" << e.what();
        // SQLite's own words where there are some ("file is not a database",
        // "no such table: ...").
        QString why = QString::fromStdString(query && !query->databaseText.empty() ? query->databaseText : e.what());
        if (!path.isEmpty() && QFileInfo(path).size() == 0)
            why = QStringLiteral("the file is empty");
        m_openError = QStringLiteral("is not a database of this program: %1").arg(why);
        db.close();
        Internal::connection_changed();
        return false;
    }
    const QString refusal = writeRefusal(db);
    if (!refusal.isEmpty()) {
        qCritical() << "[DB::Manager] The database cannot be written:" << refusal;
        m_openError = QStringLiteral("cannot be written: %1").arg(refusal);
        db.close();
        Internal::connection_changed();
        return false;
    }
    // Only on a database of the program: a file it refuses stays as it was.
    Internal::set_connection_options();
    return true;
}

QString Manager::getDatabaseKey() const
{
    return DatabaseManagerSettings::getValue(QStringLiteral("DatabaseKey"));
}

QString Manager::renewDatabaseKey() const
{
    const QString key = QUuid::createUuid().toString();
    DatabaseManagerSettings::setValue(QStringLiteral("DatabaseKey"), key);
    return key;
}

bool Manager::writeOrKeep(const char *what, KeptWrites::Write write)
{
    if (!m_instance) {
        write();
        return true;
    }
    return m_instance->m_keptWrites.run(what, std::move(write));
}

void Manager::setBusyTimeout(int ms)
{
    Internal::g_connection.busyTimeoutMs = ms;
    Internal::apply_busy_wait();
}

int Manager::busyTimeout()
{
    return Internal::g_connection.busyTimeoutMs;
}

StartWait::StartWait(int ms)
{
    Internal::g_connection.startWaitMs = ms;
    Internal::g_connection.startWaited.invalidate();
    Internal::apply_busy_wait();
}

StartWait::~StartWait()
{
    Internal::g_connection.startWaitMs = 0;
    Internal::g_connection.startWaited.invalidate();
    Internal::apply_busy_wait();
}

void Manager::setAutoCleanUpHandler(AutoCleanUpHandler handler)
{
    cleanUpHandler() = std::move(handler);
}

void Manager::autoCleanUp(const QDateTime &cutoff)
{
    const AutoCleanUpHandler &handler = cleanUpHandler();
    if (!handler) {
        qCritical() << "[DB::Manager] No clean-up of door assignments is registered; nothing removed before"
                    << cutoff;
        return;
    }
    handler(cutoff);
}

void Manager::autoCleanUpTimeout()
{
    // Armed before anything can fail, so that the timer always runs again.
    m_cleanUpTimer.start(kCleanUpOffMs);
    const QString text = DatabaseManagerSettings::getValue(QStringLiteral("auto_cleanup_age_days"), QStringLiteral("0"));
    bool ok = false;
    int days = text.toInt(&ok, 10);
    if (!ok || days < 0) {
        // A negative age would put the cutoff in the future and purge every
        // soft-deleted row at once.
        qCritical() << "[DB::Manager] invalid auto_cleanup_age_days:" << text;
        days = 0;
    }
    if (days == 0)
        return;
    m_cleanUpTimer.start(kCleanUpOnMs);
    autoCleanUp(QDateTime::currentDateTimeUtc().addDays(-days));
}

} // namespace DB
