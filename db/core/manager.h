#pragma once

#include "db/core/keptwrites.h"

#include <QDateTime>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace DB {

// The database singleton: registers the SQLite driver, opens the file, keeps
// the database key and runs the periodic clean-up of old soft-deleted rows.
class Manager
{
public:
    // Removes, for good, the soft-deleted door assignments deleted before the
    // cutoff. The door-assignment tables register it.
    using AutoCleanUpHandler = std::function<void(const QDateTime &cutoff)>;

    static std::unique_ptr<Manager> construct();
    static Manager &instance();

    ~Manager();
    Manager(const Manager &) = delete;
    Manager &operator=(const Manager &) = delete;

    // The file path. A missing file is never created: the database arrives
    // with its schema.
    void setDatabaseName(const QString &name);
    void setHostName(const QString &host);
    void setUserName(const QString &name);
    void setPassword(const QString &password);

    // Opens the file and makes sure the database key exists; false when the
    // file cannot be opened, holds no usable schema or cannot be written.
    bool open();
    // Why the last open() failed, in words for the log (SQLite's reason
    // included); empty after a success.
    QString openError() const { return m_openError; }

    QString getDatabaseKey() const;
    QString renewDatabaseKey() const;

    static void setAutoCleanUpHandler(AutoCleanUpHandler handler);
    void autoCleanUp(const QDateTime &cutoff);
    void autoCleanUpTimeout();

    const QTimer &cleanUpTimer() const { return m_cleanUpTimer; }

    // The rows another connection's lock kept from being written.
    KeptWrites &keptWrites() { return m_keptWrites; }
    // Runs the write of a row that records what happened through the
    // manager's kept writes (KeptWrites::run); without a manager, at once.
    // For DB::KeptRows, which lists the rows that may be kept.
    static bool writeOrKeep(const char *what, KeptWrites::Write write);

    // How long a statement waits for another connection's lock; by default
    // briefly (the screens wait with it). Applies at once and to reopenings.
    static void setBusyTimeout(int ms);
    static int busyTimeout();

private:
    Manager();

    QTimer m_cleanUpTimer;
    QString m_openError;
    // Written (or given up) before the connection closes.
    KeptWrites m_keptWrites;

    static Manager *m_instance;
};

// The start's own writes (the database key, the manager node's row) wait
// longer for another connection's lock than the screens' do: nothing is
// shown yet, and a backup or an administrator's shell at boot should not end
// the start. While a StartWait lives, a statement that meets such a lock
// waits, the first time with a line that says so, until `ms` after the
// start's first wait; past that it fails as any other. When it goes, the
// brief wait is back, before the screens run. One at a time.
class StartWait
{
public:
    static constexpr int kWaitMs = 30000;

    explicit StartWait(int ms = kWaitMs);
    ~StartWait();
    StartWait(const StartWait &) = delete;
    StartWait &operator=(const StartWait &) = delete;
};

} // namespace DB
