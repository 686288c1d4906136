#pragma once

// Reading a small file on the event loop, where a pipe, a device or a huge
// file must never hold the program.

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

struct BoundedRead
{
    enum Outcome {
        Read,       // content holds the whole file
        OpenFailed, // error tells why: it is missing, say, or not allowed
        NotRegular, // a folder, a pipe, a device: never read
        TooLarge,   // above the bound: size tells by how much, or -1 when
                    // it grew past the bound during the read
        ReadFailed, // error tells why (EIO on a worn card, say)
    };

    Outcome outcome = OpenFailed;
    QByteArray content;
    // The errno of OpenFailed and ReadFailed.
    int error = 0;
    // The file's size as the file system gives it.
    qint64 size = -1;
    // What the file system gives of the file that was opened, or of the
    // path when nothing was opened.
    struct stat info{};

    // error as a text, for the log.
    QString errorString() const;
};

// Reads the file at `path` when it is a regular file of at most `bound`
// bytes. The path is looked at first and only a regular file within the
// bound is opened (a named pipe's open would wait for a writer, a device's
// may act on the device). It is opened without waiting and looked at again
// on the descriptor, so that what took the path's place meanwhile is caught.
// A read interrupted by a signal goes on; a file that grows past the bound
// during the read (a /proc file, which the file system calls empty, say) is
// read no further than one byte past the bound and refused as too large, so
// that it never takes more memory than that. A terminal never becomes the
// program's controlling terminal.
BoundedRead readBoundedFile(const QString &path, qint64 bound);

// What stands at `path` when looking at it or opening it failed with
// `error`: nothing by that name (a missing file, which may be no fault), a
// symbolic link to nothing, or something that is there and failed.
enum class OpenFailure {
    NotThere,
    LinkToNothing,
    There,
};
OpenFailure whatFailedToOpen(const QString &path, int error);
