#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

#include <list>
#include <memory>

class QTcpSocket;

// A TCP proxy on 127.0.0.1 in front of a server. freeze() makes the open
// connections go silent both ways while their sockets stay open (a dead
// network path); what arrives meanwhile is held. Connections made after
// freeze() pass normally.
class FreezableProxy : public QObject
{
    Q_OBJECT

public:
    explicit FreezableProxy(quint16 targetPort, QObject *parent = nullptr);
    ~FreezableProxy() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }

    void freeze();
    // Frozen, and the client side is not read any more either: its send
    // buffer fills up (a peer that died with the connection open).
    void stall();
    // Hands on what was held and forwards again.
    void thaw();
    // Aborts both sides of every connection.
    void cut();

    int connectionCount() const { return m_accepted; }
    // Bytes from the client side held back by frozen connections.
    qint64 heldFromClient() const;

private:
    struct Pair
    {
        QTcpSocket *client = nullptr;
        QTcpSocket *upstream = nullptr;
        bool frozen = false;
        bool stalled = false;
        bool upstreamReady = false;
        QByteArray toUpstream;
        QByteArray toClient;
        qint64 heldFromClient = 0;
        bool clientClosed = false;
        bool upstreamClosed = false;
    };

    void onNewConnection();
    void pump(Pair &pair);
    void drop(Pair &pair);

    QTcpServer m_server;
    quint16 m_targetPort;
    std::list<std::unique_ptr<Pair>> m_pairs;
    int m_accepted = 0;
};
