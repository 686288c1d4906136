#include "cluster/tlsidentity.h"

#include <QDebug>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace ClusterNetwork {

namespace {

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

QString notRegular()
{
    return QStringLiteral("not a regular file");
}

} // namespace

bool TlsIdentity::Stamp::operator==(const Stamp &other) const
{
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs
           && changedNs == other.changedNs;
}

TlsIdentity::TlsIdentity(std::chrono::milliseconds settle) : m_settle(settle) {}

QSslConfiguration TlsIdentity::clientConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (const std::optional<QByteArray> bytes =
            reread(m_keyFile, QStringLiteral("[ClusterNetwork] Can not read client.key: %1")))
        m_key = m_keyFile.readable ? QSslKey(*bytes, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey) : QSslKey();
    checkContent(m_keyFile, m_key.isNull(),
                 QStringLiteral("[ClusterNetwork] client.key holds no RSA private key (PEM, no pass phrase)"));
    if (const std::optional<QByteArray> bytes =
            reread(m_certificateFile, QStringLiteral("[ClusterNetwork] Can not read client.crt: %1")))
        m_certificate = m_certificateFile.readable ? QSslCertificate(*bytes, QSsl::Pem) : QSslCertificate();
    checkContent(m_certificateFile, m_certificate.isNull(),
                 QStringLiteral("[ClusterNetwork] client.crt holds no certificate (PEM)"));
    // Half an identity would fail every handshake; without both the locker
    // connects without one and the server decides.
    if (!m_key.isNull() && !m_certificate.isNull()) {
        configuration.setPrivateKey(m_key);
        configuration.setLocalCertificate(m_certificate);
    }
    return configuration;
}

QSslCertificate TlsIdentity::pinnedCertificate(bool *present)
{
    if (const std::optional<QByteArray> bytes = reread(
            m_pinnedFile,
            QStringLiteral("[ClusterNetwork] Can not read server.crt (%1): the server certificate is not pinned")))
        m_pinned = m_pinnedFile.readable ? QSslCertificate(*bytes, QSsl::Pem) : QSslCertificate();
    *present = m_pinnedFile.readable;
    if (!m_pinnedFile.readable)
        return QSslCertificate();
    // An empty file pins nothing either: no server is accepted.
    if (m_pinned.isNull())
        warnOnce(QStringLiteral("server.crt:content"),
                 QStringLiteral("[ClusterNetwork] server.crt holds no certificate: no server is accepted"));
    else
        clearWarning(QStringLiteral("server.crt:content"));
    return m_pinned;
}

std::optional<QByteArray> TlsIdentity::reread(File &file, const QString &unreadable)
{
    // Taken first: a change from now on gives the file a change time no
    // earlier than this.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    struct stat info{};
    std::optional<Stamp> stamp;
    if (::stat(QFile::encodeName(file.name).constData(), &info) == 0)
        stamp = Stamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), nanoseconds(info.st_mtim),
                      nanoseconds(info.st_ctim)};
    if (stamp && file.stamp && *stamp == *file.stamp)
        return std::nullopt;

    file.stamp.reset();
    const auto refuse = [&](const QString &reason) {
        file.readable = false;
        warnOnce(file.name, unreadable.arg(reason));
        return QByteArray();
    };
    // What was read, or a file too large to hold a key or a certificate (as
    // nothing usable): its content from now on. The stamp was taken before
    // the read, so a change during it shows at the next use. Within the
    // settling time of its last change a second change may leave the same
    // times: such a file is read again.
    const auto take = [&](QByteArray bytes) {
        clearWarning(file.name);
        file.readable = true;
        const qint64 settleNs = qint64(m_settle.count()) * 1000000;
        if (stamp && stamp->changedNs + settleNs < nanoseconds(now))
            file.stamp = stamp;
        return bytes;
    };
    // Only a regular file is read: opening a named pipe waits for a writer,
    // and this runs on the event loop. What takes the file's place after
    // the stat is opened without waiting and checked again.
    if (stamp && !S_ISREG(info.st_mode))
        return refuse(notRegular());
    const int descriptor = ::open(QFile::encodeName(file.name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return refuse(qt_error_string(errno));
    struct stat held{};
    if (::fstat(descriptor, &held) != 0 || !S_ISREG(held.st_mode)) {
        ::close(descriptor);
        return refuse(notRegular());
    }
    // A file above the bound is not read at all: reading it would hold the
    // loop and its size in memory.
    if (held.st_size > kMaxFileSize) {
        ::close(descriptor);
        return take(QByteArray());
    }
    // A failed read (EIO on a worn card, say) is no content: the file is
    // refused as one that cannot be opened is, and tried again next time.
    // One that grew past the bound since the stat is cut there.
    ++m_fileReads;
    QByteArray bytes;
    int readError = 0;
    char buffer[16384];
    while (bytes.size() <= kMaxFileSize) {
        const ssize_t got = ::read(descriptor, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            readError = errno;
        if (got <= 0)
            break;
        bytes.append(buffer, int(got));
    }
    ::close(descriptor);
    if (readError != 0)
        return refuse(qt_error_string(readError));
    return take(bytes.size() > kMaxFileSize ? QByteArray() : bytes);
}

void TlsIdentity::checkContent(const File &file, bool unusable, const QString &text)
{
    const QString key = file.name + QStringLiteral(":content");
    // An empty file is unusable too; one that could not be read is said as such.
    if (file.readable && unusable)
        warnOnce(key, text);
    else
        clearWarning(key);
}

void TlsIdentity::warnOnce(const QString &key, const QString &text)
{
    if (m_warned.insert(key).second)
        qWarning().noquote() << text;
}

void TlsIdentity::clearWarning(const QString &key)
{
    m_warned.erase(key);
}

} // namespace ClusterNetwork
