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

    // The frame as it may appear in a log: a well-formed reply unchanged;
    // of any other frame, refused or not, its first two fields (each as
    // CardMask::shortField() shows it), its field count and its length:
    // "0,99,... (8 fields, 29 bytes)".
    static QByteArray maskedForLog(const QByteArray &frame);

    // Whether the frame is a reply of a known type in the exact shape the
    // board gives it: version 0; the type 0, 1, 2, 4, 18 or 20; sequence and
    // status as plain decimal numbers (at most 65535 and 255); then nothing
    // more for the types 0, 1, 18 and 20, the version text for 4, and for 2
    // either nothing or the register (0-255) and then one value or up to 256
    // plain numbers of at most 255. A value or version text is at most 32
    // letters, digits, ".", "-", "_" or "+" with no more than four
    // hexadecimal digits in a row and four digits in all: no more of a card
    // number than its masked form shows.
    static bool isWellFormedReply(const QByteArray &frame);

signals:
    void nextMessage(QByteArray frame);
};

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
