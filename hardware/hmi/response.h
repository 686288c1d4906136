#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

namespace VT {
namespace HardwareInterface {
namespace HMI {

class CommandProcessor;

// One frame received from the interface board: a reply to a request or an
// asynchronous message.
class Response
{
public:
    using FieldList = QList<QByteArray>;
    using Parser = std::function<std::unique_ptr<Response>(const FieldList &)>;

    Response(int tof, int sequence, int kind, int status);
    virtual ~Response();

    Response(const Response &) = delete;
    Response &operator=(const Response &) = delete;

    int kind() const { return m_kind; }
    int tof() const { return m_tof; }
    int status() const { return m_status; }
    int sequence() const { return m_sequence; }
    bool isAsync() const { return m_tof == 99 || m_tof == 100; }

    // Decodes a frame given without "$" and "#". Throws one of the VT::nrv
    // exceptions on a malformed frame; a Modbus reply ADU that does not decode
    // throws the Modbus decoder's std::runtime_error.
    static std::unique_ptr<Response> decode(const QByteArray &frame);

    // TOF -> parser of the whole field list; filled on first use.
    static std::unordered_map<int, Parser> msgParsers;

protected:
    int32_t m_kind;
    int32_t m_tof;
    int32_t m_status;
    int32_t m_sequence;
};

// TOF 0: the board did not understand a request; keeps every field.
class UnknownCommandResponse : public Response
{
public:
    UnknownCommandResponse(int sequence, int status, FieldList fields);
    static std::unique_ptr<Response> parse(const FieldList &fields);

    const FieldList &fields() const { return m_fields; }

private:
    FieldList m_fields;
};

// TOF 1: reply to a register write.
class SetResponse : public Response
{
public:
    SetResponse(int tof, int sequence, int status);
    static std::unique_ptr<Response> parse(const FieldList &fields);
};

// TOF 2: reply to a register read; fields 5 and on are the values (field 4
// echoes the register and is not kept).
class GetResponse : public Response
{
public:
    GetResponse(int tof, int sequence, int status, FieldList values);
    static std::unique_ptr<Response> parse(const FieldList &fields);

    const FieldList &values() const { return m_values; }

private:
    FieldList m_values;
};

// TOF 4: the interface board's firmware version text (field 4, unconverted).
class BoardInfoResponse : public Response
{
public:
    BoardInfoResponse(int sequence, int status, QString version);
    static std::unique_ptr<Response> parse(const FieldList &fields);

    const QString &version() const { return m_version; }

private:
    QString m_version;
};

// TOF 18: reply to a character-terminal command.
class CharTerminalResponse : public Response
{
public:
    CharTerminalResponse(int tof, int sequence, int status);
    static std::unique_ptr<Response> parse(const FieldList &fields);
};

// TOF 20: the direct acknowledgement of a Modbus request (Modbus fields empty),
// or, built by the command processor, the lock board's decoded reply.
class ModbusResponse : public Response
{
public:
    ModbusResponse(int tof, int sequence, int status, uint8_t addr = 0, uint8_t func = 0, uint8_t e_code = 0,
                   QByteArray data = QByteArray());
    static std::unique_ptr<Response> parse(const FieldList &fields);

    uint8_t addr;
    uint8_t func;
    uint8_t e_code;
    QByteArray data;
};

// A message the board sends on its own (TOF 99 or 100). A TOF 99 message of
// an unknown type is one of these, with its arguments.
class AsyncResponse : public Response
{
public:
    AsyncResponse(int tof, int kind, FieldList arguments);

    // What the command processor does with the message.
    virtual void process(CommandProcessor *processor);

    const FieldList &arguments() const { return m_arguments; }

    // TOF 99: the whole field list.
    static std::unique_ptr<Response> parse(const FieldList &fields);
    // TOF 100: the whole field list.
    static std::unique_ptr<Response> parseEvent(const FieldList &fields);

    using AsyncParser = std::function<std::unique_ptr<Response>(const FieldList &arguments)>;
    // Asynchronous type of a TOF 99 message -> parser of its arguments;
    // filled on first use.
    static std::unordered_map<int, AsyncParser> msgAsyncParsers;

protected:
    FieldList m_arguments;
};

// TOF 99 type 15. The card travels as the hexadecimal codes of the characters
// of its own hexadecimal number: 30304131 is "00A1", card 161.
class RFIDAsyncMessage : public AsyncResponse
{
public:
    explicit RFIDAsyncMessage(int64_t cardNumber);
    static std::unique_ptr<Response> parse(const FieldList &arguments);
    void process(CommandProcessor *processor) override;

    int64_t cardNumber() const { return m_cardNumber; }

private:
    int64_t m_cardNumber;
};

// TOF 99 type 17.
class AsyncButtonResponse : public AsyncResponse
{
public:
    // The board's number is kept as sent, also outside these two values.
    enum Status : int32_t { Released = 0, Pressed = 1 };

    AsyncButtonResponse(int32_t button, Status status);
    static std::unique_ptr<Response> parse(const FieldList &arguments);
    void process(CommandProcessor *processor) override;

    int32_t button() const { return m_button; }
    Status buttonStatus() const { return m_buttonStatus; }

private:
    int32_t m_button;
    Status m_buttonStatus;
};

// TOF 99 type 18: input at a character terminal.
class CharTerminalAsyncMessage : public AsyncResponse
{
public:
    CharTerminalAsyncMessage(QByteArray address, QByteArray command, QByteArray data);
    static std::unique_ptr<Response> parse(const FieldList &arguments);
    void process(CommandProcessor *processor) override;

    const QByteArray &address() const { return m_address; }
    const QByteArray &command() const { return m_command; }
    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_address;
    QByteArray m_command;
    QByteArray m_data;
};

// TOF 99 type 20: a lock board's reply ADU, completing the Modbus request in
// flight.
class ModbusAsyncMessage : public AsyncResponse
{
public:
    ModbusAsyncMessage(uint8_t addr, uint8_t func, uint8_t e_code, QByteArray data);
    static std::unique_ptr<Response> parse(const FieldList &arguments);
    void process(CommandProcessor *processor) override;

    uint8_t addr;
    uint8_t func;
    uint8_t e_code;
    QByteArray data;
};

// TOF 100 type 10: door state of an auxiliary board (argument 0 the board's
// address, argument 1 the state).
class DoorStateAsyncResponse : public AsyncResponse
{
public:
    explicit DoorStateAsyncResponse(FieldList arguments);
    void process(CommandProcessor *processor) override;
};

// TOF 100 type 2: the interface board's firmware was reset.
class FirmwareResetAsyncResponse : public AsyncResponse
{
public:
    explicit FirmwareResetAsyncResponse(FieldList arguments);
    void process(CommandProcessor *processor) override;
};

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT

Q_DECLARE_METATYPE(VT::HardwareInterface::HMI::AsyncButtonResponse::Status)
Q_DECLARE_METATYPE(std::shared_ptr<VT::HardwareInterface::HMI::AsyncResponse>)
