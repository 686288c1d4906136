#pragma once

#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into an orderly quit: the signal handler only
// writes the signal's number to a socket pair, whose other end the event loop
// reads; there the quit is logged and the event loop left with status 0, so
// that everything built on main's stack is destroyed as on any other end.
// A second signal of the same kind takes the default action at once: a
// program that hangs, before its event loop runs or on its way out, still
// ends. One instance at a time; the previous actions return when it goes.
class QuitOnSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitOnSignals(QObject *parent = nullptr);
    ~QuitOnSignals() override;
    QuitOnSignals(const QuitOnSignals &) = delete;
    QuitOnSignals &operator=(const QuitOnSignals &) = delete;


private:
    void onReadable();
    void restore();

    int m_read = -1;
    int m_write = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previousTerm = {};
    struct sigaction m_previousInt = {};
    bool m_installed = false;
};
