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
}

DatabaseLock::~DatabaseLock()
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
