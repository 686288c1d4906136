#include "hardware/hmi/itransport.h"

#include "base/cardmask.h"
#include "hardware/hmi/request.h"

#include <QDebug>
#include <QList>
#include <QLoggingCategory>

namespace VT {
namespace HardwareInterface {
namespace HMI {

namespace {

// Logs what qCritical() << direction << frame logs ("RPI>PIC  \"$0,4,1,0#\""),
// without a QDebug stream for each of the tens of frames a second of the
// idle poll: a frame of printable characters needing no escape is quoted as
// it is; any other frame takes the QDebug way and its escapes.
void logFrame(const char *direction, const QByteArray &frame)
{
    for (const char c : frame) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            qCritical() << direction << frame;
            return;
        }
    }
    if (!QLoggingCategory::defaultCategory()->isCriticalEnabled())
        return;
    QString line;
    line.reserve(int(qstrlen(direction)) + frame.size() + 3);
    line += QLatin1String(direction);
    line += QLatin1String(" \"");
    line += QLatin1String(frame);
    line += QLatin1Char('"');
    qt_message_output(QtCriticalMsg, QMessageLogContext(), line);
}

} // namespace

ITransport::ITransport(QObject *parent)
    : QObject(parent)
{
}

ITransport::~ITransport()
{
}

void ITransport::writeMessage(const QByteArray &frame)
{
    logFrame("RPI>PIC ", frame);
    write(frame);
}

void ITransport::next(QByteArray frame)
{
    logFrame("PIC>RPI ", maskedForLog(frame));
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
    const bool reply = tofOk
                       && (tof == int(FrameType::UnknownCommand) || tof == int(FrameType::Set)
                           || tof == int(FrameType::Get) || tof == int(FrameType::BoardInfo)
                           || tof == int(FrameType::CharTerminal) || tof == int(FrameType::Modbus));
    if (reply)
        return frame;
    for (QByteArray &field : fields)
        field = CardMask::field(field);
    return fields.join(',');
}

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
