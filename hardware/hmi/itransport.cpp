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
    // field, in any shape, also one whose type reads as a reply's: only the
    // replies' own exact shapes are shown whole. Any other frame keeps the
    // last 4 characters of each field; the fields of a sound asynchronous
    // frame up to its type are that short anyway.
    if (isWellFormedReply(frame))
        return frame;
    QList<QByteArray> fields = frame.split(',');
    for (QByteArray &field : fields)
        field = CardMask::field(field);
    return fields.join(',');
}

namespace {

// A decimal number as the board writes one: digits only, no sign, blank or
// leading zero.
bool isPlainNumber(const QByteArray &field, qint64 maximum)
{
    if (field.isEmpty() || field.size() > 10 || (field.size() > 1 && field.at(0) == '0'))
        return false;
    qint64 value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= maximum;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A register value or a firmware version text ("1.2.3", "ffe0", "12").
bool isShortValue(const QByteArray &field)
{
    if (field.size() > 32)
        return false;
    int hexRun = 0;
    for (const char c : field) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '.' && c != '-' && c != '_' && c != '+')
            return false;
        hexRun = isHexDigit(c) ? hexRun + 1 : 0;
        if (hexRun > 4)
            return false;
    }
    return true;
}

} // namespace

bool ITransport::isWellFormedReply(const QByteArray &frame)
{
    const QList<QByteArray> fields = frame.split(',');
    if (fields.size() < 4 || fields.at(0) != "0" || !isPlainNumber(fields.at(2), 0x7fffffff)
        || !isPlainNumber(fields.at(3), 255))
        return false;
    const auto typeIs = [&fields](FrameType type) { return fields.at(1) == QByteArray::number(int(type)); };
    if (typeIs(FrameType::UnknownCommand) || typeIs(FrameType::Set) || typeIs(FrameType::CharTerminal)
        || typeIs(FrameType::Modbus))
        return fields.size() == 4;
    if (typeIs(FrameType::BoardInfo))
        return fields.size() == 5 && isShortValue(fields.at(4));
    if (!typeIs(FrameType::Get))
        return false;
    if (fields.size() == 4)
        return true;
    // The register and its values (an empty list reads as one empty value).
    if (!isPlainNumber(fields.at(4), 255) || fields.size() > 5 + 256)
        return false;
    for (int i = 5; i < fields.size(); ++i)
        if (!isShortValue(fields.at(i)))
            return false;
    return true;
}

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
