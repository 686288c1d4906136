#pragma once

// A board controller on the board simulator, with a tap on the line that
// records every frame written (and when), and can answer or swallow frames
// in place of the simulator.

#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/boardcontrollerimpl.h"
#include "sim/simulator.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

namespace BoardTest {

namespace HI = VT::HardwareInterface;

class Tap
{
public:
    struct Frame
    {
        qint64 at = 0;          // ms since the tap was made
        QByteArray text;        // as written, "$" and "#" included
        QList<QByteArray> fields;
    };
    // Returns true when it has dealt with the frame, which then does not
    // reach the simulator.
    using Intercept = std::function<bool(const Frame &)>;

    explicit Tap(HI::HMI::SimulatorTransport *transport)
        : m_transport(transport)
        , m_behind(transport->writeHook())
    {
        clock.start();
        transport->setWriteHook([this](const QByteArray &frame) { onWrite(frame); });
    }
    ~Tap()
    {
        if (m_transport)
            m_transport->setWriteHook(m_behind);
    }
    Tap(const Tap &) = delete;
    Tap &operator=(const Tap &) = delete;

    static bool isRead(const Frame &frame, int device, int reg)
    {
        return frame.fields.value(1) == "2" && frame.fields.value(3).toInt() == device
               && frame.fields.value(4).toInt() == reg;
    }
    static bool isWrite(const Frame &frame, int device, int reg)
    {
        return frame.fields.value(1) == "1" && frame.fields.value(3).toInt() == device
               && frame.fields.value(4).toInt() == reg;
    }

    // A reply to the frame, 15 ms later: "0,<tof>,<seq>," and the tail.
    void reply(const Frame &frame, const QByteArray &tail)
    {
        if (m_transport)
            m_transport->enqueue("0," + frame.fields.value(1) + "," + frame.fields.value(2) + "," + tail);
    }

    // Any frame, as if the board had sent it, 15 ms later.
    void send(const QByteArray &frame)
    {
        if (m_transport)
            m_transport->enqueue(frame);
    }

    QList<Frame> matching(const std::function<bool(const Frame &)> &predicate) const
    {
        QList<Frame> result;
        for (const Frame &frame : frames)
            if (predicate(frame))
                result << frame;
        return result;
    }
    QList<Frame> withText(const QByteArray &text) const
    {
        return matching([&](const Frame &frame) { return frame.text == text; });
    }

    QElapsedTimer clock;
    QList<Frame> frames;
    Intercept intercept;

private:
    void onWrite(const QByteArray &text)
    {
        Frame frame;
        frame.at = clock.elapsed();
        frame.text = text;
        frame.fields = text.mid(1, text.size() - 2).split(',');
        frames << frame;
        if (intercept && intercept(frame))
            return;
        if (m_behind)
            m_behind(text);
    }

    QPointer<HI::HMI::SimulatorTransport> m_transport;
    HI::HMI::SimulatorTransport::WriteHook m_behind;
};

// Simulator, tap and controller, torn down so that no device is left.
struct Rig
{
    Rig()
        : simulator(std::make_unique<HI::HMI::CommandProcessorSimulator>())
    {
        auto transport = simulator->get_transport();
        tap = std::make_unique<Tap>(simulator->transport());
        controller = std::make_shared<HI::BoardController>(std::move(transport));
    }
    ~Rig()
    {
        controller.reset();
        HI::g_board.reset();
        tap.reset();
        simulator.reset();
    }

    HI::BoardControllerImpl &board() { return *HI::g_board; }
    bool inject(const QByteArray &frame) { return simulator->inject(frame); }

    std::unique_ptr<HI::HMI::CommandProcessorSimulator> simulator;
    std::unique_ptr<Tap> tap;
    std::shared_ptr<HI::BoardController> controller;
};

} // namespace BoardTest
