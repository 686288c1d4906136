#pragma once

#include "hardware/hmi/itransport.h"
#include "hardware/hmi/request.h"
#include "hardware/hmi/response.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace VT {
namespace HardwareInterface {
namespace HMI {

// One queued request of the command processor.
struct RequestEntry
{
    uint8_t priority = 100;  // lower values are sent first
    uint32_t timeout = 500;  // ms in flight before the entry times out; 0 counts as 500
    std::unique_ptr<Request> request;
    std::function<void(std::unique_ptr<Response>)> continuation;
    uint8_t retries = 4;     // further sendings of a failed register read
};

// The single request queue of the serial link to the interface board. Sends
// one request at a time in priority order, numbers it, and hands its reply, or
// an empty pointer on time-out, to the request's continuation. Messages the
// board sends on its own become signals.
class CommandProcessor : public QObject
{
    Q_OBJECT

public:
    using Continuation = std::function<void(std::unique_ptr<Response>)>;
    using ModbusContinuation = std::function<void(std::unique_ptr<ModbusResponse>)>;

    static constexpr uint8_t defaultPriority = 100;
    static constexpr uint32_t defaultTimeout = 500;       // ms
    static constexpr uint32_t writePauseTimeout = 500;    // ms between adjacent register writes
    static constexpr uint32_t stallTimeout = 600;         // ms of an explicit pause
    static constexpr int readRetryDelay = 200;            // ms before a failed register read is sent again
    static constexpr uint8_t readRetries = 4;

    explicit CommandProcessor(std::unique_ptr<ITransport> transport);
    ~CommandProcessor() override;

    // A whole frame text of the caller's, written unchanged (priority 0).
    virtual void debugCommand(QString frame, Continuation continuation);
    virtual void writeI2CRegister(int device, int reg, const std::vector<char> &data, Continuation continuation);
    virtual void writeI2CRegister(int device, int reg, const std::vector<char> &data, int priority,
                                  Continuation continuation);
    virtual void readI2CRegister(int device, int reg, Continuation continuation);
    virtual void readI2CRegister(int device, int reg, int priority, Continuation continuation);
    // Completed by the asynchronous Modbus reply; the continuation must not
    // be empty (std::logic_error otherwise).
    virtual void sendModbusRequest(uint8_t address, uint8_t function, std::chrono::milliseconds timeout,
                                   QByteArray data, ModbusContinuation continuation, uint8_t priority);

    void sendRequest(std::unique_ptr<Request> request, Continuation continuation, uint8_t priority, uint32_t timeout);
    // Holds the line for 600 ms once every entry of this priority or lower
    // has been sent.
    void stall(int priority);
    // Drops every queued entry without calling it, then emits firmwareReset.
    void onFirmwareReset();

    ITransport *transport() const { return m_transport.get(); }

signals:
    void newAsyncMessage(std::shared_ptr<VT::HardwareInterface::HMI::AsyncResponse> message);
    void lockerAuxStateChanged(uint8_t address, int state);
    void incomingRFIDCard(qlonglong cardNumber);
    void firmwareReset();
    void charTerminalKeyPressed(int address, char key);
    void charTerminalIncomingCard(int address, qlonglong card);
    void buttonStatusChanged(int button, VT::HardwareInterface::HMI::AsyncButtonResponse::Status status);

protected slots:
    void onNextMessage(QByteArray frame);
    void onSendCommandTimeout();

private:
    friend class ModbusAsyncMessage;

    void insert(std::unique_ptr<RequestEntry> entry);
    void sendNext();
    void onReadRetry();
    void completeModbusRequest(const ModbusAsyncMessage &message);
    // Calls the entry's continuation; false when it threw (logged).
    bool complete(RequestEntry &entry, std::unique_ptr<Response> reply);
    static QString frameText(const RequestEntry &entry);

    std::unique_ptr<ITransport> m_transport;
    std::unique_ptr<RequestEntry> m_inFlight;
    std::list<std::unique_ptr<RequestEntry>> m_queue;
    uint16_t m_sequence = 0;
    QTimer m_sendTimer;
    // Waits out the delay before a failed register read is sent again; the
    // line counts as busy meanwhile.
    QTimer m_retryTimer;
};

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT

