#pragma once

#include <QString>

namespace DB {

// One program per database: an exclusive lock on a file beside the database,
// "<database>.lock", held for as long as this object lives, which then
// removes the file. The kernel releases the lock when the process ends in any
// way, so a killed program never leaves its database locked (only the file,
// which the next holder takes over); the file keeps the id of the process
// that holds it, for the line of the one turned away. Shell scripts can test
// it with flock(1): `flock -n <database>.lock true` fails while a program
// holds it.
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

    // Takes the lock at once or not at all; never waits.
    explicit DatabaseLock(const QString &databasePath);
    // Removes the file, then releases the lock.
    ~DatabaseLock();
    DatabaseLock(const DatabaseLock &) = delete;
    DatabaseLock &operator=(const DatabaseLock &) = delete;

    State state() const { return m_state; }
    QString lockFile() const { return m_lockFile; }
    // With HeldByOther: the holder's process id, or 0 when it cannot be read.
    qint64 holderId() const { return m_holderId; }
    // With Failed: why, in words for the log.
    QString error() const { return m_error; }

private:
    void take();
    qint64 readHolder() const;

    QString m_lockFile;
    State m_state = State::Failed;
    int m_fd = -1;
    qint64 m_holderId = 0;
    QString m_error;
};

} // namespace DB
