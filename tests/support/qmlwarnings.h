#pragma once

#include "tests/support/logcapture.h"

#include <QMetaObject>
#include <QObject>
#include <QStringList>

#include <memory>

class QQmlEngine;

// Collects what a QML test must not produce: the engine's warnings (binding
// errors, missing files, deprecated syntax) and every log line of warning
// level or worse. Every log line is kept too, for tests that expect one.
// QML tests reach it as the context property "qmlWarnings".
class QmlWarnings : public QObject
{
    Q_OBJECT

public:
    enum LogStart { CaptureNow, CaptureLater };

    // With CaptureLater the log lines count only from captureLog(): Qt Quick
    // Test installs its own log handler after the engine exists, and that
    // handler hands nothing on.
    explicit QmlWarnings(QQmlEngine &engine, LogStart start = CaptureNow, QObject *parent = nullptr);
    ~QmlWarnings() override;

    // Starts collecting log lines, handing each on to the handler installed
    // before so that it still shows in the test output. Once is enough.
    Q_INVOKABLE void captureLog();

    // Warnings since the last clear, each once.
    Q_INVOKABLE QStringList lines() const;
    // Every log line since the last clear, of any level.
    Q_INVOKABLE QStringList messages() const;
    Q_INVOKABLE void clear();
    // lines(), then clear().
    Q_INVOKABLE QStringList take();

private:
    std::unique_ptr<LogCapture> m_log;
    QStringList m_qml;
    QMetaObject::Connection m_connection;
};
