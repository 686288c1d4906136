/*
 * Turns one comma-separated frame from the interface board into a Response object. decode checks
 * the version in field 0, looks up the TOF from field 1 in msgParsers and hands the whole field
 * list to that parser. TOF 99 goes on to AsyncResponse::parse, which looks up the type from field
 * 3 in msgAsyncParsers and passes only fields 4 onward; TOF 100 goes to parseEvent, which picks
 * its class by a switch. Both tables are static and stay empty until the first decode or
 * AsyncResponse::parse fills them. Number conversions throw std::invalid_argument, which decode
 * turns into nrv::InvalidMessageStructure.
 */
#include "hardware/hmi/response.h"

#include "hardware/hmi/exceptions.h"
#include "hardware/modbus/modbus.h"
#include "hardware/hmi/textparsers.h"

#include <QDebug>

#include <stdexcept>

namespace VT {
namespace HardwareInterface {
namespace HMI {

std::unordered_map<int, Response::Parser> Response::msgParsers;
std::unordered_map<int, AsyncResponse::AsyncParser> AsyncResponse::msgAsyncParsers;

namespace {

// Minimum field count of a reply; a shorter frame logs `log` (when given)
// and is refused.
void requireFields(const Response::FieldList &fields, int minimum, const char *log)
{
    if (fields.size() < minimum) {
        if (log)
            qCritical() << log;
        throw nrv::InvalidMessageStructure();
    }
}

// Reads one field as a decimal int32; a non-number throws std::invalid_argument. The index must
// exist: each caller checks the count first, and decode relies on its comma check giving at least
// two fields.
int field(const Response::FieldList &fields, int index)
{
    return getInt32(fields.at(index), 10);
}

void fillParsers()
{
    // A non-empty table counts as filled, so the emplaces run once.
    if (!Response::msgParsers.empty())
        return;
    Response::msgParsers.emplace(0, &UnknownCommandResponse::parse);
    Response::msgParsers.emplace(2, &GetResponse::parse);
    Response::msgParsers.emplace(1, &SetResponse::parse);
    Response::msgParsers.emplace(4, &BoardInfoResponse::parse);
    Response::msgParsers.emplace(100, &AsyncResponse::parseEvent);
    Response::msgParsers.emplace(99, &AsyncResponse::parse);
    Response::msgParsers.emplace(18, &CharTerminalResponse::parse);
    Response::msgParsers.emplace(20, &ModbusResponse::parse);
}

void fillAsyncParsers()
{
    if (!AsyncResponse::msgAsyncParsers.empty())
        return;
    AsyncResponse::msgAsyncParsers.emplace(15, &RFIDAsyncMessage::parse);
    AsyncResponse::msgAsyncParsers.emplace(17, &AsyncButtonResponse::parse);
    AsyncResponse::msgAsyncParsers.emplace(18, &CharTerminalAsyncMessage::parse);
    AsyncResponse::msgAsyncParsers.emplace(20, &ModbusAsyncMessage::parse);
}

} // namespace

Response::Response(int tof, int sequence, int kind, int status)
    : m_kind(kind)
    , m_tof(tof)
    , m_status(status)
    , m_sequence(sequence)
{
}

Response::~Response() = default;

std::unique_ptr<Response> Response::decode(const QByteArray &frame)
{
    fillParsers();
    // Without a comma the split gives a single field, and reading field 1 below would be out of
    // range.
    if (!frame.contains(',')) {
        qCritical() << ":: error parsing message, invalid message message format";
        throw nrv::InvalidMessageStructure();
    }
    const FieldList fields = frame.split(',');
    try {
        const int version = field(fields, 0);
        const int tof = field(fields, 1);
        // The TOF is parsed before the version is compared, so a frame with a non-numeric TOF is a
        // structure error even when its version is also wrong.
        if (version != 0)
            throw nrv::UnsupportedVersionException(version, fields.at(0));
        const auto parser = msgParsers.find(tof);
        if (parser == msgParsers.end()) {
            qCritical() << ":: error parsing message, type of frame is not a valid integer";
            throw nrv::TOFNotSupported();
        }
        // For "0,2,7,0,5,12,34" the TOF 2 selects GetResponse::parse, giving sequence 7, status 0
        // and values "12" and "34".
        return parser->second(fields);
    } catch (const std::invalid_argument &) {
        qCritical() << ":: invalid protocol message, unexpected argument value";
        throw nrv::InvalidMessageStructure();
    }
}

UnknownCommandResponse::UnknownCommandResponse(int sequence, int status, FieldList fields)
    : Response(0, sequence, 0, status)
    , m_fields(std::move(fields))
{
}

std::unique_ptr<Response> UnknownCommandResponse::parse(const FieldList &fields)
{
    requireFields(fields, 4, nullptr);
    // The TOF is fixed at 0 rather than read. Field 2 is the sequence, field 3 the status, and the
    // whole list, version and TOF included, is kept.
    return std::make_unique<UnknownCommandResponse>(field(fields, 2), field(fields, 3), fields);
}

SetResponse::SetResponse(int tof, int sequence, int status)
    : Response(tof, sequence, 1, status)
{
}

std::unique_ptr<Response> SetResponse::parse(const FieldList &fields)
{
    requireFields(fields, 4, "'set' message is not properly formatted");
    // The TOF comes from field 1, so through decode it is always 1.
    return std::make_unique<SetResponse>(field(fields, 1), field(fields, 2), field(fields, 3));
}

GetResponse::GetResponse(int tof, int sequence, int status, FieldList values)
    : Response(tof, sequence, 2, status)
    , m_values(std::move(values))
{
}

std::unique_ptr<Response> GetResponse::parse(const FieldList &fields)
{
    requireFields(fields, 4, "'get' message is not properly formatted");
    // Only four fields are required, so a frame of four or five fields yields an empty value list.
    return std::make_unique<GetResponse>(field(fields, 1), field(fields, 2), field(fields, 3), fields.mid(5));
}

BoardInfoResponse::BoardInfoResponse(int sequence, int status, QString version)
    : Response(4, sequence, 0, status)
    , m_version(std::move(version))
{
}

std::unique_ptr<Response> BoardInfoResponse::parse(const FieldList &fields)
{
    requireFields(fields, 5, "'boardinfo' message is not properly formatted");
    // Field 4 is read, hence five fields are needed; the TOF is fixed at 4 and the kind at 0.
    return std::make_unique<BoardInfoResponse>(field(fields, 2), field(fields, 3), QString::fromLatin1(fields.at(4)));
}

CharTerminalResponse::CharTerminalResponse(int tof, int sequence, int status)
    : Response(tof, sequence, 18, status)
{
}

std::unique_ptr<Response> CharTerminalResponse::parse(const FieldList &fields)
{
    requireFields(fields, 4, nullptr);
    return std::make_unique<CharTerminalResponse>(field(fields, 1), field(fields, 2), field(fields, 3));
}

ModbusResponse::ModbusResponse(int tof, int sequence, int status, uint8_t addr, uint8_t func, uint8_t e_code,
                               QByteArray data)
    : Response(tof, sequence, 20, status)
    , addr(addr)
    , func(func)
    , e_code(e_code)
    , data(std::move(data))
{
}

std::unique_ptr<Response> ModbusResponse::parse(const FieldList &fields)
{
    requireFields(fields, 4, "'modbus' message is not properly formatted");
    // Only TOF, sequence and status are taken from the frame; the Modbus members keep their
    // defaults of 0 and empty.
    return std::make_unique<ModbusResponse>(field(fields, 1), field(fields, 2), field(fields, 3));
}

AsyncResponse::AsyncResponse(int tof, int kind, FieldList arguments)
    : Response(tof, 0, kind, 0)
    , m_arguments(std::move(arguments))
{
}

std::unique_ptr<Response> AsyncResponse::parse(const FieldList &fields)
{
    fillAsyncParsers();
    requireFields(fields, 5, nullptr);
    // Field 2 is not read: every async message has sequence and status 0 from the AsyncResponse
    // constructor.
    const int type = field(fields, 3);
    const FieldList arguments = fields.mid(4);
    const auto parser = msgAsyncParsers.find(type);
    if (parser != msgAsyncParsers.end())
        return parser->second(arguments);
    qCritical() << ":: error parsing message, type of frame for async message is not a valid integer";
    // An unknown type is logged but still delivered, with TOF 99 and the type number as its kind.
    return std::make_unique<AsyncResponse>(99, type, arguments);
}

std::unique_ptr<Response> AsyncResponse::parseEvent(const FieldList &fields)
{
    requireFields(fields, 5, nullptr);
    // A type that is not a number counts as 0, which no event has.
    const int type = fields.at(3).toInt(nullptr, 10);
    const FieldList arguments = fields.mid(4);
    // The case values match the kinds given by the DoorStateAsyncResponse and
    // FirmwareResetAsyncResponse constructors; any other type throws.
    switch (type) {
    case int(10):
        return std::make_unique<DoorStateAsyncResponse>(arguments);
    case int(2):
        return std::make_unique<FirmwareResetAsyncResponse>(arguments);
    default:
        throw nrv::InvalidMessageStructure();
    }
}

RFIDAsyncMessage::RFIDAsyncMessage(int64_t cardNumber)
    : AsyncResponse(99, 15, FieldList())
    , m_cardNumber(cardNumber)
{
}

std::unique_ptr<Response> RFIDAsyncMessage::parse(const FieldList &arguments)
{
    if (arguments.isEmpty())
        throw nrv::InvalidMessageStructure();
    const QByteArray &digits = arguments.at(0);
    // An odd digit count yields an empty string, so the conversion fails. hexToAscii puts "0x"
    // before the decoded characters, so 30304131 reaches toLongLong as "0x00A1".
    const QString cardText = digits.size() % 2 == 0 ? hexToAscii(digits) : QString();
    bool ok = false;
    const qlonglong card = cardText.toLongLong(&ok, 16);
    // A card number of 0 is refused like a failed conversion; decode turns the
    // std::invalid_argument into InvalidMessageStructure.
    if (!ok || card == 0)
        throw std::invalid_argument("invalid RFID card read message");
    return std::make_unique<RFIDAsyncMessage>(card);
}

AsyncButtonResponse::AsyncButtonResponse(int32_t button, Status status)
    : AsyncResponse(99, 17, FieldList())
    , m_button(button)
    , m_buttonStatus(status)
{
}

std::unique_ptr<Response> AsyncButtonResponse::parse(const FieldList &arguments)
{
    if (arguments.size() < 2)
        throw nrv::InvalidMessageStructure();
    const int button = getInt32(arguments.at(0), 10);
    const int status = getInt32(arguments.at(1), 10);
    return std::make_unique<AsyncButtonResponse>(button, static_cast<Status>(status));
}

CharTerminalAsyncMessage::CharTerminalAsyncMessage(QByteArray address, QByteArray command, QByteArray data)
    : AsyncResponse(99, 18, FieldList())
    , m_address(std::move(address))
    , m_command(std::move(command))
    , m_data(std::move(data))
{
}

std::unique_ptr<Response> CharTerminalAsyncMessage::parse(const FieldList &arguments)
{
    const QByteArray text = arguments.value(0);
    // The text must have at least six characters and an even count. "0103414243" gives address
    // "01", command "03" and data "414243".
    if (text.size() <= 5 || text.size() % 2 != 0)
        throw std::invalid_argument("invalid async message");
    return std::make_unique<CharTerminalAsyncMessage>(text.mid(0, 2), text.mid(2, 2), text.mid(4));
}

ModbusAsyncMessage::ModbusAsyncMessage(uint8_t addr, uint8_t func, uint8_t e_code, QByteArray data)
    : AsyncResponse(99, 20, FieldList())
    , addr(addr)
    , func(func)
    , e_code(e_code)
    , data(std::move(data))
{
}

std::unique_ptr<Response> ModbusAsyncMessage::parse(const FieldList &arguments)
{
    if (arguments.size() != 1)
        throw std::invalid_argument("Invalid Modbus Async args count");
    // The single argument is hexadecimal text; it is turned into raw bytes before the ADU is
    // decoded.
    const Modbus::Response reply = Modbus::decode_response_application_data_unit(QByteArray::fromHex(arguments.at(0)));
    return std::make_unique<ModbusAsyncMessage>(reply.addr, reply.func, reply.e_code, reply.data);
}

// TOF 100 and kind 10, the values parseEvent switches on; sequence and status stay 0.
DoorStateAsyncResponse::DoorStateAsyncResponse(FieldList arguments)
    : AsyncResponse(100, 10, std::move(arguments))
{
}

// TOF 100 and kind 2, matching the other case of parseEvent's switch.
FirmwareResetAsyncResponse::FirmwareResetAsyncResponse(FieldList arguments)
    : AsyncResponse(100, 2, std::move(arguments))
{
}

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
