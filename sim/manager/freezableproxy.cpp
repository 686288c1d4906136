#include "sim/manager/freezableproxy.h"

#include <QHostAddress>
#include <QTcpSocket>

FreezableProxy::FreezableProxy(quint16 targetPort, QObject *parent)
    : QObject(parent)
    , m_targetPort(targetPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FreezableProxy::onNewConnection);
}

FreezableProxy::~FreezableProxy()
{
    cut();
}

bool FreezableProxy::listen()
{
    // No port is given, so the system picks a free one. port() reports it.
    return m_server.listen(QHostAddress::LocalHost);
}

void FreezableProxy::onNewConnection()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        ++m_accepted;
        m_pairs.push_back(std::make_unique<Pair>());
        Pair *pair = m_pairs.back().get();
        pair->client = client;
        pair->upstream = new QTcpSocket(this);
        client->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, [this, pair] {
            // A stalled pair leaves the bytes in the socket. With a read buffer of 1 byte, the
            // kernel buffers fill and the client's writes eventually block.
            if (pair->stalled)
                return;
            const QByteArray bytes = pair->client->readAll();
            pair->toUpstream += bytes;
            if (pair->frozen)
                pair->heldFromClient += bytes.size();
            pump(*pair);
        });
        connect(pair->upstream, &QTcpSocket::readyRead, this, [this, pair] {
            pair->toClient += pair->upstream->readAll();
            pump(*pair);
        });
        // Bytes from the client that arrive before the upstream connection exists wait in
        // toUpstream until this point.
        connect(pair->upstream, &QTcpSocket::connected, this, [this, pair] {
            pair->upstreamReady = true;
            pump(*pair);
        });
        connect(client, &QTcpSocket::disconnected, this, [this, pair] {
            pair->clientClosed = true;
            pump(*pair);
        });
        connect(pair->upstream, &QTcpSocket::disconnected, this, [this, pair] {
            pair->upstreamClosed = true;
            pump(*pair);
        });
        pair->upstream->connectToHost(QHostAddress::LocalHost, m_targetPort);
    }
}

void FreezableProxy::pump(Pair &pair)
{
    // A frozen pair also holds back closes, so a side that closed during the freeze is passed on
    // only after thaw().
    if (pair.frozen)
        return;
    if (pair.upstreamReady && !pair.toUpstream.isEmpty()) {
        pair.upstream->write(pair.toUpstream);
        pair.toUpstream.clear();
    }
    if (!pair.toClient.isEmpty() && pair.client->state() == QAbstractSocket::ConnectedState) {
        pair.client->write(pair.toClient);
        pair.toClient.clear();
    }
    // A close on one side is passed on once the bytes before it are.
    if (pair.clientClosed && pair.upstream->state() != QAbstractSocket::UnconnectedState)
        pair.upstream->disconnectFromHost();
    // Writes come before closes in pump(), and disconnectFromHost lets Qt send what was written
    // before it closes.
    if (pair.upstreamClosed && pair.client->state() != QAbstractSocket::UnconnectedState)
        pair.client->disconnectFromHost();
}

void FreezableProxy::freeze()
{
    for (const auto &pair : m_pairs)
        pair->frozen = true;
}

void FreezableProxy::stall()
{
    for (const auto &pair : m_pairs) {
        pair->frozen = true;
        pair->stalled = true;
        // Limits Qt's own buffering to 1 byte, so unread data stays in the kernel.
        pair->client->setReadBufferSize(1);
    }
}

void FreezableProxy::thaw()
{
    for (const auto &pair : m_pairs) {
        pair->frozen = false;
        if (pair->stalled) {
            pair->stalled = false;
            // A read buffer size of 0 means unlimited again. The bytes that piled up are then read
            // at once.
            pair->client->setReadBufferSize(0);
            pair->toUpstream += pair->client->readAll();
        }
        // Flushes whatever was held, including closes that arrived meanwhile.
        pump(*pair);
    }
}

void FreezableProxy::drop(Pair &pair)
{
    // Signals are cut first, so the aborts do not run lambdas on a Pair that cut() is about to
    // destroy.
    pair.client->disconnect(this);
    pair.upstream->disconnect(this);
    pair.client->abort();
    pair.upstream->abort();
    // deleteLater allows drop() to run from inside one of these sockets' signals.
    pair.client->deleteLater();
    pair.upstream->deleteLater();
}

void FreezableProxy::cut()
{
    for (const auto &pair : m_pairs)
        drop(*pair);
    // m_accepted keeps counting after a cut, while heldFromClient() falls to 0.
    m_pairs.clear();
}

qint64 FreezableProxy::heldFromClient() const
{
    qint64 total = 0;
    for (const auto &pair : m_pairs)
        total += pair->heldFromClient;
    return total;
}
