#pragma once

// The link's TLS files, as the link's private record holds them.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <chrono>
#include <optional>
#include <set>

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
// and holds nothing usable.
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
    // The pinned server certificate: null when server.crt cannot be read
    // (then *present is false) or holds no certificate.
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
        explicit File(const char *name) : name(QString::fromLatin1(name)) {}
        QString name;
        // Of the content last read, once it settled; none: read at next use.
        std::optional<Stamp> stamp;
        // It could be opened the last time.
        bool readable = false;
    };

    // The file's bytes when they must be parsed again: read now, or none
    // (empty) when it cannot be read, said with `unreadable` (%1: the
    // reason). Nothing while it is as it was last read.
    std::optional<QByteArray> reread(File &file, const QString &unreadable);
    // Says once that a file that could be read holds nothing usable.
    void checkContent(const File &file, bool unusable, const QString &text);
    void warnOnce(const QString &key, const QString &text);
    void clearWarning(const QString &key);

    std::chrono::milliseconds m_settle;
    File m_keyFile{"client.key"};
    File m_certificateFile{"client.crt"};
    File m_pinnedFile{"server.crt"};
    QSslKey m_key;
    QSslCertificate m_certificate;
    QSslCertificate m_pinned;
    std::set<QString> m_warned;
    int m_fileReads = 0;
};

} // namespace ClusterNetwork
