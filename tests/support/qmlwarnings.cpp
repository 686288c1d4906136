/*
 * Gathers the QML engine's warnings and, once a log capture exists, log lines. lines() merges the
 * engine's warnings with captured lines above info level, and take() returns them and starts
 * afresh.
 */
#include "qmlwarnings.h"

#include <QQmlEngine>
#include <QQmlError>

QmlWarnings::QmlWarnings(QQmlEngine &engine, LogStart start, QObject *parent)
    : QObject(parent)
    , m_connection(QObject::connect(&engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors)
            m_qml << error.toString();
    }))
{
    // CaptureNow records without passing lines on, so they stay out of the test output.
    if (start == CaptureNow)
        m_log = std::make_unique<LogCapture>();
}

QmlWarnings::~QmlWarnings()
{
    QObject::disconnect(m_connection);
}

void QmlWarnings::captureLog()
{
    if (m_log)
        return;
    m_log = std::make_unique<LogCapture>();
    m_log->passOn = true;
}

QStringList QmlWarnings::lines() const
{
    QStringList result = m_qml;
    if (m_log)
        for (const LogCapture::Line &line : m_log->entries())
            if (line.type != QtDebugMsg && line.type != QtInfoMsg)
                result << line.text;
    // The engine also prints its warnings: count each once.
    result.removeDuplicates();
    return result;
}

QStringList QmlWarnings::messages() const
{
    return m_log ? m_log->lines() : QStringList();
}

void QmlWarnings::clear()
{
    m_qml.clear();
    if (m_log)
        m_log->clear();
}

QStringList QmlWarnings::take()
{
    const QStringList result = lines();
    clear();
    return result;
}
