#include "hardware/hmi/itransport.h"

#include "base/cardmask.h"
#include "hardware/hmi/request.h"

#include <QDebug>
#include <QLoggingCategory>

#include <string_view>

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
    // field, in any shape, split over short fields too: only the replies' own
    // exact shapes are shown whole. Of any other frame the log says only
    // what kind it claims to be and how large it is.
    if (isWellFormedReply(frame))
        return frame;
    const int fields = frame.count(',') + 1;
    const int first = frame.indexOf(',');
    const int second = first < 0 ? -1 : frame.indexOf(',', first + 1);
    QByteArray head = CardMask::shortField(first < 0 ? frame : frame.left(first));
    if (first >= 0)
        head += ',' + CardMask::shortField(frame.mid(first + 1, second < 0 ? -1 : second - first - 1));
    if (second >= 0)
        head += ",...";
    if (!head.isEmpty())
        head += ' ';
    return head + QStringLiteral("(%1 %2, %3 %4)")
                      .arg(fields)
                      .arg(QLatin1String(fields == 1 ? "field" : "fields"))
                      .arg(frame.size())
                      .arg(QLatin1String(frame.size() == 1 ? "byte" : "bytes"))
                      .toLatin1();
}

namespace {

// The value of a decimal number as the board writes one (digits only, no
// sign, blank or leading zero) of at most `maximum`; -1 for any other field.
qint64 plainNumber(std::string_view field, qint64 maximum)
{
    if (field.empty() || field.size() > 10 || (field.size() > 1 && field[0] == '0'))
        return -1;
    qint64 value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= maximum ? value : -1;
}

bool isPlainNumber(std::string_view field, qint64 maximum)
{
    return plainNumber(field, maximum) >= 0;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A register value or a firmware version text ("1.2.3", "ffe0", "12"): no
// more than four digits of a card's characters, whether in a row or not.
bool isShortValue(std::string_view field)
{
    if (field.size() > 32)
        return false;
    int hexRun = 0;
    int digits = 0;
    for (const char c : field) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '.' && c != '-' && c != '_' && c != '+')
            return false;
        hexRun = isHexDigit(c) ? hexRun + 1 : 0;
        digits += digit ? 1 : 0;
        if (hexRun > 4 || digits > 4)
            return false;
    }
    return true;
}

} // namespace

bool ITransport::isWellFormedReply(const QByteArray &frame)
{
    // The fields between the commas, as QByteArray::split(',') gives them,
    // read in place: every frame of the idle poll passes here on its way to
    // the traffic log. The first six are kept; a list of values is read
    // again from where it starts.
    const std::string_view text(frame.constData(), size_t(frame.size()));
    constexpr std::string_view::size_type npos = std::string_view::npos;
    std::string_view fields[6];
    int count = 0;
    std::string_view::size_type listStart = npos;
    for (std::string_view::size_type start = 0;;) {
        const auto comma = text.find(',', start);
        if (count == 5)
            listStart = start;
        if (count < 6)
            fields[count] = text.substr(start, comma == npos ? npos : comma - start);
        ++count;
        if (comma == npos)
            break;
        start = comma + 1;
    }
    // The processor numbers its requests from 0 to 65535.
    if (count < 4 || fields[0] != "0" || !isPlainNumber(fields[2], 65535) || !isPlainNumber(fields[3], 255))
        return false;
    // A type is written as a plain number; any other text is no type.
    const qint64 type = plainNumber(fields[1], 255);
    const auto typeIs = [type](FrameType expected) { return type == qint64(expected); };
    if (typeIs(FrameType::UnknownCommand) || typeIs(FrameType::Set) || typeIs(FrameType::CharTerminal)
        || typeIs(FrameType::Modbus))
        return count == 4;
    if (typeIs(FrameType::BoardInfo))
        return count == 5 && isShortValue(fields[4]);
    if (!typeIs(FrameType::Get))
        return false;
    if (count == 4)
        return true;
    // The register and its values (an empty list reads as one empty value):
    // one value of a register, a text or a number, or a list of numbers
    // (the addresses of the auxiliary boards).
    if (!isPlainNumber(fields[4], 255) || count > 5 + 256)
        return false;
    if (count == 6)
        return isShortValue(fields[5]);
    if (listStart == npos)
        return true;
    for (auto start = listStart;;) {
        const auto comma = text.find(',', start);
        if (!isPlainNumber(text.substr(start, comma == npos ? npos : comma - start), 255))
            return false;
        if (comma == npos)
            return true;
        start = comma + 1;
    }
}

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
