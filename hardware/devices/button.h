#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

// Long-press detection for the interface board's button: detected once the
// button has been held for the whole interval (2000 ms), active when it is
// released after that. A release before the interval ends cancels it.
class Button : public QObject
{
    Q_OBJECT

public:
    explicit Button(QObject *parent = nullptr);

    void set_timeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const;
    bool is_long_press() const { return m_long_press; }

signals:
    void detected();
    void active();

public slots:
    void pressed();
    void released();

private:
    bool m_long_press = false;
    QTimer m_timer;
};
