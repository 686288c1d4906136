#pragma once

#include "hardware/modbus/modbus.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace VT {
namespace HardwareInterface {
namespace HMI {

// Field 1 of a frame, the type of frame (TOF).
enum class FrameType : int16_t {
    UnknownCommand = 0, // reply to a frame the board did not understand; also pauses and debug text
    Set = 1,            // write an I2C register
    Get = 2,            // read an I2C register
    BoardInfo = 4,      // firmware version of the interface board
    Reset = 5,          // reset the interface board
    RawCommand = 7,     // raw frame written verbatim by its caller
    CharTerminal = 18,  // reply to a character-terminal command
    Modbus = 20,        // Modbus pass-through to the lock boards
    AsyncMessage = 99,  // asynchronous message of the board
    AsyncEvent = 100,   // asynchronous event of the board
};

// Field 3 of an asynchronous frame.
enum class AsyncType : int32_t {
    FirmwareReset = 2,   // TOF 100
    DoorState = 10,      // TOF 100
    RFIDCard = 15,       // TOF 99
    Button = 17,         // TOF 99
    CharTerminal = 18,   // TOF 99
    ModbusReply = 20,    // TOF 99
};

// One request frame to the interface board. Requests travel through the
// command queue by pointer and are never copied.
class Request
{
public:
    // Note the order: register before device, while the frame writes the
    // device first.
    Request(short version, short tof, int sequence, short reg, short device);
    virtual ~Request();

    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    // Replaces the payload with a copy of the bytes.
    void setData(const char *bytes, int length);

    // The frame text including "$" and "#".
    virtual QString bytes() const;

    int16_t version;
    int16_t tof;
    int16_t device;
    int16_t reg;
    int32_t sequence;      // given by the command queue when the request is sent
    QByteArray data;       // optional payload, written as field 5
    bool isStall = false;  // only pauses the queue; nothing is written
    bool expectsAsyncReply = false; // completed by an asynchronous message
};

// TOF 4: "$0,4,<sequence>,0#".
class BoardInfoRequest : public Request
{
public:
    BoardInfoRequest();
    QString bytes() const override;
};

// TOF 20: the Modbus ADU as upper-case hexadecimal text, completed by the
// asynchronous Modbus reply message.
class ModbusRequest : public Request
{
public:
    explicit ModbusRequest(Modbus::Request modbusRequest);

    // Throws std::logic_error when the Modbus data is too long for an ADU.
    QString bytes() const override;

    Modbus::Request modbusRequest;
};

// A whole frame text chosen by the caller, written unchanged; the queue's
// sequence number is not in it.
class DebugRequest : public Request
{
public:
    explicit DebugRequest(QString frame);
    QString bytes() const override;

    QString frame;
};

// A pause of the queue; never written.
class StallRequest : public Request
{
public:
    StallRequest();
    QString bytes() const override;
};

// Text for a display of the board (no caller in the locker today).
class DisplayMessageRequest : public Request
{
public:
    DisplayMessageRequest(int32_t first, int32_t second, QString text, bool flag, short tof = 0);
    QString bytes() const override;

    int32_t first;
    int32_t second;
    QString text;
    bool flag;
};

// Four 16-character lines for a display of the board (no caller in the
// locker today).
class DisplayContentRequest : public Request
{
public:
    DisplayContentRequest(int32_t number, QStringList lines, short tof = 0);
    QString bytes() const override;

    int32_t number;
    QStringList lines;
};

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
