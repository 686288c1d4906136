#pragma once

#include "db/core/manager.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

struct sqlite3;

// A fresh SQLite file made from the project's schema in a temporary
// directory, with DB::Manager constructed and opened on it. One at a time:
// the manager is a singleton. Its connections write without syncing to disk.
class TestDatabase
{
public:
    explicit TestDatabase(bool openManager = true);
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    // True when the file was made (and, if asked, the manager opened on it).
    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    QString path() const { return m_path; }
    QString directory() const { return m_dir.path(); }
    DB::Manager *manager() const { return m_manager.get(); }

    // Builds and opens the manager on the file; false (with error()) on failure.
    bool openManager();
    // Destroys the manager; the file stays.
    void closeManager();

    // The assembled schema in the build tree.
    static QString schemaFile();
    // Creates `path` (which must not exist) with the whole schema.
    static bool createDatabaseFile(const QString &path, QString *error = nullptr);
    // Runs SQL (several statements allowed) on a file through its own connection.
    static bool execFile(const QString &path, const QString &sql, QString *error = nullptr);

private:
    QTemporaryDir m_dir;
    QString m_path;
    QString m_error;
    std::unique_ptr<DB::Manager> m_manager;
};

// A second connection to a database file that holds its write lock
// (BEGIN IMMEDIATE), as a backup or an administrator's sqlite3 shell does,
// until it is released or goes. The program's connection can still read.
class ForeignWriteLock
{
public:
    explicit ForeignWriteLock(const QString &path);
    ~ForeignWriteLock();
    ForeignWriteLock(const ForeignWriteLock &) = delete;
    ForeignWriteLock &operator=(const ForeignWriteLock &) = delete;

    bool isHeld() const { return m_held; }
    QString error() const { return m_error; }
    // Ends the transaction (writing nothing) and closes the connection.
    void release();

private:
    sqlite3 *m_db = nullptr;
    bool m_held = false;
    QString m_error;
};

// Counts the commits of the program's connection while it lives: on a
// locker each is a disk sync. One at a time (SQLite keeps one hook).
class CommitCounter
{
public:
    CommitCounter();
    ~CommitCounter();
    CommitCounter(const CommitCounter &) = delete;
    CommitCounter &operator=(const CommitCounter &) = delete;

    int commits() const { return m_commits; }

private:
    static int onCommit(void *self);
    int m_commits = 0;
};

// The texts of the statements the program's connection runs while it lives,
// as prepared (placeholders, not values), each once, in the order of their
// first run. A text that carries a value is prepared again for every other
// value. One at a time (SQLite keeps one trace).
class StatementTrace
{
public:
    StatementTrace();
    ~StatementTrace();
    StatementTrace(const StatementTrace &) = delete;
    StatementTrace &operator=(const StatementTrace &) = delete;

    QStringList texts() const { return m_texts; }
    void clear() { m_texts.clear(); }

private:
    static int onTrace(unsigned type, void *self, void *statement, void *text);
    QStringList m_texts;
};
