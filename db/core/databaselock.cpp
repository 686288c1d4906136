#include "db/core/databaselock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace DB {

namespace {

// A holder writes its id right after it took the lock: a reader that comes
// in between waits this long at most for it.
constexpr int kHolderIdWaitMs = 500;
constexpr int kHolderIdStepMs = 20;

QString errnoText(const char *what, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), qt_error_string(error));
}

// The process that holds an exclusive flock on the file, as the kernel lists
// it ("1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF", the
// device numbers in hex); 0 when none is listed.
qint64 flockHolder(const struct stat &file)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    for (QByteArray line = locks.readLine(); !line.isEmpty(); line = locks.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A waiter's line has "->" after the number.
        if (fields.size() < 6 || fields.at(1) != "FLOCK" || fields.at(3) != "WRITE")
            continue;
        const QList<QByteArray> where = fields.at(5).split(':');
        if (where.size() != 3)
            continue;
        bool ok = true;
        const auto number = [&ok](const QByteArray &text, int base) {
            bool valid = false;
            const qulonglong value = text.toULongLong(&valid, base);
            ok = ok && valid;
            return value;
        };
        if (number(where.at(0), 16) != major(file.st_dev) || number(where.at(1), 16) != minor(file.st_dev)
            || number(where.at(2), 10) != quint64(file.st_ino) || !ok)
            continue;
        const qint64 id = qint64(number(fields.at(4), 10));
        if (ok && id > 0)
            return id;
    }
    return 0;
}

} // namespace

QString DatabaseLock::lockFileOf(const QString &databasePath)
{
    const QFileInfo database(QDir::current().absoluteFilePath(databasePath));
    const QString canonical = database.canonicalFilePath();
    return (canonical.isEmpty() ? database.absoluteFilePath() : canonical) + QStringLiteral(".lock");
}

DatabaseLock::DatabaseLock(const QString &databasePath)
    : m_lockFile(lockFileOf(databasePath))
{
    take();
    if (m_state == State::Held)
        takeDatabase(databasePath);
}

DatabaseLock::~DatabaseLock()
{
    // By now the database connection is closed: closing this descriptor
    // takes none of SQLite's locks with it.
    if (m_databaseFd >= 0)
        ::close(m_databaseFd);
    release();
}

void DatabaseLock::release()
{
    if (m_fd < 0)
        return;
    // Removed while still held: whoever opens the name afterwards makes a
    // new file, and one that opened the old file finds it gone once it holds
    // it. Only the file this lock is on.
    const QByteArray name = QFile::encodeName(m_lockFile);
    struct stat held {};
    struct stat named {};
    if (::fstat(m_fd, &held) == 0 && ::lstat(name.constData(), &named) == 0 && held.st_dev == named.st_dev
        && held.st_ino == named.st_ino)
        ::unlink(name.constData());
    ::close(m_fd);
    m_fd = -1;
}

void DatabaseLock::take()
{
    const QByteArray name = QFile::encodeName(m_lockFile);
    // A file removed or replaced between its opening and its locking is
    // not the lock the next program would look at: open it again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd < 0) {
            m_error = errnoText("cannot be opened", errno);
            return;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            m_error = QStringLiteral("is not a regular file");
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                m_state = State::HeldByOther;
                m_holderId = readHolder();
                return;
            }
            m_error = errnoText("cannot be locked", error);
            return;
        }
        struct stat named {};
        if (::stat(name.constData(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
            ::close(fd);
            continue;
        }
        const QByteArray id = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, id.constData(), size_t(id.size()), 0) != id.size()) {
            const int error = errno;
            ::close(fd);
            m_error = errnoText("cannot be written", error);
            return;
        }
        m_fd = fd;
        m_state = State::Held;
        return;
    }
    m_error = QStringLiteral("was replaced again and again while it was being locked");
}

void DatabaseLock::takeDatabase(const QString &databasePath)
{
    // Reading is enough for flock; whether the program may write the file
    // is its opening's to say.
    const int fd = ::open(QFile::encodeName(databasePath).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT)
        return;
    const auto fail = [this](const QString &error) {
        release();
        m_state = State::Failed;
        m_error = error;
        m_databaseFailed = true;
    };
    if (fd < 0) {
        fail(errnoText("cannot be opened", errno));
        return;
    }
    struct stat opened {};
    // Not a file SQLite opens as a database: nothing to keep.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            // Through another name: that program's lock file is elsewhere.
            release();
            m_state = State::HeldByOther;
            m_holderId = flockHolder(opened);
            return;
        }
        fail(errnoText("cannot be locked", error));
        return;
    }
    m_databaseFd = fd;
}

qint64 DatabaseLock::readHolder() const
{
    const QByteArray name = QFile::encodeName(m_lockFile);
    for (int waited = 0;; waited += kHolderIdStepMs) {
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            char buffer[32];
            const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
            ::close(fd);
            if (got > 0) {
                bool ok = false;
                const qint64 id = QByteArray(buffer, int(got)).trimmed().toLongLong(&ok);
                if (ok && id > 0)
                    return id;
            }
        }
        if (waited >= kHolderIdWaitMs)
            return 0;
        QThread::msleep(kHolderIdStepMs);
    }
}

} // namespace DB
