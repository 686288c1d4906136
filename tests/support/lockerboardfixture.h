#pragma once

#include "hardware/modbus/modbus.h"
#include "hardware/modbus/modbuslockermessages.h"
#include "sim/simulator.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <map>

// Lock boards on the Modbus line behind a simulated interface board, for
// tests. It sits in front of a SimulatorTransport: every TOF-20 frame the
// command processor writes is taken here, its ADU is decoded with the
// project's codec, the interface board's acknowledgement "0,20,seq,0" comes
// back 15 ms later, and the lock board's reply follows as the asynchronous
// message "0,99,0,20,<reply ADU in hex>" (after replyDelay() more ms). Every
// other frame goes on to whatever was behind the transport (the board
// simulator's auxiliary boards, or nothing).
//
// With the board simulator (board controller tests):
//
//     CommandProcessorSimulator simulator;
//     auto transport = simulator.get_transport();
//     LockerBoardFixture boards(simulator);           // after get_transport()
//     boards.addBoard(1, 2).hwType = 2;               // MEGAKALMIA, 18 channels
//     auto controller = std::make_shared<BoardController>(std::move(transport));
//
// Alone (a command processor and lock boards only):
//
//     auto transport = std::make_unique<SimulatorTransport>();
//     LockerBoardFixture boards(transport.get());
//     auto processor = std::make_shared<CommandProcessor>(std::move(transport));
//
// Which reply a request gets:
//   1. the first one-shot answer (answerNext) for its board and type, else
//      for its type, in the order they were given; it is used up;
//   2. else the standing answer (setAnswer) for its board and type, else for
//      its type;
//   3. else the normal reply of the board, built from its Board record; a
//      board that was not added stays silent, like an empty bus address.
// Scripted answers other than normal() are sent also for boards that were
// not added (their payload then comes from a default Board).
//
// Each request is recorded (requests(), signal requestSeen) before it is
// answered. For Answer columns of data-driven tests, declare
// Q_DECLARE_METATYPE(LockerBoardFixture::Answer) in the test.
//
// The fixture and its transport may go in either order; the fixture restores
// the hook it replaced when it goes first, and replies still waiting for
// their delay go with it. Requests are answered from the event loop, never
// inside the write.
class LockerBoardFixture : public QObject
{
    Q_OBJECT

public:
    using TOF = VT::HardwareInterface::Modbus::Locker::TOF;

    struct Temperature
    {
        uint64_t t_addr = 0x28000000000000ffULL; // the sensor's own address
        int16_t t_val = 400;                     // raw reading; 400 is 25.0 degrees on channels other than 0
    };

    // What one lock board holds and answers normally.
    struct Board
    {
        uint8_t firmwareMajor = 1;
        uint8_t firmwareMinor = 2;
        uint8_t firmwareRevision = 3;
        uint8_t hwType = 0;      // sent as is: 0 KALMIA (2 channels), 1 MINI (1), 2 MEGA (18)
        uint8_t hwMajor = 1;
        uint8_t hwMinor = 0;
        uint32_t uid = 0x12345678;
        // READ_DOOR status byte per channel (0 closed, 1 open, 255 error);
        // channels not listed read 0.
        QMap<int, uint8_t> doors;
        // READ_TEMPERATURE per channel; channels not listed read the defaults.
        QMap<int, Temperature> temperatures;
        // When set, WRITE_LOCK opens the door of its channel (status 1) as it
        // answers, and closes it again doorOpenTime ms later.
        bool doorOpensOnUnlock = false;
        int doorOpenTime = 5000;
    };

    // One scripted answer.
    struct Answer
    {
        enum class Kind {
            Normal,      // the board's normal reply
            Silent,      // acknowledgement only, no reply: the request ends by its time-out
            FromBoard,   // the normal reply, but from board (otherFl, otherSl)
            OtherType,   // a reply of message type `type` from the right board
            Exception,   // Modbus exception reply: function 0xE4, e_code `code`
            BadCrc,      // the normal reply with a wrong CRC
            Function,    // the normal reply's data under function code `code`
                         // (bit 7 set: an exception reply with e_code 1)
            Version,     // the normal reply with version byte `code`
            Raw,         // `adu`, sent as it is
        };

        Kind kind = Kind::Normal;
        uint8_t otherFl = 0;
        uint8_t otherSl = 0;
        TOF type = TOF::ADDRESS_RESET;
        uint8_t code = 0;
        QByteArray adu;

