#pragma once

#include <QString>

namespace DB {

// One program per database file, whatever name reaches it: an exclusive lock
// (flock) on the database file itself, and one on a file beside the name,
// "<database>.lock", that keeps the holder's process id for the line of the
// one turned away. A second name of the file (a hard link) has a lock file of
// its own, but meets the lock on the file. Both are held for as long as this
// object lives, which then removes the lock file. The kernel releases them
// when the process ends in any way, so a killed program never leaves its
// database locked (only the file, which the next holder takes over). Shell
// scripts can test either with flock(1): `flock -n <database> true` or
// `flock -n <database>.lock true` fails while a program holds them.
//
// SQLite locks the database with POSIX locks, which the kernel keeps apart
// from flock; but closing any descriptor of the file drops the process's
// POSIX locks: this object must go after the database connection closes.
class DatabaseLock
{
public:
    enum class State {
        Held,         // this object holds the lock
        HeldByOther,  // another open of the file holds it (holderId() names its process)
        Failed        // the file could not be made or locked (error() says why)
    };

    // The lock file of a database path: beside the file the path leads to
    // (through links), relative paths from the working directory.
    static QString lockFileOf(const QString &databasePath);

    // Takes the lock at once or not at all; never waits. A database file
    // that does not exist is not made: the lock file alone is taken, and the
    // program refuses to open a missing database anyway.
    explicit DatabaseLock(const QString &databasePath);
    // Releases the database file, then removes the lock file and releases it.
    ~DatabaseLock();
    DatabaseLock(const DatabaseLock &) = delete;
    DatabaseLock &operator=(const DatabaseLock &) = delete;

    State state() const { return m_state; }
    QString lockFile() const { return m_lockFile; }
    // With HeldByOther: the holder's process id, or 0 when it cannot be read.
    qint64 holderId() const { return m_holderId; }
    // With Failed: why, in words for the log, and whether it was the
    // database file (else the lock file) that failed.
    QString error() const { return m_error; }
    bool databaseFailed() const { return m_databaseFailed; }

private:
    void take();
    void takeDatabase(const QString &databasePath);
    void release();
    qint64 readHolder() const;

    QString m_lockFile;
    State m_state = State::Failed;
    int m_fd = -1;
    int m_databaseFd = -1;
    qint64 m_holderId = 0;
    QString m_error;
    bool m_databaseFailed = false;
};

} // namespace DB
