#pragma once

#include <QByteArray>
#include <QObject>

namespace VT {
namespace HardwareInterface {
namespace HMI {

// The byte line to the interface board. Writes and received frames pass
// through here so that both directions reach the hardware-traffic log.
class ITransport : public QObject
{
    Q_OBJECT

public:
    explicit ITransport(QObject *parent = nullptr);
    ~ITransport() override = 0;

    // Puts the bytes on the line.
    virtual void write(const QByteArray &bytes) = 0;

    // Whether written bytes can reach the board. A closed line has said so
    // once in the log; the failures of requests that cannot reach the board
    // are then not logged one by one.
    virtual bool isOpen() const { return true; }

    // Logs the frame ("RPI>PIC ") and writes it.
    void writeMessage(const QByteArray &frame);

    // Logs a received frame ("PIC>RPI ") and hands it to the listener. The
    // frame comes without its "$" and "#".
    void next(QByteArray frame);

    // The frame as it may appear in a log: a reply (TOF 0, 1, 2, 4, 18, 20)
    // unchanged; any other frame, refused or not, with each field masked as
    // CardMask::field() does.
    static QByteArray maskedForLog(const QByteArray &frame);

signals:
    void nextMessage(QByteArray frame);
};

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
