/*
 * Implements the bounded read as a stat on the path, an open, an fstat on the descriptor and a
 * capped read loop, with refuses() judging both stats alike. whatFailedToOpen reclassifies a
 * failure with an lstat on the path.
 */
#include "base/boundedfile.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

QString BoundedRead::errorString() const
{
    return qt_error_string(error);
}

namespace {

// Refuses what `info` shows is no regular file or is above the bound.
bool refuses(BoundedRead &result, const struct stat &info, qint64 bound)
{
    // The stat is recorded even when the file is refused, so a caller can log what the path turned
    // out to be.
    result.info = info;
    result.size = qint64(info.st_size);
    if (!S_ISREG(info.st_mode))
        result.outcome = BoundedRead::NotRegular;
    else if (result.size > bound)
        result.outcome = BoundedRead::TooLarge;
    else
        return false;
    return true;
}

} // namespace

BoundedRead readBoundedFile(const QString &path, qint64 bound)
{
    BoundedRead result;
    const QByteArray name = QFile::encodeName(path);
    struct stat info{};
    if (::stat(name.constData(), &info) != 0) {
        result.outcome = BoundedRead::OpenFailed;
        result.error = errno;
        return result;
    }
    if (refuses(result, info, bound))
        return result;

    // O_NOCTTY: a terminal put in the file's place meanwhile never becomes
    // the controlling terminal of a program that has none.
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        result.outcome = BoundedRead::OpenFailed;
        result.error = errno;
        return result;
    }
    if (::fstat(descriptor, &info) != 0) {
        result.outcome = BoundedRead::ReadFailed;
        result.error = errno;
        ::close(descriptor);
        return result;
    }
    // This second check catches a path swapped between the stat and the open, such as a regular
    // file replaced by a pipe.
    if (refuses(result, info, bound)) {
        ::close(descriptor);
        return result;
    }

    char buffer[16384];
    while (result.content.size() <= bound) {
        // Never more than one byte past the bound, which is enough to tell a
        // file that grew beyond it.
        const qint64 wanted = qMin(qint64(sizeof buffer), bound + 1 - qint64(result.content.size()));
        // With a bound of 1000 and 995 bytes held, wanted is min(16384, 6) = 6, so a file of 1001
        // or more bytes leaves the loop holding exactly 1001.
        const ssize_t got = ::read(descriptor, buffer, size_t(wanted));
        // The signal came before any data was read, so the same request is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.outcome = BoundedRead::ReadFailed;
            result.error = errno;
            result.content.clear();
            ::close(descriptor);
            return result;
        }
        if (got == 0)
            break;
        result.content.append(buffer, int(got));
    }
    ::close(descriptor);
    // More than the bound was read, so the file grew after the fstat; size -1 tells this case
    // apart from a TooLarge decided by the stat.
    if (result.content.size() > bound) {
        result.outcome = BoundedRead::TooLarge;
        result.size = -1;
        result.content.clear();
        return result;
    }
    result.outcome = BoundedRead::Read;
    return result;
}

OpenFailure whatFailedToOpen(const QString &path, int error)
{
    // Only a missing name, or a missing directory on the way, can mean nothing is there; any other
    // errno, such as EACCES, is a real failure.
    if (error != ENOENT && error != ENOTDIR)
        return OpenFailure::There;
    struct stat link{};
    if (::lstat(QFile::encodeName(path).constData(), &link) != 0)
        return errno == ENOENT || errno == ENOTDIR ? OpenFailure::NotThere : OpenFailure::There;
    // lstat found an entry, so the name exists. Together with ENOENT that means a symbolic link
    // whose target is missing; anything else is There.
    return error == ENOENT && S_ISLNK(link.st_mode) ? OpenFailure::LinkToNothing : OpenFailure::There;
}
