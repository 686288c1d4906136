/*
 * Plays the far end of a TCP or TLS connection on a loopback port, behaving as its Mode says. It
 * can swallow input, answer the first data and hang up, or accept a WebSocket upgrade, then read
 * the client's frames and stream large binary messages. It can also send a switching-protocols
 * line and pour repeated bytes up to a cap. The peer owns every accepted socket, and each socket's
 * readyRead goes to onData. Per-socket progress lives in dynamic properties, while frame and
 * message state belong to the latest upgraded socket alone. FullListener holds a loopback port
 * whose accept queue its own connection already fills.
 */
#include "rawpeer.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

RawPeer::RawPeer(Mode mode, QByteArray bytes, QObject *parent)
    : QTcpServer(parent)
    , m_mode(mode)
    , m_bytes(std::move(bytes))
{
}

RawPeer::~RawPeer()
{
    // The sockets outlive this body until the members go, so their signals are cut here and none
    // reaches a lambda that captures this peer.
    for (const auto &socket : m_sockets)
        socket->disconnect(this);
}

void RawPeer::useTls(const QSslCertificate &certificate, const QSslKey &key)
{
    m_tls = true;
    m_certificate = certificate;
    m_key = key;
}

bool RawPeer::listen()
{
    return QTcpServer::listen(QHostAddress::LocalHost, 0);
}

bool RawPeer::waitForConnections(int count, const char *file, int line)
{
    return StateWait::until(
        [&] { return m_connections >= count; },
        [&] { return QStringLiteral("the peer has taken %1 of %2 connections").arg(m_connections).arg(count); }, file,
        line);
}

// The header of an unmasked, final binary frame. A length of 100 gives 82 64, 300 gives 82 7E 01
// 2C, and lengths above 65535 get 7F plus eight big-endian bytes.
QByteArray RawPeer::binaryFrameHeader(quint64 length)
{
    QByteArray header;
    header.append(char(0x82)); // FIN, binary
    if (length < 126) {
        header.append(char(length));
    } else if (length <= 0xffff) {
        header.append(char(126));
        header.append(char(length >> 8)).append(char(length & 0xff));
    } else {
        header.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            header.append(char((length >> shift) & 0xff));
    }
    return header;
}

void RawPeer::incomingConnection(qintptr descriptor)
{
    auto socket = std::make_unique<QSslSocket>();
    // A descriptor the socket refuses is dropped without counting a connection.
    if (!socket->setSocketDescriptor(descriptor))
        return;
    QSslSocket *raw = socket.get();
    ++m_connections;
    connect(raw, &QSslSocket::readyRead, this, [this, raw] { onData(raw); });
    if (m_tls) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(m_certificate);
        configuration.setPrivateKey(m_key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        raw->setSslConfiguration(configuration);
        raw->startServerEncryption();
    }
    m_sockets.push_back(std::move(socket));
}

void RawPeer::onData(QSslSocket *socket)
{
    switch (m_mode) {
    case Mode::Silent:
        socket->readAll();
        return;
    case Mode::Answer:
        // Answers the first data it sees, then closes once the bytes are written.
        socket->readAll();
        socket->write(m_bytes);
        socket->disconnectFromHost();
        return;
    case Mode::Upgrade:
        break;
    case Mode::Flood:
        if (socket->property("flooding").toBool()) {
            socket->readAll();
            return;
        }
        // The request may come in pieces, so it builds up in a property of the socket until the
        // blank line that ends its headers.
        socket->setProperty("request", socket->property("request").toByteArray() + socket->readAll());
        if (!socket->property("request").toByteArray().contains("\r\n\r\n"))
            return;
        socket->setProperty("flooding", true);
        m_floodSent = 0;
        socket->write("HTTP/1.1 101 Switching Protocols\r\n");
        // Encrypted bytes are written on, plain ones as the kernel takes
        // them: either way only a little waits in the peer at a time.
        connect(socket, &QSslSocket::bytesWritten, this, [this, socket] { flood(socket); });
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, socket] { flood(socket); });
        flood(socket);
        return;
    }
    // Upgrade: the request first, then whatever the locker sends is read and
    // left unanswered.
    if (socket->property("upgraded").toBool()) {
        readFrames(socket);
        return;
    }
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n"))
        return;
    static const QRegularExpression keyLine(QStringLiteral("Sec-WebSocket-Key: *([^\\r]+)\\r\\n"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The accept value is the SHA-1 of the client's key plus the protocol's fixed suffix, in
    // base64. A WebSocket client checks it before taking the upgrade.
    const QByteArray key = keyLine.match(QString::fromLatin1(request)).captured(1).toLatin1();
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: "
                  + accept + "\r\n\r\n");
    socket->write(m_bytes);
    socket->setProperty("upgraded", true);
    // Only the latest upgraded socket is read for frames and written to; readFrames discards the
    // input of earlier ones.
    m_upgraded = socket;
    m_received.clear();
    m_fragments.clear();
    m_messages.clear();
    m_outgoing.clear();
    connect(socket, &QSslSocket::bytesWritten, this, [this, socket] { writeOn(socket); });
    readFrames(socket);
}

bool RawPeer::waitForUpgrade(const char *file, int line)
{
    return StateWait::until(
        [&] { return m_upgraded != nullptr; },
        [&] { return QStringLiteral("none of the %1 connections taken is upgraded").arg(m_connections); }, file, line);
}

