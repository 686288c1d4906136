#pragma once

#include "hardware/hmi/itransport.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>

namespace VT {
namespace HardwareInterface {
namespace HMI {
namespace Transport {

// The serial line to the interface board. Cuts the incoming byte stream into
// frames that run from a "$" to the next "#" and hands each on without them.
class RS232 : public ITransport
{
    Q_OBJECT

public:
    // Bytes kept while waiting for the end of a frame. The longest frame the
    // board sends is a few hundred characters; anything beyond this is noise.
    static constexpr int maxReceiveBuffer = 4096;

    // Argument order: baud rate, data bits, flow control, stop bits, parity.
    RS232(const QString &portName, QSerialPort::BaudRate baudRate, QSerialPort::DataBits dataBits,
          QSerialPort::FlowControl flowControl, QSerialPort::StopBits stopBits, QSerialPort::Parity parity,
          QObject *parent = nullptr);
    ~RS232() override;

    // Written only while the port is open; otherwise dropped.
    void write(const QByteArray &bytes) override;

    bool isOpen() const { return m_port.isOpen(); }
    QString portName() const { return m_portName; }
    // Bytes received and not handed on yet.
    int pendingBytes() const { return m_buffer.size(); }

protected slots:
    void onDataRead();

private:
    void onPortError(QSerialPort::SerialPortError error);
    void boundBuffer();

    QString m_portName;
    QSerialPort m_port;
    QByteArray m_buffer;
};

} // namespace Transport
} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
