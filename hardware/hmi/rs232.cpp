/*
 * Runs the serial line to the interface board. Incoming bytes collect in a FrameBuffer, which cuts
 * them at "$" and "#" into frames that are handed one at a time to next(). A read or resource
 * error closes the port for good, and after that writes are dropped. FrameBuffer::bound keeps the
 * buffer near maxBytes between reads.
 */
#include "hardware/hmi/rs232.h"

#include <QDebug>
#include <QPointer>

#include <exception>

namespace VT {
namespace HardwareInterface {
namespace HMI {
namespace Transport {

RS232::RS232(const QString &portName, QSerialPort::BaudRate baudRate, QSerialPort::DataBits dataBits,
             QSerialPort::FlowControl flowControl, QSerialPort::StopBits stopBits, QSerialPort::Parity parity,
             QObject *parent)
    : ITransport(parent)
    , m_portName(portName)
{
    m_port.setPortName(portName);
    m_port.setBaudRate(baudRate, QSerialPort::AllDirections);
    m_port.setDataBits(dataBits);
    m_port.setFlowControl(flowControl);
    m_port.setStopBits(stopBits);
    m_port.setParity(parity);
    connect(&m_port, &QSerialPort::readyRead, this, &RS232::onDataRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &RS232::onPortError);
    // A failed open is only logged; the object stays usable, with isOpen false and writes dropped.
    m_port.open(QIODevice::ReadWrite);
    if (!m_port.isOpen()) {
        qCritical() << ":: failed to open serial port" << portName;
        qCritical().noquote() << ":: the interface board is unreachable:" << m_port.errorString()
                              << "- the program goes on without it, retrying, and logs no more failed requests";
    }
}

RS232::~RS232()
{
    // Detaches the port's signals from this object before the member port is destroyed after this
    // body, so none of these slots runs during that teardown.
    m_port.disconnect(this);
}

void RS232::write(const QByteArray &bytes)
{
    if (!m_port.isOpen())
        return;
    m_port.write(bytes);
    // Pushes the bytes out now instead of waiting for the event loop.
    m_port.flush();
}

void RS232::onPortError(QSerialPort::SerialPortError error)
{
    // A vanished line (an unplugged cable, a closed pseudo-terminal) reports
    // its read error again on every pass of the event loop; close the port
    // so that the program does not spin. Nothing reopens it.
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    // Keeps a repeated error after the close from logging and closing again.
    if (!m_port.isOpen())
        return;
    qCritical() << "[RS232] serial port error, closing" << m_portName << error << m_port.errorString();
    m_port.close();
    qCritical() << ":: the interface board is unreachable from now on: nothing reopens" << m_portName
                << "- the program goes on without it and logs no more failed requests";
}

void RS232::onDataRead()
{
    m_frames.append(m_port.readAll());
    // Whatever next() calls may destroy this RS232; the guard stops the loop from touching its
    // members afterwards.
    const QPointer<RS232> alive(this);
    QByteArray frame;
    while (m_frames.take(&frame)) {
        // One bad frame must not hold back the frames behind it.
        try {
            next(std::move(frame));
        } catch (const std::exception &e) {
            qCritical() << "[RS232] frame handling failed:" << e.what();
        }
        if (!alive)
            return;
    }
    // Trims only after all complete frames are taken, so a partial frame at the end survives when
    // it fits.
    if (const int dropped = m_frames.bound())
        qCritical() << "[RS232] receive buffer overflow, dropped" << dropped << "bytes";
}

bool FrameBuffer::take(QByteArray *frame)
{
    if (!m_buffer.contains('$') || !m_buffer.contains('#'))
        return false;
    // Drops the noise before the first "$". If the only "#" was in that noise, indexOf below finds
    // none: "#$0" becomes "$0" and no frame is taken.
    if (m_buffer.at(0) != '$')
        m_buffer.remove(0, m_buffer.indexOf('$'));
    const int end = m_buffer.indexOf('#');
    if (end < 0)
        return false;
    *frame = m_buffer.mid(1, end - 1);
    // The "#" stays in front until the next "$" arrives.
    m_buffer.remove(0, end);
    return true;
}

int FrameBuffer::bound()
{
    if (m_buffer.size() <= maxBytes)
        return 0;
    const int before = m_buffer.size();
    // With 5000 bytes and the last "$" at 4900, the 100-byte tail is kept and 4900 is returned;
    // with that "$" at 100 the 4900-byte tail is too long, so everything is cleared and 5000 is
    // returned.
    const int start = m_buffer.lastIndexOf('$');
    if (start >= 0 && before - start <= maxBytes)
        m_buffer.remove(0, start);
    else
        m_buffer.clear();
    return before - m_buffer.size();
}

} // namespace Transport
} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
