// The frame decoder with its parser registries, as the command processor
// runs it: frames as the serial line hands them on (without "$" and "#"),
// decoded, matched to the request in flight or processed as asynchronous
// messages; a lock board's reply goes on through the lock-board parsers, as
// the device takes it. The first byte chooses what is in flight (nothing, a
// register read, a Modbus request); the rest is one frame per line.
// No line logged about a frame holds 5 digits in a row of its card field
// (any field after the message type of a frame that is not a reply), unless
// the frame's own first four fields hold them too.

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

// A line that writes nowhere.
class NoLine : public HMI::ITransport
{
public:
    void write(const QByteArray &) override {}
};

// What the code logs while a frame is handled.
QStringList g_logged;

bool isReply(const QList<QByteArray> &fields)
{
    bool ok = false;
    const int tof = fields.value(1).toInt(&ok, 10);
    return ok && (tof == 0 || tof == 1 || tof == 2 || tof == 4 || tof == 18 || tof == 20);
}

bool isDigits(const QByteArray &text)
{
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void checkNoCardLogged(const QByteArray &frame)
{
    const QList<QByteArray> fields = frame.split(',');
    if (fields.size() < 5 || isReply(fields))
        return;
    const QByteArray visible = fields.mid(0, 4).join(',');
    for (int i = 4; i < fields.size(); ++i) {
        const QByteArray &field = fields.at(i);
        for (int at = 0; at + 5 <= field.size(); ++at) {
            const QByteArray run = field.mid(at, 5);
            if (!isDigits(run) || visible.contains(run))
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
    fuzz::keep(&g_logged);
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray frames = QByteArray(reinterpret_cast<const char *>(data) + 1, int(size - 1));

    auto owned = std::make_unique<NoLine>();
    HMI::ITransport *line = owned.get();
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
        // What the traffic log writes of it: same length, only characters masked.
        FUZZ_CHECK(HMI::ITransport::maskedForLog(frame).size() == frame.size());
        g_logged.clear();
        line->next(frame);
        checkNoCardLogged(frame);
    }
    g_logged.clear();
    return 0;
}
