/*
 * Runs every request to the interface board through one priority queue, with a single request in
 * flight whose send timer bounds its wait. A direct reply with the in-flight sequence number
 * either completes the entry through its continuation, requeues it for a retry, or leaves it to an
 * asynchronous Modbus reply. Other asynchronous messages become the processor's signals. An entry
 * leaves flight before its continuation runs, and onSendCommandTimeout, called with nothing in
 * flight, then sends the next entry. Stall entries hold the line for their time-out without
 * writing anything.
 */
#include "hardware/hmi/commandprocessor.h"

#include "hardware/hmi/exceptions.h"

#include <QDebug>
#include <QMetaType>

#include <exception>
#include <stdexcept>

namespace VT {
namespace HardwareInterface {
namespace HMI {

namespace {

// Every entry starts with readRetries retries, and only a failing reply of kind 2 in onNextMessage
// spends them.
std::unique_ptr<RequestEntry> makeEntry(std::unique_ptr<Request> request,
                                        CommandProcessor::Continuation continuation, uint8_t priority,
                                        uint32_t timeout)
{
    auto entry = std::make_unique<RequestEntry>();
    entry->priority = priority;
    entry->timeout = timeout;
    entry->request = std::move(request);
    entry->continuation = std::move(continuation);
    entry->retries = CommandProcessor::readRetries;
    return entry;
}

// Builds a register frame of the given type, with the device and register numbers passed through
// as shorts.
std::unique_ptr<Request> registerRequest(FrameType tof, int device, int reg)
{
    return std::make_unique<Request>(0, short(tof), 0, short(reg), short(device));
}

// Only Set frames count as writes, and an entry without a request is not one.
bool isWrite(const RequestEntry &entry)
{
    return entry.request && entry.request->tof == short(FrameType::Set);
}

} // namespace

CommandProcessor::CommandProcessor(std::unique_ptr<ITransport> transport)
    : m_transport(std::move(transport))
{
    qRegisterMetaType<uint8_t>("uint8_t");
    qRegisterMetaType<AsyncButtonResponse::Status>("AsyncButtonResponse::Status");
    qRegisterMetaType<AsyncButtonResponse::Status>("VT::HardwareInterface::HMI::AsyncButtonResponse::Status");
    qRegisterMetaType<std::shared_ptr<AsyncResponse>>("std::shared_ptr<VT::HardwareInterface::HMI::AsyncResponse>");

    m_sendTimer.setInterval(int(defaultTimeout));
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setTimerType(Qt::CoarseTimer);
    m_retryTimer.setInterval(readRetryDelay);
    // A null transport is allowed: nothing is written or received, and each request ends by its
    // time-out.
    if (m_transport)
        connect(m_transport.get(), &ITransport::nextMessage, this, &CommandProcessor::onNextMessage);
    connect(&m_sendTimer, &QTimer::timeout, this, &CommandProcessor::onSendCommandTimeout);
    connect(&m_retryTimer, &QTimer::timeout, this, &CommandProcessor::onReadRetry);
}

CommandProcessor::~CommandProcessor()
{
    // Nothing more may be sent or received; queued continuations are
    // dropped without being called.
    m_sendTimer.stop();
    m_retryTimer.stop();
    if (m_transport)
        m_transport->disconnect(this);
}

void CommandProcessor::debugCommand(QString frame, Continuation continuation)
{
    // Debug frames use priority 0, so they go ahead of every queued entry with a higher priority
    // number.
    insert(makeEntry(std::make_unique<DebugRequest>(std::move(frame)), std::move(continuation), 0, defaultTimeout));
}

void CommandProcessor::writeI2CRegister(int device, int reg, const std::vector<char> &data, Continuation continuation)
{
    writeI2CRegister(device, reg, data, defaultPriority, std::move(continuation));
}

void CommandProcessor::writeI2CRegister(int device, int reg, const std::vector<char> &data, int priority,
                                        Continuation continuation)
{
    auto request = registerRequest(FrameType::Set, device, reg);
    request->setData(data.data(), int(data.size()));
    insert(makeEntry(std::move(request), std::move(continuation), uint8_t(priority), defaultTimeout));
}

void CommandProcessor::readI2CRegister(int device, int reg, Continuation continuation)
{
    readI2CRegister(device, reg, defaultPriority, std::move(continuation));
}

void CommandProcessor::readI2CRegister(int device, int reg, int priority, Continuation continuation)
{
    insert(makeEntry(registerRequest(FrameType::Get, device, reg), std::move(continuation), uint8_t(priority),
                     defaultTimeout));
}

void CommandProcessor::sendModbusRequest(uint8_t address, uint8_t function, std::chrono::milliseconds timeout,
                                         QByteArray data, ModbusContinuation continuation, uint8_t priority)
{
    // An empty continuation is refused at once with std::logic_error, before anything is queued.
    if (!continuation)
        throw std::logic_error("sendModbusRequest needs a continuation");
    Modbus::Request modbus;
    modbus.addr = address;
    modbus.func = function;
    modbus.data = std::move(data);
    // Only the asynchronous Modbus reply (or nothing, on time-out) reaches
    // the wrapper; the direct acknowledgement is ignored.
    Continuation wrapper = [continuation = std::move(continuation)](std::unique_ptr<Response> reply) {
        // On a time-out the reply is null, so the cast yields null. Ownership moves to modbusReply
        // only when the cast succeeds; a reply of another type is freed here and the continuation
        // receives null.
        std::unique_ptr<ModbusResponse> modbusReply(dynamic_cast<ModbusResponse *>(reply.get()));
        if (modbusReply)
            reply.release();
        continuation(std::move(modbusReply));
    };
    insert(makeEntry(std::make_unique<ModbusRequest>(std::move(modbus)), std::move(wrapper), priority,
                     uint32_t(timeout.count())));
}

void CommandProcessor::sendRequest(std::unique_ptr<Request> request, Continuation continuation, uint8_t priority,
                                   uint32_t timeout)
{
    if (!request)
        throw std::logic_error("sendRequest needs a request");
    insert(makeEntry(std::move(request), std::move(continuation), priority, timeout));
}

void CommandProcessor::stall(int priority)
{
    // A stall has no continuation and is never written; it only keeps later entries waiting for
    // stallTimeout.
    insert(makeEntry(std::make_unique<StallRequest>(), Continuation(), uint8_t(priority), stallTimeout));
}

void CommandProcessor::onFirmwareReset()
{
    // Queued entries are dropped without their continuations being called; the entry in flight
    // stays until its reply or time-out ends it.
    m_queue.clear();
    emit firmwareReset();
}

void CommandProcessor::insert(std::unique_ptr<RequestEntry> entry)
{
    // Lower numbers go first and equal priorities keep their arrival order. For example, in a
    // queue of priorities 0, 100, 100, 200, a new 100 is placed before the 200.
    auto place = m_queue.begin();
    while (place != m_queue.end() && (*place)->priority <= entry->priority)
        ++place;

    // Adjacent register writes need a pause between them; only the one
    // neighbour of the new write is looked at, never the entry in flight.
    if (isWrite(*entry)) {
        auto pause = [] {
            return makeEntry(std::make_unique<StallRequest>(), Continuation(), 0, writePauseTimeout);
        };
        if (place != m_queue.end() && isWrite(**place))
            place = m_queue.insert(place, pause());
        else if (place == m_queue.end() && !m_queue.empty() && isWrite(*m_queue.back()))
            m_queue.push_back(pause());
    }
    m_queue.insert(place, std::move(entry));

    // An idle line starts at once; a busy one sends from its next step.
    if (!m_sendTimer.isActive() && !m_retryTimer.isActive() && !m_inFlight) {
        m_sendTimer.start(int(defaultTimeout));
        onSendCommandTimeout();
    }
}

QString CommandProcessor::frameText(const RequestEntry &entry)
{
    try {
        return entry.request->bytes();
    } catch (const std::exception &e) {
        return QStringLiteral("<unprintable: %1>").arg(QString::fromLocal8Bit(e.what()));
    }
}

bool CommandProcessor::complete(RequestEntry &entry, std::unique_ptr<Response> reply)
{
    if (!entry.continuation)
        return true;
    try {
        entry.continuation(std::move(reply));
        return true;
    } catch (const std::exception &e) {
        qCritical() << "[CommandProcessor] continuation failed:" << e.what();
    } catch (...) {
        qCritical() << "[CommandProcessor] continuation failed with an unknown exception";
    }
    // Returns false only when the continuation threw, whether a std exception or anything else;
    // completeModbusRequest uses this to keep the request waiting.
    return false;
}

void CommandProcessor::onSendCommandTimeout()
{
    // Runs both when the send timer fires and directly after an entry completes. Only in the first
    // case is something still in flight, and it ends as a time-out with a null reply.
    if (m_inFlight) {
        const std::unique_ptr<RequestEntry> entry = std::move(m_inFlight);
        // A closed line has said once that the board is unreachable.
        const bool reachable = !m_transport || m_transport->isOpen();
        if (reachable && entry->request->isStall)
            qCritical() << "[CommandProcessor] command timeout: " << QStringLiteral("stalling communication");
        else if (reachable)
            qCritical() << "[CommandProcessor] command timeout: " << QStringLiteral("bytes ") + frameText(*entry);
        // Out of flight before the call: whatever the continuation does, the
        // entry cannot end a second time.
        complete(*entry, nullptr);
        if (m_inFlight)
            return; // a nested event loop inside the continuation has moved the line on
    }
    sendNext();
}

// Takes queue entries until one is in flight; entries whose frame cannot be built are completed
// with null and skipped.
void CommandProcessor::sendNext()
{
    for (;;) {
        if (m_queue.empty()) {
            m_sendTimer.stop();
            return;
        }
        m_inFlight = std::move(m_queue.front());
        m_queue.pop_front();
        // A time-out of 0 means defaultTimeout; an entry of 700 waits 700 ms.
        m_sendTimer.start(int(m_inFlight->timeout ? m_inFlight->timeout : defaultTimeout));
        ++m_sequence;
        // Each send, resends included, gets a new sequence number, and only a reply carrying it
        // completes the entry.
        m_inFlight->request->sequence = m_sequence;
        if (m_inFlight->request->isStall)
            return;

        QByteArray frame;
        try {
            frame = m_inFlight->request->bytes().toLatin1();
        } catch (const std::exception &e) {
            // A request that cannot be put into words fails now instead of
            // holding the line until its time-out.
            qCritical() << "[CommandProcessor] cannot write request:" << e.what();
            const std::unique_ptr<RequestEntry> entry = std::move(m_inFlight);
            complete(*entry, nullptr);
            if (m_inFlight)
                return;
            continue;
        }
        // Without a line the request ends by its time-out, like on a closed port.
        if (m_transport)
            m_transport->writeMessage(frame);
        return;
    }
}

void CommandProcessor::onReadRetry()
{
    // If something is already in flight, the queue waits for that entry to finish.
    if (m_inFlight)
        return;
    sendNext();
}

void CommandProcessor::onNextMessage(QByteArray frame)
{
    std::unique_ptr<Response> reply;
    try {
        // Each decoding failure is logged with the masked frame and dropped, and the request in
        // flight is left untouched.
        reply = Response::decode(frame);
    } catch (nrv::UnsupportedVersionException &e) {
        qCritical().nospace().noquote() << "::" << e.what() << ", guilty message:" << ITransport::maskedForLog(frame);
        return;
    } catch (nrv::NoEnoughData &) {
        qCritical().nospace().noquote() << ":: got invalid message, there's no enough data, guilty message:"
                                        << ITransport::maskedForLog(frame);
        return;
    } catch (nrv::InvalidMessageStructure &) {
        qCritical().nospace().noquote() << ":: got invalid message, guilty message:" << ITransport::maskedForLog(frame);
        return;
    } catch (nrv::TOFNotSupported &) {
        qCritical().nospace().noquote() << ":: type of frame not supported, guilty message:"
                                        << ITransport::maskedForLog(frame);
        return;
    } catch (nrv::MessageTypeNotSupported &) {
        qCritical().nospace().noquote() << ":: message type not supported, guilty message:"
                                        << ITransport::maskedForLog(frame);
        return;
    } catch (const std::exception &e) {
        // For example a Modbus reply ADU that does not decode: the request in
        // flight keeps waiting for its own reply or its time-out.
        qCritical() << "[CommandProcessor::onNextMessage] exception:" << e.what() << "guilty message:"
                    << ITransport::maskedForLog(frame);
        return;
    }

    // Asynchronous messages are handled whether or not a request is in flight. Only a Modbus
    // message completes one, through completeModbusRequest.
    if (reply->isAsync()) {
        try {
            static_cast<AsyncResponse *>(reply.get())->process(this);
        } catch (const std::exception &e) {
            qCritical() << "[CommandProcessor::onNextMessage] exception:" << e.what();
        }
        return;
    }

    // A direct reply that arrives with nothing in flight came after its request's time-out, so it
    // is dropped.
    if (!m_inFlight) {
        qCritical() << "[CommandProcessor::onNextMessage] ERROR: request/response message timeout, no longer "
                       "applicable. Message: "
                    << ITransport::maskedForLog(frame);
        return;
    }

    // A reply for another sequence is dropped, and the entry in flight keeps waiting for its own
    // reply or its time-out.
    if (reply->sequence() != m_inFlight->request->sequence) {
        // The number of a reply in another shape (" 12", "+12") may be a
        // damaged card's field: such a reply is named as the log shows it.
        const QByteArray got = ITransport::isWellFormedReply(frame) ? QByteArray::number(reply->sequence())
                                                                    : ITransport::maskedForLog(frame);
        qCritical() << "[CommandProcessor::onNextMessage] ERROR: response mismatch sequence, got" << got.constData()
                    << QStringLiteral("expected %1").arg(m_inFlight->request->sequence);
        return;
    }

    if (m_inFlight->request->isStall) {
        // The stall leaves flight but the send timer keeps running, so the next entry still goes
        // out only when the stall's time-out fires.
        m_inFlight.reset();
        return;
    }

    // Status 240 puts the entry back at the front and sends it again at once, with a new sequence
    // number and without spending its retries.
    if (reply->status() == 240) {
        qCritical() << "[CommandProcessor::onNextMessage] pic is busy, retrying";
        m_queue.push_front(std::move(m_inFlight));
        sendNext();
        return;
    }

    // For example, with readRetries of 2, a request that gets failing replies of kind 2 is resent
    // twice, and a third failing reply completes it with that reply.
    if (reply->status() != 0 && reply->kind() == 2 && m_inFlight->retries > 0) {
        qCritical() << "[CommandProcessor::onNextMessage] retrying last request because PIC is busy command:"
                    << frameText(*m_inFlight) << "response: " << ITransport::maskedForLog(frame);
        --m_inFlight->retries;
        m_queue.push_front(std::move(m_inFlight));
        // The line waits for the retry; the entry's time-out must not run
        // meanwhile, or a good retry would be reported as a time-out.
        m_sendTimer.stop();
        m_retryTimer.start();
        return;
    }

    // The direct acknowledgement is ignored: the entry stays in flight with its timer running
    // until completeModbusRequest or the time-out ends it.
    if (m_inFlight->request->expectsAsyncReply)
        return;

    m_sendTimer.start();
    // The entry leaves flight before its continuation runs. If nothing new is in flight
    // afterwards, onSendCommandTimeout simply sends the next entry.
    const std::unique_ptr<RequestEntry> entry = std::move(m_inFlight);
    complete(*entry, std::move(reply));
    if (!m_inFlight)
        onSendCommandTimeout();
}

void CommandProcessor::completeModbusRequest(const ModbusAsyncMessage &message)
{
    // A Modbus message with no Modbus request in flight, such as one that came after its time-out,
    // is logged and ignored.
    if (!m_inFlight) {
        qWarning() << "[VT::HMI::ModbusAsyncHMI::process]" << "Received async modbus response for missing request";
        return;
    }
    if (!dynamic_cast<ModbusRequest *>(m_inFlight->request.get())) {
        qWarning() << "[VT::HMI::ModbusAsyncHMI::process]"
                   << "Received async modbus response but pending request has wrong type";
        return;
    }
    std::unique_ptr<RequestEntry> entry = std::move(m_inFlight);
    // The message's address, function, error code and data become a ModbusResponse for the wrapper
    // set up in sendModbusRequest.
    auto reply = std::make_unique<ModbusResponse>(20, 0, 0, message.addr, message.func, message.e_code, message.data);
    // On refusal the same continuation runs again at the time-out, this time with null.
    if (!complete(*entry, std::move(reply)) && !m_inFlight) {
        // The reply was refused (a lock-board reply that does not parse):
        // the request waits on for its time-out, which ends it empty.
        m_inFlight = std::move(entry);
        return;
    }
    // On acceptance the entry is freed and, unless the continuation put a request in flight, the
    // next one is sent.
    entry.reset();
    if (!m_inFlight)
        onSendCommandTimeout();
}

// What each asynchronous message does.

void AsyncResponse::process(CommandProcessor *)
{
    // An unknown message may still carry a card, also split over its
    // arguments: they are counted, never shown.
    qCritical() << "Default: async message handler (type =" << tof() << "): " << m_arguments.size()
                << (m_arguments.size() == 1 ? "argument" : "arguments");
}

void RFIDAsyncMessage::process(CommandProcessor *processor)
{
    emit processor->incomingRFIDCard(m_cardNumber);
}

void AsyncButtonResponse::process(CommandProcessor *processor)
{
    emit processor->buttonStatusChanged(m_button, m_buttonStatus);
}

void CharTerminalAsyncMessage::process(CommandProcessor *processor)
{
    bool addressOk = false;
    // The address is hex text, so "1A" gives 26. A failed parse drops both key presses and cards.
    const int address = (QByteArrayLiteral("0x") + m_address).toInt(&addressOk, 16);
    if (m_command == "01") {
        if (!addressOk)
            return;
        // Keys come as pairs of hex digits, so "3132" emits 0x31 then 0x32; a pair that does not
        // parse is skipped.
        for (int i = 0; i < m_data.size(); i += 2) {
            bool keyOk = false;
            const ushort key = (QByteArrayLiteral("0x") + m_data.mid(i, 2)).toUShort(&keyOk, 16);
            if (keyOk)
                emit processor->charTerminalKeyPressed(address, char(key));
        }
    } else if (m_command == "02") {
        // A card is taken only from an even number of hex digits: "00FF" gives 255, while "0FF"
        // yields no card. Any other command is ignored.
        const QByteArray cardText = m_data.size() % 2 == 0 ? QByteArrayLiteral("0x") + m_data : QByteArray();
        bool cardOk = false;
        const qlonglong card = cardText.toLongLong(&cardOk, 16);
        if (addressOk && cardOk)
            emit processor->charTerminalIncomingCard(address, card);
    }
}

void ModbusAsyncMessage::process(CommandProcessor *processor)
{
    processor->completeModbusRequest(*this);
}

void DoorStateAsyncResponse::process(CommandProcessor *processor)
{
    bool ok = false;
    const int number = m_arguments.value(0).toInt(&ok, 10);
    // A missing or non-decimal first argument gives address 255.
    const uint8_t address = uint8_t(ok ? number : 255);
    bool stateOk = false;
    // The state is 1 only when a second argument reads as exactly 1 in decimal; a missing or
    // different value gives 0.
    const int state = m_arguments.size() > 1 && m_arguments.at(1).toInt(&stateOk, 10) == 1 && stateOk ? 1 : 0;
    emit processor->lockerAuxStateChanged(address, state);
}

void FirmwareResetAsyncResponse::process(CommandProcessor *processor)
{
    // Only emits the signal; unlike onFirmwareReset, it does not clear the queue.
    emit processor->firmwareReset();
}

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
