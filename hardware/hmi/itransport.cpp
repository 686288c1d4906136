#include "hardware/hmi/itransport.h"

#include <QDebug>
#include <QList>

namespace VT {
namespace HardwareInterface {
namespace HMI {

ITransport::ITransport(QObject *parent)
    : QObject(parent)
{
}

ITransport::~ITransport()
{
}

void ITransport::writeMessage(const QByteArray &frame)
{
    qCritical() << "RPI>PIC " << frame;
    write(frame);
}

void ITransport::next(QByteArray frame)
{
    qCritical() << "PIC>RPI " << maskedForLog(frame);
    emit nextMessage(frame);
}

QByteArray ITransport::maskedForLog(const QByteArray &frame)
{
    // Card numbers are credentials, and a damaged frame may carry one in any
    // field, in any shape: a frame that is not a reply keeps only the last 4
    // characters of each field. The fields of a sound asynchronous frame up
    // to its type are that short anyway.
    QList<QByteArray> fields = frame.split(',');
    bool tofOk = false;
    const int tof = fields.value(1).toInt(&tofOk, 10);
    const bool reply = tofOk && (tof == 0 || tof == 1 || tof == 2 || tof == 4 || tof == 18 || tof == 20);
    if (reply)
        return frame;
    for (QByteArray &field : fields)
        field = maskedField(field);
    return fields.join(',');
}

QByteArray ITransport::maskedField(const QByteArray &field)
{
    if (field.size() <= 4)
        return field;
    return QByteArray(field.size() - 4, '*') + field.right(4);
}

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