bool RawPeer::waitForMessages(int count, const char *file, int line)
{
    return StateWait::until([&] { return m_messages.size() >= count; },
                            [&] {
                                return QStringLiteral("the peer has %1 of %2 messages, %3 bytes of a frame not whole")
                                    .arg(m_messages.size())
                                    .arg(count)
                                    .arg(m_received.size() + m_fragments.size());
                            },
                            file, line);
}

void RawPeer::sendMessage(const QByteArray &head, const QByteArray &unit, qint64 count, const QByteArray &tail)
{
    if (!m_upgraded)
        return;
    // The header announces the whole length at once. Only head goes out now; the units and tail
    // are queued for writeOn to stream.
    m_upgraded->write(binaryFrameHeader(quint64(head.size() + unit.size() * count + tail.size())) + head);
    m_outgoing.push_back(Outgoing{unit, count, tail});
    writeOn(m_upgraded);
}

// Tops the socket's buffer up to a little from the messages under way.
void RawPeer::writeOn(QSslSocket *socket)
{
    // Example: with a 1000-byte unit and a count of 200, the first pass builds a chunk of 66 units
    // (66000 bytes). While the socket holds 64 KiB or more the loop stops and waits for
    // bytesWritten. The tail is appended only with the last unit.
    const qint64 enough = 64 << 10;
    while (socket == m_upgraded && !m_outgoing.empty() && socket->bytesToWrite() < enough) {
        Outgoing &next = m_outgoing.front();
        QByteArray chunk;
        while (next.count > 0 && chunk.size() < enough) {
            chunk += next.unit;
            --next.count;
        }
        if (next.count == 0) {
            chunk += next.tail;
            m_outgoing.erase(m_outgoing.begin());
        }
        socket->write(chunk);
    }
}

// The locker's frames: masked, as a client sends them; a message may come in
// several.
void RawPeer::readFrames(QSslSocket *socket)
{
    if (socket != m_upgraded) {
        socket->readAll();
        return;
    }
    m_received += socket->readAll();
    for (;;) {
        // Each pass takes one whole frame off m_received, and any shortfall returns to wait for
        // more bytes. Example: 81 85, a 4-byte mask and 5 bytes form a final text frame of 5
        // bytes, taken once all 11 bytes are in.
        if (m_received.size() < 2)
            return;
        const auto byte = [this](int i) { return quint8(m_received.at(i)); };
        const bool final = byte(0) & 0x80;
        const int opcode = byte(0) & 0x0F;
        quint64 length = byte(1) & 0x7F;
        int at = 2;
        if (length == 126 || length == 127) {
            const int bytes = length == 126 ? 2 : 8;
            if (m_received.size() < at + bytes)
                return;
            length = 0;
            for (int i = 0; i < bytes; ++i)
                length = (length << 8) | byte(at + i);
            at += bytes;
        }
        const bool masked = byte(1) & 0x80;
        // An unmasked frame is XORed with zeros, which leaves its payload as it is.
        QByteArray mask(4, '\0');
        if (masked) {
            if (m_received.size() < at + 4)
                return;
            mask = m_received.mid(at, 4);
            at += 4;
        }
        if (quint64(m_received.size() - at) < length)
            return;
        QByteArray payload = m_received.mid(at, int(length));
        m_received.remove(0, at + int(length));
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = char(payload.at(i) ^ mask.at(i % 4));
        // Data frames only (binary, text and their continuations).
        if (opcode > 2)
            continue;
        m_fragments += payload;
        // Payloads collect in m_fragments until a frame with its final bit set closes the message.
        if (final) {
            m_messages << m_fragments;
            m_fragments.clear();
        }
    }
}

void RawPeer::flood(QSslSocket *socket)
{
    // Stops when either buffer holds 64 KiB or more, when the socket leaves the connected state,
    // or when kFloodLimit bytes have gone. The bytesWritten signals call it again.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < (64 << 10)
           && socket->encryptedBytesToWrite() < (64 << 10) && m_floodSent < kFloodLimit) {
        QByteArray chunk;
        // Each chunk is m_bytes repeated to at least 16 KiB, so m_floodSent may pass the limit by
        // less than one chunk.
        while (chunk.size() < (16 << 10))
            chunk += m_bytes;
        socket->write(chunk);
        m_floodSent += chunk.size();
    }
}

FullListener::FullListener(const char *file, int line)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // A queue of one: once the filler waits in it, no connection is taken.
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(m_fd, 0) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return;
    auto filler = std::make_unique<QTcpSocket>();
    filler->connectToHost(QHostAddress::LocalHost, ntohs(address.sin_port));
    const StateWait::Clock clock(file, line);
    // qMax keeps the wait at least 1 ms, so a spent clock never turns into an unbounded wait.
    if (!filler->waitForConnected(qMax(1, clock.remainingMs()))) {
        // Only a timeout is reported as giving up; other connect errors return quietly, before
        // m_port is set.
        if (filler->error() == QAbstractSocket::SocketTimeoutError)
            clock.sayGaveUp(QStringLiteral("the filler's connection to the full port was not made"));
        return;
    }
    m_fillers.push_back(std::move(filler));
    m_port = ntohs(address.sin_port);
}

FullListener::~FullListener()
{
    m_fillers.clear();
    if (m_fd >= 0)
        ::close(m_fd);
}
