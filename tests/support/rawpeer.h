#pragma once

#include "tests/support/statewait.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

#include <memory>
#include <vector>

class QSslSocket;
class QTcpSocket;

// A peer on 127.0.0.1 that speaks the socket layer by hand, for what a
// broken or hostile manager node does below the WebSocket messages: takes
// the connection and stays silent, answers the upgrade with something else,
// or upgrades and then sends raw frames and never answers a close.
class RawPeer : public QTcpServer
{
    Q_OBJECT

public:
    enum class Mode {
        // Takes the connection (and completes TLS when it has a pair) and
        // then says nothing.
        Silent,
        // Sends the bytes once the locker's first bytes arrive, then closes.
        Answer,
        // Answers the upgrade request as a WebSocket server does, then sends
        // the bytes and reads on without ever answering.
        Upgrade,
        // Answers the upgrade request with a status line and then the bytes
        // over and over, as fast as the locker takes them, until it goes or
        // kFloodLimit bytes are sent.
        Flood,
    };

    static constexpr qint64 kFloodLimit = qint64(64) << 20;

    explicit RawPeer(Mode mode, QByteArray bytes = QByteArray(), QObject *parent = nullptr);
    ~RawPeer() override;

    // TLS with this pair on every connection. Set before listen().
    void useTls(const QSslCertificate &certificate, const QSslKey &key);
    bool listen();
    quint16 port() const { return serverPort(); }

    int connectionCount() const { return m_connections; }
    // What the latest connection sent in Flood mode.
    qint64 floodSent() const { return m_floodSent; }
    bool waitForConnections(int count, const char *file = __builtin_FILE(), int line = __builtin_LINE());

    // A WebSocket frame header of a final binary frame announcing `length`
    // bytes (unmasked, as a server sends).
    static QByteArray binaryFrameHeader(quint64 length);

    // Upgrade mode, once the latest connection is upgraded: one binary
    // message of `head`, `count` times `unit` and `tail`, in one frame
    // written as the locker takes it, so that the peer holds only a little
    // of it at a time however long it is.
    bool waitForUpgrade(const char *file = __builtin_FILE(), int line = __builtin_LINE());
    void sendMessage(const QByteArray &head, const QByteArray &unit = QByteArray(), qint64 count = 0,
                     const QByteArray &tail = QByteArray());
    // Upgrade mode: the binary messages the locker sent on the latest
    // connection after the upgrade, unmasked, in order.
    QList<QByteArray> messages() const { return m_messages; }
    bool waitForMessages(int count, const char *file = __builtin_FILE(), int line = __builtin_LINE());

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    // A message under way: what is left of it.
    struct Outgoing
    {
        QByteArray unit;
        qint64 count = 0;
        QByteArray tail;
    };

    void onData(QSslSocket *socket);
    void flood(QSslSocket *socket);
    void readFrames(QSslSocket *socket);
    void writeOn(QSslSocket *socket);

    Mode m_mode;
    QByteArray m_bytes;
    bool m_tls = false;
    QSslCertificate m_certificate;
    QSslKey m_key;
    int m_connections = 0;
    qint64 m_floodSent = 0;
    std::vector<std::unique_ptr<QSslSocket>> m_sockets;
    QSslSocket *m_upgraded = nullptr;
    QByteArray m_received;
    QByteArray m_fragments;
    QList<QByteArray> m_messages;
    std::vector<Outgoing> m_outgoing;
};

// A port whose TCP connections are never completed: its listen queue is
// full, so the kernel drops every further connection request and the
// connecting side waits.
class FullListener
{
public:
    // Invalid when the port cannot be filled; a wait for that which gives up
    // says so at the caller's line.
    explicit FullListener(const char *file = __builtin_FILE(), int line = __builtin_LINE());
    ~FullListener();
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;

    bool isValid() const { return m_port != 0; }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};
