/*
 * Builds the text frames sent to the interface board. The base Request writes
 * "$version,tof,sequence,device,reg[,data]#", and each subclass overrides bytes() with its own
 * layout. The command queue fills in sequence before the text is built, so bytes() must be called
 * only after that.
 */
#include "hardware/hmi/request.h"

#include <cstring>

namespace VT {
namespace HardwareInterface {
namespace HMI {

Request::Request(short version, short tof, int sequence, short reg, short device)
    : version(version)
    , tof(tof)
    , device(device)
    , reg(reg)
    , sequence(sequence)
{
}

Request::~Request() = default;

void Request::setData(const char *bytes, int length)
{
    // A null pointer or a length of zero or less empties the payload, and the frame then ends at
    // the register field.
    if (!bytes || length <= 0) {
        data.clear();
        return;
    }
    data = QByteArray(bytes, length);
}

QString Request::bytes() const
{
    // A request marked as a pause has no frame and yields empty text.
    if (isStall)
        return QString();
    if (!data.isEmpty()) {
        // The payload is text; it ends at its first zero byte.
        const int length = int(qstrnlen(data.constData(), uint(data.size())));
        return QStringLiteral("$%1,%2,%3,%4,%5,%6#")
            .arg(version)
            .arg(tof)
            .arg(sequence)
            .arg(device)
            .arg(reg)
            .arg(QString::fromLatin1(data.constData(), length));
    }
    return QStringLiteral("$%1,%2,%3,%4,%5#").arg(version).arg(tof).arg(sequence).arg(device).arg(reg);
}

BoardInfoRequest::BoardInfoRequest()
    : Request(0, short(FrameType::BoardInfo), 0, 0, 0)
{
}

QString BoardInfoRequest::bytes() const
{
    // The device and register are not written; sequence 17 gives "$0,4,17,0#".
    return QStringLiteral("$%1,%2,%3,0#").arg(version).arg(int(FrameType::BoardInfo)).arg(sequence);
}

ModbusRequest::ModbusRequest(Modbus::Request modbusRequest)
    : Request(0, short(FrameType::Modbus), 0, 0, 0)
    , modbusRequest(std::move(modbusRequest))
{
    // This makes the queue wait for the asynchronous Modbus reply rather than the direct reply to
    // the frame.
    expectsAsyncReply = true;
}

QString ModbusRequest::bytes() const
{
    // The ADU bytes are written as upper-case hexadecimal, so 0x0A 0x64 becomes "0A64".
    const QByteArray adu = Modbus::encode_request_aplication_data_unit(modbusRequest);
    return QStringLiteral("$%1,%2,%3,%4#")
        .arg(version)
        .arg(tof)
        .arg(sequence)
        .arg(QString::fromLatin1(adu.toHex().toUpper()));
}

DebugRequest::DebugRequest(QString frame)
    : Request(0, 0, 0, 0, 0)
    , frame(std::move(frame))
{
}

QString DebugRequest::bytes() const
{
    // The caller's text is sent as it is, so the queue's sequence number never appears in it.
    return frame;
}

StallRequest::StallRequest()
    : Request(0, 0, 0, 0, 0)
{
    isStall = true;
}

QString StallRequest::bytes() const
{
    // The pause still has a frame text, but the queue never writes it.
    return QStringLiteral("$%1,0,%2,0#").arg(version).arg(sequence);
}

namespace {
QString lowerHex(const QString &text)
{
    // Each Latin-1 character becomes two lower-case hexadecimal digits, so "Hi" becomes "4869".
    return QString::fromLatin1(text.toLatin1().toHex());
}
} // namespace

DisplayMessageRequest::DisplayMessageRequest(int32_t first, int32_t second, QString text, bool flag, short tof)
    : Request(0, tof, 0, 0, 0)
    , first(first)
    , second(second)
    , text(std::move(text))
    , flag(flag)
{
}

QString DisplayMessageRequest::bytes() const
{
    // The board reads the flag inverted: "0" when it is set.
    return QStringLiteral("$%1,%2,%3,%4,%5,%6,%7#")
        .arg(version)
        .arg(tof)
        .arg(sequence)
        .arg(first)
        .arg(second)
        .arg(flag ? QStringLiteral("0") : QStringLiteral("1"))
        .arg(lowerHex(text));
}

DisplayContentRequest::DisplayContentRequest(int32_t number, QStringList lines, short tof)
    : Request(0, tof, 0, 0, 0)
    , number(number)
    , lines(std::move(lines))
{
}

QString DisplayContentRequest::bytes() const
{
    constexpr int kSlots = 4;
    constexpr int kWidth = 16;
    QString text = QStringLiteral("$%1,%2,%3,%4,1,2,").arg(version).arg(tof).arg(sequence).arg(number);
    // Each of the four slots is cut or padded with blanks to 16 characters, and a missing line
    // counts as 16 blanks. The text field is therefore always 128 hexadecimal digits.
    for (int i = 0; i < kSlots; ++i) {
        const QString line = i < lines.size() ? lines.at(i) : QString();
        text += lowerHex(line.left(kWidth).leftJustified(kWidth, QLatin1Char(' ')));
    }
    text += QLatin1Char('#');
    return text;
}

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
