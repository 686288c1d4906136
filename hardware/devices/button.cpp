#include "hardware/devices/button.h"

Button::Button(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a press held 1.9 s would
    // count as the 2 s one.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(std::chrono::milliseconds(2000));
    connect(&m_timer, &QTimer::timeout, this, [this]() {
        m_long_press = true;
        emit detected();
    });
}

void Button::set_timeout(std::chrono::milliseconds timeout)
{
    m_timer.setInterval(timeout);
}

std::chrono::milliseconds Button::timeout() const
{
    return m_timer.intervalAsDuration();
}

void Button::pressed()
{
    m_long_press = false;
    m_timer.start();
}

void Button::released()
{
    // A short press must not count: without stopping the timer the board
    // would be told of a long press after a tap, and a stray second release
    // would open the installation panel.
    m_timer.stop();
    const bool long_press = m_long_press;
    m_long_press = false;
    if (long_press)
        emit active();
}
