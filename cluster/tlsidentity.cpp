#include "cluster/tlsidentity.h"

#include "base/boundedfile.h"

#include <QDebug>
#include <QFile>

#include <sys/stat.h>
#include <time.h>

namespace ClusterNetwork {

namespace {

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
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
    if (const std::optional<QByteArray> bytes = reread(m_keyFile))
        m_key = m_keyFile.state == File::Read ? QSslKey(*bytes, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey) : QSslKey();
    checkContent(m_keyFile, m_key.isNull(),
                 QStringLiteral("[ClusterNetwork] client.key holds no RSA private key (PEM, no pass phrase)"));
    if (const std::optional<QByteArray> bytes = reread(m_certificateFile))
        m_certificate = m_certificateFile.state == File::Read ? QSslCertificate(*bytes, QSsl::Pem) : QSslCertificate();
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
    if (const std::optional<QByteArray> bytes = reread(m_pinnedFile)) {
        const QList<QSslCertificate> held = m_pinnedFile.state == File::Read
                                                ? QSslCertificate::fromData(*bytes, QSsl::Pem)
                                                : QList<QSslCertificate>();
        m_pinned = held.value(0);
        // Said again only when the file changed, as the count can only then.
        const QString key = QStringLiteral("server.crt:held");
        if (held.size() > 1)
            warnOnce(key, QStringLiteral("[ClusterNetwork] server.crt holds %1 certificates: the first is pinned")
                              .arg(held.size()));
        else
            clearWarning(key);
    }
    // Whoever put a server.crt there meant to pin one: however it fails,
    // no server is accepted rather than any an authority vouches for.
    *present = m_pinnedFile.state != File::Missing;
    checkContent(m_pinnedFile, m_pinned.isNull(),
                 QStringLiteral("[ClusterNetwork] server.crt holds no certificate (PEM): no server is accepted"));
    return m_pinned;
}

std::optional<QByteArray> TlsIdentity::reread(File &file)
{
    // Taken first: a change from now on gives the file a change time no
    // earlier than this.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const QByteArray path = QFile::encodeName(file.name);
    struct stat info{};
    std::optional<Stamp> stamp;
    if (::stat(path.constData(), &info) == 0)
        stamp = Stamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), nanoseconds(info.st_mtim),
                      nanoseconds(info.st_ctim)};
    if (stamp && file.stamp && *stamp == *file.stamp)
        return std::nullopt;

    file.stamp.reset();
    // The stamp was taken before the read, so a change during it shows at
    // the next use. Within the settling time of its last change a second
    // change may leave the same times: such a file is read again.
    const auto keepStamp = [&] {
        const qint64 settleNs = qint64(m_settle.count()) * 1000000;
        if (stamp && stamp->changedNs + settleNs < nanoseconds(now))
            file.stamp = stamp;
    };
    const auto refuse = [&](const QString &line) {
        file.state = File::Unreadable;
        warnOnce(file.name, line);
        return QByteArray();
    };

    const BoundedRead read = readBoundedFile(file.name, kMaxFileSize);
    if (read.outcome == BoundedRead::Read || read.outcome == BoundedRead::ReadFailed
        || (read.outcome == BoundedRead::TooLarge && read.size < 0))
        ++m_fileReads;
    switch (read.outcome) {
    case BoundedRead::Read:
        clearWarning(file.name);
        file.state = File::Read;
        keepStamp();
        return read.content;
    case BoundedRead::TooLarge:
        // Never read whole: it would hold the loop and its size in memory.
        file.state = File::TooLarge;
        warnOnce(file.name, QStringLiteral("[ClusterNetwork] %1 holds %2%3")
                                .arg(file.name,
                                     read.size < 0 ? QStringLiteral("more than %1 bytes").arg(kMaxFileSize)
                                                   : QStringLiteral("%1 bytes, more than %2")
                                                         .arg(read.size)
                                                         .arg(kMaxFileSize),
                                     file.ending));
        keepStamp();
        return QByteArray();
    case BoundedRead::NotRegular:
        return refuse(file.unreadable.arg(QStringLiteral("not a regular file")));
    case BoundedRead::ReadFailed:
        // EIO on a worn card, say: tried again at the next use.
        return refuse(file.unreadable.arg(read.errorString()));
    case BoundedRead::OpenFailed:
        break;
    }
    // Only a name that is not there at all is missing; a link to nothing
    // is a file that cannot be read.
    switch (whatFailedToOpen(file.name, read.error)) {
    case OpenFailure::NotThere:
        file.state = File::Missing;
        warnOnce(file.name, file.missing.arg(read.errorString()));
        return QByteArray();
    case OpenFailure::LinkToNothing:
        return refuse(file.unreadable.arg(QStringLiteral("a link to a file that is not there")));
    case OpenFailure::There:
        break;
    }
    return refuse(file.unreadable.arg(read.errorString()));
}

void TlsIdentity::checkContent(const File &file, bool unusable, const QString &text)
{
    const QString key = file.name + QStringLiteral(":content");
    // An empty file is unusable too; one that was not read is said as such.
    if (file.state == File::Read && unusable)
        warnOnce(key, text);
    else
        clearWarning(key);
}

void TlsIdentity::warnOnce(const QString &key, const QString &text)
{
    QString &said = m_warned[key];
    if (said == text)
        return;
    said = text;
    qWarning().noquote() << text;
}

void TlsIdentity::clearWarning(const QString &key)
{
    m_warned.erase(key);
}

} // namespace ClusterNetwork
