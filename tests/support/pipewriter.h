#pragma once

// Writes to the board simulator's pipe as the run command's tools do. Without
// a reader the open fails at once instead of blocking the test; the
// descriptor is not handed to a program the test starts meanwhile.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

namespace PipeWriter {

// False when nobody reads the pipe yet or the text went in only in part.
inline bool writeToPipe(const QString &path, const QByteArray &text)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

} // namespace PipeWriter
