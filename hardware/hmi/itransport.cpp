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
    // Card numbers are credentials: a swiped card must not end up readable
    // in the traffic log. Only the frame kinds that carry a card are touched.
    QList<QByteArray> fields = frame.split(',');
    if (fields.size() < 5)
        return frame;
    bool tofOk = false;
    bool typeOk = false;
    const int tof = fields.at(1).toInt(&tofOk, 10);
    const int type = fields.at(3).toInt(&typeOk, 10);
    if (!tofOk || !typeOk || tof != 99)
        return frame;
    int keep = -1;
    if (type == 15)
        keep = 0;                                // RFID reader: the whole argument
    else if (type == 18 && fields.at(4).mid(2, 2) == "02")
        keep = 4;                                // character terminal card: address and command stay
    if (keep < 0)
        return frame;
    QByteArray &card = fields[4];
    for (int i = keep; i < card.size(); ++i)
        card[i] = '*';
    return fields.join(',');
}

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
