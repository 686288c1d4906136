#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

// Paces a repeated poll of the hardware. Each tick asks the owner for one
// poll cycle through make_poll; the owner reports every read it issues
// (increment) and every read that completes (decrement), and no new cycle
// begins while reads of the last one are outstanding, so a slow or silent
// board never gets a second cycle queued on top of the first.
class PollingTask : public QObject
{
    Q_OBJECT

public:
    enum class Mode {
        Periodic = 0, // repeating timer; a tick with reads outstanding is skipped
        Sleep = 1,    // next cycle one period after the last read completed
    };
    Q_ENUM(Mode)

    PollingTask(Mode mode, std::chrono::milliseconds period, QObject *parent = nullptr);

    // Once for every read issued in a cycle, after issuing it.
    void increment();
    // Once for every such read when it completes, successfully or not.
    void decrement();

    Mode mode() const { return m_mode; }
    std::chrono::milliseconds period() const { return m_period; }
    // Takes effect from the next (re)start of the timer.
    void setPeriod(std::chrono::milliseconds period);
    bool is_running() const { return m_running; }
    bool is_timer_active() const { return m_timer.isActive(); }
    int outstanding() const { return m_outstanding; }

signals:
    void make_poll();

public slots:
    void stop();
    // (Re)starts the timer from a fresh full period.
    void start();
    // Starts after the delay unless the task is gone by then. Each call arms
    // a start of its own that a later stop() does not cancel.
    void start(std::chrono::milliseconds delay);

private slots:
    void on_timeout_periodic();
    void on_timeout_sleep();

private:
    const Mode m_mode;
    std::chrono::milliseconds m_period;
    bool m_running = false;
    QTimer m_timer;
    int m_outstanding = 0;
};
