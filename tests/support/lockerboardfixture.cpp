/*
 * Puts scripted lock boards between a simulated command processor and its transport. install swaps
 * the transport's write hook for onWrite, which splits each written frame, passes frames not of
 * type 20 to the hook it replaced, and decodes the rest into a SeenRequest. Each such request is
 * recorded, acknowledged at once, and then answered: pick chooses an Answer from the one-shot
 * queue, the standing map or the default, buildReply turns it and the Board record into a reply
 * ADU, and deliver queues it after m_replyDelay. The destructor hands the transport back its
 * earlier hook.
 */
#include "tests/support/lockerboardfixture.h"

#include <QDebug>
#include <QTimer>
#include <QtEndian>

#include <exception>

using namespace VT::HardwareInterface;
using VT::HardwareInterface::HMI::CommandProcessorSimulator;
using VT::HardwareInterface::HMI::SimulatorTransport;

namespace {

// Packs fl into the high byte and sl into the low one, e.g. fl 1, sl 2 gives 0x0102 = 258; both
// are 0..255, so no board key is ever -1, which leaves -1 for "any board".
int boardKey(int fl, int sl)
{
    return (fl << 8) | sl;
}

// Most significant byte first, e.g. quint32 0x12345678 becomes the bytes 12 34 56 78.
template <typename T>
QByteArray bigEndian(T value)
{
    QByteArray bytes(int(sizeof(T)), '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Replies are built with the request encoder, so request and reply ADUs share one layout of
// address, function, data and checksum.
QByteArray adu(uint8_t addr, uint8_t func, const QByteArray &data)
{
    Modbus::Request request;
    request.addr = addr;
    request.func = func;
    request.data = data;
    return Modbus::encode_request_aplication_data_unit(request);
}

} // namespace

LockerBoardFixture::LockerBoardFixture(SimulatorTransport *transport, QObject *parent)
    : QObject(parent)
{
    install(transport);
}

LockerBoardFixture::LockerBoardFixture(CommandProcessorSimulator &simulator, QObject *parent)
    : QObject(parent)
{
    // Without a transport there is nothing to hook, so the test stops here.
    if (!simulator.transport())
        qFatal("LockerBoardFixture: the simulator has handed out no transport yet");
    install(simulator.transport());
}

// m_transport is a QPointer, so the old hook is put back only while the transport still exists.
LockerBoardFixture::~LockerBoardFixture()
{
    if (m_transport)
        m_transport->setWriteHook(m_behind);
}

// The clock starts here, so SeenRequest::at counts ms from construction; the hook checks its
// QPointer to the fixture and, once the fixture is gone, passes frames straight on to the hook it
// replaced.
void LockerBoardFixture::install(SimulatorTransport *transport)
{
    m_clock.start();
    m_transport = transport;
    if (!transport)
        return;
    m_behind = transport->writeHook();
    QPointer<LockerBoardFixture> self(this);
    auto behind = m_behind;
    transport->setWriteHook([self, behind](const QByteArray &frame) {
        if (self)
            self->onWrite(frame);
        else if (behind)
            behind(frame);
    });
}

LockerBoardFixture::Board &LockerBoardFixture::addBoard(uint8_t fl, uint8_t sl)
{
    return m_boards[boardKey(fl, sl)];
}

LockerBoardFixture::Board *LockerBoardFixture::board(uint8_t fl, uint8_t sl)
{
    const auto it = m_boards.find(boardKey(fl, sl));
    return it == m_boards.end() ? nullptr : &it->second;
}

void LockerBoardFixture::removeBoard(uint8_t fl, uint8_t sl)
{
    m_boards.erase(boardKey(fl, sl));
}

// Board key -1 makes the answer hold for this type on every board.
void LockerBoardFixture::setAnswer(TOF type, const Answer &answer)
{
    m_standing[Key(-1, int(type))] = answer;
}

void LockerBoardFixture::setAnswer(uint8_t fl, uint8_t sl, TOF type, const Answer &answer)
{
    m_standing[Key(boardKey(fl, sl), int(type))] = answer;
}

void LockerBoardFixture::answerNext(TOF type, const Answer &answer)
{
    // Appended at the back: pick takes the earliest matching entry, so one-shot answers for one
    // key are used in the order given.
    m_once.emplace_back(Key(-1, int(type)), answer);
}

void LockerBoardFixture::answerNext(uint8_t fl, uint8_t sl, TOF type, const Answer &answer)
{
    m_once.emplace_back(Key(boardKey(fl, sl), int(type)), answer);
}

void LockerBoardFixture::clearAnswers()
{
    m_standing.clear();
    m_once.clear();
}

QList<LockerBoardFixture::SeenRequest> LockerBoardFixture::requests(TOF type) const
{
    // Invalid requests are skipped, since their type was never decoded and keeps its default.
    QList<SeenRequest> result;
    for (const SeenRequest &request : m_requests)
        if (request.valid && request.type == type)
            result << request;
    return result;
}

int LockerBoardFixture::count(TOF type) const
{
    return requests(type).size();
}

// Data is version, fl, sl, type, then payload, addressed from Modbus address fl under the locker
// function code.
QByteArray LockerBoardFixture::replyAdu(uint8_t fl, uint8_t sl, TOF type, const QByteArray &payload, uint8_t version)
{
    QByteArray data;
    data.append(char(version));
    data.append(char(fl));
    data.append(char(sl));
    data.append(char(uint8_t(type)));
    data.append(payload);
    return adu(fl, Modbus::Locker::function_code, data);
}

QByteArray LockerBoardFixture::replyPayload(const Board &board, TOF type, const QByteArray &requestPayload)
{
    // The first request byte is the channel; an empty payload reads channel 0, payload 03 reads
    // channel 3.
    const int index = requestPayload.isEmpty() ? 0 : uint8_t(requestPayload.at(0));
    QByteArray payload;
    switch (type) {
    case TOF::ADDRESS_DISCOVERY:
        payload = bigEndian<quint32>(board.uid);
        break;
    case TOF::GET_HARDWARE_VERSION:
        payload.append(char(board.hwType));
        payload.append(char(board.hwMajor));
        payload.append(char(board.hwMinor));
        break;
    case TOF::GET_FIRMWARE_VERSION:
        payload.append(char(board.firmwareMajor));
        payload.append(char(board.firmwareMinor));
        payload.append(char(board.firmwareRevision));
        break;
    case TOF::READ_DOOR:
        payload.append(char(board.doors.value(index, 0)));
        break;
    case TOF::READ_TEMPERATURE: {
        const Temperature t = board.temperatures.value(index, Temperature());
        // Eleven bytes: the channel, the 8-byte sensor address, the 2-byte reading.
        payload.append(char(index));
        payload.append(bigEndian<quint64>(t.t_addr));
        payload.append(bigEndian<qint16>(t.t_val));
        break;
    }
    case TOF::READ_BUTTON:
        payload.append(char(1)); // released
        break;
    default:
        break;
    }
    return payload;
}

void LockerBoardFixture::onWrite(const QByteArray &frame)
{
    // A frame such as "$1,20,7,<hex ADU>#" loses its "$" and "#" and splits into fields; field 1
    // is the type, field 2 the sequence, field 3 the ADU in hex.
    QByteArray text = frame;
    if (text.startsWith('$'))
        text.remove(0, 1);
    if (text.endsWith('#'))
        text.chop(1);
    const QList<QByteArray> fields = text.split(',');
    // Only type-20 frames are taken here; others are not recorded.
    if (fields.value(1).trimmed() != "20") {
        if (m_behind)
            m_behind(frame);
        return;
    }

    SeenRequest request;
    request.frame = frame;
    request.sequence = fields.value(2).toInt();
    request.at = m_clock.elapsed();
    // A frame that does not decode is still recorded and acknowledged, but stays invalid and gets
    // no reply.
    try {
        const Modbus::Response decoded =
            Modbus::decode_response_application_data_unit(QByteArray::fromHex(fields.value(3)));
        request.modbus.addr = decoded.addr;
        request.modbus.func = decoded.func;
        request.modbus.data = decoded.data;
        const QByteArray &data = decoded.data;
        // The header length is checked before bytes 1 to 3 are read as fl, sl and type.
        if (decoded.func == Modbus::Locker::function_code && data.size() >= Modbus::Locker::header_size) {
            request.valid = true;
            request.fl = uint8_t(data.at(1));
            request.sl = uint8_t(data.at(2));
            request.type = TOF(uint8_t(data.at(3)));
            request.payload = data.mid(Modbus::Locker::header_size);
        }
    } catch (const std::exception &e) {
        qWarning() << "[LockerBoardFixture] request ADU does not decode:" << e.what();
    }
    m_requests << request;
    emit requestSeen(m_requests.size() - 1);

    // The interface board acknowledges every Modbus frame it takes.
    deliver(QByteArrayLiteral("0,20,") + fields.value(2) + QByteArrayLiteral(",0"), 0);
    if (!request.valid)
        return;
    // pick may use up a one-shot answer, so it runs only for valid requests; an empty reply means
    // the acknowledgement alone.
    const QByteArray reply = buildReply(request, pick(request));
    if (!reply.isEmpty())
        deliver(QByteArrayLiteral("0,99,0,20,") + reply.toHex().toUpper(), m_replyDelay);
}

LockerBoardFixture::Answer LockerBoardFixture::pick(const SeenRequest &request)
{
    // Order: one-shot exact, one-shot any board, standing exact, standing any board, then normal.
    // With answerNext(type, silent) and setAnswer(1, 2, type, badCrc) set, the first request to
    // board (1, 2) gets silence and the next a bad CRC.
    const Key exact(boardKey(request.fl, request.sl), int(request.type));
    const Key anyBoard(-1, int(request.type));
    for (const Key &key : {exact, anyBoard}) {
        for (auto it = m_once.begin(); it != m_once.end(); ++it) {
            if (it->first == key) {
                const Answer answer = it->second;
                m_once.erase(it);
                return answer;
            }
        }
    }
    for (const Key &key : {exact, anyBoard}) {
        const auto it = m_standing.find(key);
        if (it != m_standing.end())
            return it->second;
    }
    return Answer::normal();
}

QByteArray LockerBoardFixture::buildReply(const SeenRequest &request, const Answer &answer)
{
    using Kind = Answer::Kind;
    Board *present = board(request.fl, request.sl);
    // Normal answers need a present board, so an absent one behaves like an empty bus address.
    if (answer.kind == Kind::Silent || (answer.kind == Kind::Normal && !present))
        return QByteArray();

    // The board does what it was asked, whatever becomes of its reply.
    if (present && request.type == TOF::WRITE_LOCK && present->doorOpensOnUnlock && request.payload.size() >= 2
        && uint8_t(request.payload.at(1)) != 0) {
        // Payload byte 0 is the channel and a nonzero byte 1 asks to unlock; the timer looks the
        // board up again by key, so a board removed meanwhile is left alone.
        const int index = uint8_t(request.payload.at(0));
        present->doors[index] = 1;
        const int key = boardKey(request.fl, request.sl);
        QTimer::singleShot(present->doorOpenTime, this, [this, key, index]() {
            const auto it = m_boards.find(key);
            if (it != m_boards.end())
                it->second.doors[index] = 0;
        });
    }

    // Scripted answers for boards never added take their payload from a default Board.
    const Board defaults;
    const Board &source = present ? *present : defaults;
    const QByteArray payload = replyPayload(source, request.type, request.payload);
    switch (answer.kind) {
    case Kind::Normal:
        return replyAdu(request.fl, request.sl, request.type, payload);
    case Kind::FromBoard:
        return replyAdu(answer.otherFl, answer.otherSl, request.type, payload);
    case Kind::OtherType:
        return replyAdu(request.fl, request.sl, answer.type, replyPayload(source, answer.type, request.payload));
    case Kind::Exception:
        return adu(request.fl, Modbus::Locker::function_code | Modbus::exception_flag, QByteArray(1, char(answer.code)));
    case Kind::BadCrc: {
        QByteArray bad = replyAdu(request.fl, request.sl, request.type, payload);
        // Inverting every bit of the last byte makes the checksum wrong whatever its value.
        bad[bad.size() - 1] = char(bad.at(bad.size() - 1) ^ 0xFF);
        return bad;
    }
    case Kind::Function: {
        // With the exception bit set, the data is the single e_code 1.
        if (answer.code & Modbus::exception_flag)
            return adu(request.fl, answer.code, QByteArray(1, char(1)));
        QByteArray normal = replyAdu(request.fl, request.sl, request.type, payload);
        // Drops the address and function bytes in front and the two checksum bytes behind, so a
        // 10-byte reply keeps bytes 2 to 7 and is re-encoded under the other function code.
        return adu(request.fl, answer.code, normal.mid(2, normal.size() - 4));
    }
    case Kind::Version:
        return replyAdu(request.fl, request.sl, request.type, payload, answer.code);
    case Kind::Raw:
        return answer.adu;
    case Kind::Silent:
        break;
    }
    return QByteArray();
}

void LockerBoardFixture::deliver(const QByteArray &frame, int delay)
{
    // A delay of 0 or less enqueues now; a later frame uses a precise timer with this fixture as
    // context, so pending replies die with it, and the QPointer drops them if the transport is
    // gone first.
    if (delay <= 0) {
        if (m_transport)
            m_transport->enqueue(frame);
        return;
    }
    QPointer<SimulatorTransport> transport = m_transport;
    QTimer::singleShot(delay, Qt::PreciseTimer, this, [transport, frame]() {
        if (transport)
            transport->enqueue(frame);
    });
}
