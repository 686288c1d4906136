/*
 * Paces hardware polling with one QTimer. Periodic mode repeats the timer and stops it when a tick
 * finds reads outstanding, while sleep mode arms a single shot. In both modes decrement restarts
 * the timer once the outstanding count falls to zero while the task runs, so a cycle begins only
 * after the last one's reads complete.
 */
#include "hardware/devices/pollingtask.h"

#include <QDebug>

PollingTask::PollingTask(Mode mode, std::chrono::milliseconds period, QObject *parent)
    : QObject(parent), m_mode(mode), m_period(period)
{
    m_timer.setInterval(period);
    if (mode == Mode::Periodic) {
        m_timer.setSingleShot(false);
        connect(&m_timer, &QTimer::timeout, this, &PollingTask::on_timeout_periodic);
    } else {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &PollingTask::on_timeout_sleep);
    }
}

void PollingTask::increment()
{
    ++m_outstanding;
}

void PollingTask::decrement()
{
    // An extra decrement is logged and ignored, so the count never goes below zero.
    if (m_outstanding == 0) {
        qCritical() << "[PollingTask] trying to decrement below 0";
        return;
    }
    --m_outstanding;
    if (m_outstanding != 0 || !m_running)
        return;

    if (m_mode == Mode::Periodic) {
        // Stopped by a skipped tick: resume the rhythm from here.
        if (!m_timer.isActive())
            m_timer.start();
    } else {
        // The timer is single-shot here, so after start() this is the only place that arms the
        // next sleep-mode cycle.
        m_timer.start();
    }
}

void PollingTask::setPeriod(std::chrono::milliseconds period)
{
    m_period = period;
    m_timer.setInterval(period);
}

void PollingTask::stop()
{
    m_running = false;
    m_timer.stop();
}

void PollingTask::start()
{
    m_timer.start();
    m_running = true;
}

void PollingTask::start(std::chrono::milliseconds delay)
{
    // For example, 1500 ms uses a precise timer and 3000 ms a coarse one.
    const Qt::TimerType type =
        delay >= std::chrono::milliseconds(2000) ? Qt::CoarseTimer : Qt::PreciseTimer;
    QTimer::singleShot(delay, type, this, [this]() { start(); });
}

void PollingTask::on_timeout_periodic()
{
    if (m_outstanding != 0) {
        // Hold until the last read of this cycle completes (see decrement).
        m_timer.stop();
        return;
    }
    emit make_poll();
}

void PollingTask::on_timeout_sleep()
{
    emit make_poll();
}