        static Answer normal() { return Answer(); }
        static Answer silent() { return make(Kind::Silent); }
        static Answer fromBoard(uint8_t fl, uint8_t sl)
        {
            Answer a = make(Kind::FromBoard);
            a.otherFl = fl;
            a.otherSl = sl;
            return a;
        }
        static Answer ofType(TOF type)
        {
            Answer a = make(Kind::OtherType);
            a.type = type;
            return a;
        }
        static Answer exception(uint8_t e_code)
        {
            Answer a = make(Kind::Exception);
            a.code = e_code;
            return a;
        }
        static Answer badCrc() { return make(Kind::BadCrc); }
        static Answer function(uint8_t func)
        {
            Answer a = make(Kind::Function);
            a.code = func;
            return a;
        }
        static Answer version(uint8_t version)
        {
            Answer a = make(Kind::Version);
            a.code = version;
            return a;
        }
        static Answer raw(QByteArray adu)
        {
            Answer a = make(Kind::Raw);
            a.adu = std::move(adu);
            return a;
        }

    private:
        static Answer make(Kind kind)
        {
            Answer a;
            a.kind = kind;
            return a;
        }
    };

    // One TOF-20 frame seen on the line.
    struct SeenRequest
    {
        QByteArray frame;       // as written, "$" and "#" included
        int sequence = 0;       // field 2 of the frame
        bool valid = false;     // the ADU decoded (CRC right) and holds a lock-board header
        VT::HardwareInterface::Modbus::Request modbus; // addr, func, data of the request ADU
        uint8_t fl = 0;         // lock-board header
        uint8_t sl = 0;
        TOF type = TOF::ADDRESS_RESET;
        QByteArray payload;     // the bytes after the header
        qint64 at = 0;          // ms since the fixture was made

        // Payload byte i (index, status, ...), or -1.
        int payloadAt(int i) const { return i < payload.size() ? uint8_t(payload.at(i)) : -1; }
    };

    explicit LockerBoardFixture(VT::HardwareInterface::HMI::SimulatorTransport *transport, QObject *parent = nullptr);
    // The simulator's transport: call after simulator.get_transport().
    explicit LockerBoardFixture(VT::HardwareInterface::HMI::CommandProcessorSimulator &simulator,
                                QObject *parent = nullptr);
    ~LockerBoardFixture() override;

    // Boards that answer. addBoard on a present board returns it unchanged.
    Board &addBoard(uint8_t fl, uint8_t sl);
    Board *board(uint8_t fl, uint8_t sl);
    void removeBoard(uint8_t fl, uint8_t sl);

    // Standing answers, kept until cleared.
    void setAnswer(TOF type, const Answer &answer);
    void setAnswer(uint8_t fl, uint8_t sl, TOF type, const Answer &answer);
    // One-shot answers, used up by the next matching request.
    void answerNext(TOF type, const Answer &answer);
    void answerNext(uint8_t fl, uint8_t sl, TOF type, const Answer &answer);
    void clearAnswers();

    // Time between the acknowledgement and the reply; default 20 ms. A delay
    // beyond the request's time-out gives a late reply, which the command
    // processor hands to whatever Modbus request is in flight then.
    void setReplyDelay(int ms) { m_replyDelay = ms; }
    int replyDelay() const { return m_replyDelay; }

    // Every TOF-20 frame seen, in order; by type only those that decoded.
    const QList<SeenRequest> &requests() const { return m_requests; }
    QList<SeenRequest> requests(TOF type) const;
    int count(TOF type) const;
    void clearRequests() { m_requests.clear(); }

    // The reply ADU of a lock-board message (header + payload) with its CRC,
    // from Modbus address `fl`, function 100; for Raw answers.
    static QByteArray replyAdu(uint8_t fl, uint8_t sl, TOF type, const QByteArray &payload, uint8_t version = 0);
    // The normal payload of a reply of `type` to a request with `requestPayload`.
    static QByteArray replyPayload(const Board &board, TOF type, const QByteArray &requestPayload);

signals:
    // Emitted when a TOF-20 frame was recorded as requests().at(index).
    void requestSeen(int index);

private:
    using Key = std::pair<int, int>; // (board fl << 8 | sl, or -1 for any board; type)

    void install(VT::HardwareInterface::HMI::SimulatorTransport *transport);
    void onWrite(const QByteArray &frame);
    Answer pick(const SeenRequest &request);
    QByteArray buildReply(const SeenRequest &request, const Answer &answer);
    void deliver(const QByteArray &frame, int delay);

    QPointer<VT::HardwareInterface::HMI::SimulatorTransport> m_transport;
    VT::HardwareInterface::HMI::SimulatorTransport::WriteHook m_behind;
    std::map<int, Board> m_boards; // key fl << 8 | sl
    std::map<Key, Answer> m_standing;
    std::deque<std::pair<Key, Answer>> m_once;
    QList<SeenRequest> m_requests;
    QElapsedTimer m_clock;
    int m_replyDelay = 20;
};
