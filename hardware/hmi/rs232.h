#pragma once

#include "hardware/hmi/itransport.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>

namespace VT {
namespace HardwareInterface {
namespace HMI {
namespace Transport {

// The frames of the byte stream from the interface board: each runs from a
// "$" to the next "#" and comes out without them; bytes before a "$" are
// noise. The stream may arrive in pieces of any size.
class FrameBuffer
{
public:
    // Bytes kept while waiting for the end of a frame. The longest frame the
    // board sends is a few hundred characters; anything beyond this is noise.
    static constexpr int maxBytes = 4096;

    void append(const QByteArray &bytes) { m_buffer.append(bytes); }
    // Takes the next complete frame off the front; false when there is none.
    bool take(QByteArray *frame);
    // Drops what is beyond maxBytes, keeping a frame begun at the end when it
    // fits; returns the number of bytes dropped.
    int bound();
    int size() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
};

// The serial line to the interface board. Cuts the incoming byte stream into
// frames (FrameBuffer) and hands each on.
class RS232 : public ITransport
{
    Q_OBJECT

public:
    static constexpr int maxReceiveBuffer = FrameBuffer::maxBytes;

    // Argument order: baud rate, data bits, flow control, stop bits, parity.
    RS232(const QString &portName, QSerialPort::BaudRate baudRate, QSerialPort::DataBits dataBits,
          QSerialPort::FlowControl flowControl, QSerialPort::StopBits stopBits, QSerialPort::Parity parity,
          QObject *parent = nullptr);
    ~RS232() override;

    // Written only while the port is open; otherwise dropped.
    void write(const QByteArray &bytes) override;

    bool isOpen() const override { return m_port.isOpen(); }
    QString portName() const { return m_portName; }
    // Bytes received and not handed on yet.
    int pendingBytes() const { return m_frames.size(); }

protected slots:
    void onDataRead();

private:
    void onPortError(QSerialPort::SerialPortError error);

    QString m_portName;
    QSerialPort m_port;
    FrameBuffer m_frames;
};

} // namespace Transport
} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
