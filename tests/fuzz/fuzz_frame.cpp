// The frame decoder with its parser registries, as the command processor
// runs it: frames as the serial line hands them on (without "$" and "#"),
// decoded, matched to the request in flight or processed as asynchronous
// messages; a lock board's reply goes on through the lock-board parsers, as
// the device takes it. The first byte chooses what is in flight (nothing, a
// register read, a Modbus request); the rest is one frame per line.
// A damaged card frame may carry its number anywhere, also behind a reply's
// type, and split over short fields. Of a frame that is not a well-formed
// reply no line shows more than the first two fields (each of at most three
// characters), the field count and the length: no three digits in a row of
// any later field appear. A well-formed reply, shown whole, holds no more
// than four digits in any field but its sequence number (at most 65535), and
// no line holds five digits in a row of its fields but that number.
// Text of the program's own frames (a request a line quotes) is its own.

#include "hardware/hmi/commandprocessor.h"
#include "hardware/hmi/itransport.h"
#include "hardware/hmi/response.h"
#include "hardware/modbus/modbuslockermessages.h"

#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <chrono>
#include <memory>

using namespace VT::HardwareInterface;

namespace {

// A line that keeps what is written to it.
class NoLine : public HMI::ITransport
{
public:
    void write(const QByteArray &bytes) override { written += bytes; }

    QByteArray written;
};

// What the code logs while a frame is handled.
QStringList g_logged;

bool isDigits(const QByteArray &text)
{
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Field 2 as a well-formed reply carries it: version 0, a reply type, and a
// plain decimal number of at most 65535.
bool sequenceMayShow(const QList<QByteArray> &fields)
{
    static const QList<QByteArray> replyTypes{"0", "1", "2", "4", "18", "20"};
    const QByteArray sequence = fields.value(2);
    bool ok = false;
    return fields.size() >= 4 && fields.at(0) == "0" && replyTypes.contains(fields.at(1)) && isDigits(sequence)
           && (sequence == "0" || !sequence.startsWith('0')) && sequence.toLongLong(&ok) <= 65535 && ok;
}

int digitCount(const QByteArray &text)
{
    int count = 0;
    for (const char c : text)
        count += c >= '0' && c <= '9' ? 1 : 0;
    return count;
}

// A frame shown whole carries no more of a card than a masked number shows.
void checkShownWholeIsShort(const QByteArray &frame)
{
    const QList<QByteArray> fields = frame.split(',');
    FUZZ_CHECK(sequenceMayShow(fields));
    for (int i = 0; i < fields.size(); ++i)
        if (i != 2)
            FUZZ_CHECK(digitCount(fields.at(i)) <= 4);
}

// Of a frame that is not a well-formed reply, the lines show at most its
// first two fields (when as short as a version or type), its field count
// and its length: no three digits in a row of a later field.
void checkOnlyTheHeadLogged(const QByteArray &frame, const QByteArray &sent)
{
    const QList<QByteArray> fields = frame.split(',');
    const auto shown = [](const QByteArray &field) { return field.size() <= 3 ? field : QByteArray(); };
    const QByteArray allowed = sent + ' ' + shown(fields.at(0)) + ' ' + shown(fields.value(1)) + ' '
                               + QByteArray::number(fields.size()) + ' ' + QByteArray::number(frame.size());
    for (int i = 2; i < fields.size(); ++i) {
        const QByteArray &field = fields.at(i);
        for (int at = 0; at + 3 <= field.size(); ++at) {
            const QByteArray run = field.mid(at, 3);
            if (!isDigits(run) || allowed.contains(run))
                continue;
            for (const QString &line : qAsConst(g_logged))
                FUZZ_CHECK(line.startsWith(QLatin1String("RPI>PIC")) || !line.contains(QLatin1String(run)));
        }
    }
}

// The end of a frame's shape: "(4 fields, 31 bytes)".
QByteArray shapeEnd(const QByteArray &frame)
{
    const int fields = frame.count(',') + 1;
    return '(' + QByteArray::number(fields) + (fields == 1 ? " field, " : " fields, ")
           + QByteArray::number(frame.size()) + (frame.size() == 1 ? " byte)" : " bytes)");
}

void checkNoCardLogged(const QByteArray &frame, const QByteArray &sent)
{
    const QList<QByteArray> fields = frame.split(',');
    for (int i = 0; i < fields.size(); ++i) {
        if (i == 2 && sequenceMayShow(fields))
            continue;
        const QByteArray &field = fields.at(i);
        for (int at = 0; at + 5 <= field.size(); ++at) {
            const QByteArray run = field.mid(at, 5);
            if (!isDigits(run) || sent.contains(run))
                continue;
            // Frames sent are the program's own.
            for (const QString &line : qAsConst(g_logged))
                FUZZ_CHECK(line.startsWith(QLatin1String("RPI>PIC")) || !line.contains(QLatin1String(run)));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::collect(&g_logged);
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray frames = QByteArray(reinterpret_cast<const char *>(data) + 1, int(size - 1));

    auto owned = std::make_unique<NoLine>();
    NoLine *line = owned.get();
    HMI::CommandProcessor processor(std::move(owned));
    switch (data[0] % 3) {
    case 1:
        processor.readI2CRegister(3, 10, [](std::unique_ptr<HMI::Response> reply) {
            // What a device reads of a register value.
            if (const auto *get = dynamic_cast<const HMI::GetResponse *>(reply.get()))
                for (const QByteArray &value : get->values())
                    (void)value.toInt(nullptr, 16);
        });
        break;
    case 2:
        processor.sendModbusRequest(1, 100, std::chrono::milliseconds(500), QByteArray::fromHex("00010230"),
                                    [](std::unique_ptr<HMI::ModbusResponse> reply) {
                                        if (!reply)
                                            return;
                                        Modbus::Response adu;
                                        adu.addr = reply->addr;
                                        adu.func = reply->func;
                                        adu.e_code = reply->e_code;
                                        adu.data = reply->data;
                                        // A reply that does not parse throws: the processor refuses it.
                                        const auto parsed = Modbus::Locker::Response::parse(adu);
                                        FUZZ_CHECK(parsed != nullptr);
                                        (void)QJsonDocument(parsed->to_json()).toJson();
                                    },
                                    HMI::CommandProcessor::defaultPriority);
        break;
    default:
        break;
    }

    for (const QByteArray &frame : frames.split('\n')) {
        const bool whole = HMI::ITransport::isWellFormedReply(frame);
        // What the traffic log writes of it: the frame itself when whole,
        // else its shape, which ends in its field count and length. A frame
        // may read exactly as its own shape: then the two are one text.
        const QByteArray logged = HMI::ITransport::maskedForLog(frame);
        if (whole) {
            FUZZ_CHECK(logged == frame);
            checkShownWholeIsShort(frame);
        } else {
            FUZZ_CHECK(logged.endsWith(shapeEnd(frame)));
        }
        g_logged.clear();
        line->next(frame);
        checkNoCardLogged(frame, line->written);
        if (!whole)
            checkOnlyTheHeadLogged(frame, line->written);
    }
    g_logged.clear();
    return 0;
}
