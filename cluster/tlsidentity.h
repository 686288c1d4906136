#pragma once

// The link's TLS files, as the link's private record holds them.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <chrono>
#include <optional>
#include <map>

namespace ClusterNetwork {

// The TLS files of the working directory: the locker's identity, client.key
// (RSA, PEM, no pass phrase) and client.crt, and the pinned server
// certificate server.crt. Parsing them takes millions of instructions and a
// link that is down tries again and again, so each file is read once and
// again only when it changed: another inode, size, modification or change
// time. Anything but a regular file (a named pipe, say) is not opened and
// counts as unreadable, and so does one whose read fails. A file that cannot
// be read is tried again at every use; a missing, empty or unusable one is
// said once, for as long as it stays so. One above kMaxFileSize is not read
// and holds nothing usable. A server.crt that is there but unusable, however
// it is, pins a certificate no server has: only a missing one pins nothing.
class TlsIdentity
{
public:
    // PEM keys and certificates take a few KiB.
    static constexpr qint64 kMaxFileSize = qint64(1) << 20;

    // A file changed less than `settle` before it was read may change again
    // within its file system's time granularity and keep its times: it is
    // read again at each use until it has stayed put that long.
    explicit TlsIdentity(std::chrono::milliseconds settle = std::chrono::seconds(2));

    // The configuration of one attempt: the default one, so that added
    // authorities count, with the locker's identity when both halves are
    // usable.
    QSslConfiguration clientConfiguration();
    // The pinned server certificate: the first that server.crt holds (more
    // than one is said once). *present tells whether a server.crt is
    // there at all (a link to nothing is); when it is, no other server is
    // accepted, and a null certificate, from a file that cannot be read or
    // holds none, means none is.
    QSslCertificate pinnedCertificate(bool *present);

    // How many times a file was read, whether or not the read succeeded,
    // for the tests.
    int fileReads() const { return m_fileReads; }

private:
    // What tells a file's change without reading it.
    struct Stamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const Stamp &other) const;
    };

    struct File
    {
        // What the last look at the file found.
        enum State { Missing, Unreadable, TooLarge, Read };

        File(const char *name, QString unreadable, QString missing, QString ending)
            : name(QString::fromLatin1(name)), unreadable(std::move(unreadable)), missing(std::move(missing)),
              ending(std::move(ending))
        {
        }
        QString name;
        // The lines of a file that cannot be read and of one that is not
        // there (%1: the reason), and the end of the line of one too large.
        QString unreadable;
        QString missing;
        QString ending;
        // Of the content last read, once it settled; none: read at next use.
        std::optional<Stamp> stamp;
        State state = Missing;
    };

    // The file's bytes when they must be parsed again: read now, or none
    // (empty) when the file was not read, which is said. Nothing while it is
    // as it was last read.
    std::optional<QByteArray> reread(File &file);
    // Says once that a file that could be read holds nothing usable.
    void checkContent(const File &file, bool unusable, const QString &text);
    void warnOnce(const QString &key, const QString &text);
    void clearWarning(const QString &key);

    std::chrono::milliseconds m_settle;
    File m_keyFile{"client.key", QStringLiteral("[ClusterNetwork] Can not read client.key: %1"),
                   QStringLiteral("[ClusterNetwork] Can not read client.key: %1"), QString()};
    File m_certificateFile{"client.crt", QStringLiteral("[ClusterNetwork] Can not read client.crt: %1"),
                           QStringLiteral("[ClusterNetwork] Can not read client.crt: %1"), QString()};
    File m_pinnedFile{
        "server.crt", QStringLiteral("[ClusterNetwork] Can not read server.crt (%1): no server is accepted"),
        QStringLiteral("[ClusterNetwork] Can not read server.crt (%1): the server certificate is not pinned"),
        QStringLiteral(": no server is accepted")};
    QSslKey m_key;
    QSslCertificate m_certificate;
    QSslCertificate m_pinned;
    // The line last said of each file, and of each file's content.
    std::map<QString, QString> m_warned;
    int m_fileReads = 0;
};

} // namespace ClusterNetwork
