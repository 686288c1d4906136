#pragma once

// A stand-in for the link's call_method in the service tests that run without
// a manager node: records every call and answers it as scripted, always on a
// later turn of the event loop (as the link does).

#include "cluster/servicecall.h"

#include <QElapsedTimer>
#include <QJsonValue>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class ScriptedRemote
{
public:
    struct Call
    {
        QString method;
        QJsonValue params;
        std::optional<std::chrono::milliseconds> timeout;
        ClusterNetwork::CallContinuation then;
        qint64 atMs = 0;
        bool answered = false;
    };
    // Answers one call from its params, or leaves it pending (nullopt).
    using Script = std::function<std::optional<Baykeeper::CallResult>(const QJsonValue &params)>;

    ScriptedRemote() { m_clock.start(); }

    LockerServices::CallFunction function()
    {
        return [this](const QString &method, const QJsonValue &params, std::optional<std::chrono::milliseconds> timeout,
                      ClusterNetwork::CallContinuation then) {
            m_calls.push_back(Call{method, params, timeout, std::move(then), m_clock.elapsed(), false});
            Call &call = m_calls.back();
            const auto script = m_scripts.find(method);
            if (script == m_scripts.end())
                return;
            if (auto outcome = script->second(params))
                answer(call, *outcome);
        };
    }

    void script(const QString &method, Script script) { m_scripts[method] = std::move(script); }
    void result(const QString &method, const QJsonValue &value)
    {
        script(method, [value](const QJsonValue &) { return ok(value); });
    }
    void error(const QString &method, const QString &message)
    {
        script(method, [message](const QJsonValue &) { return failure(message); });
    }
    void pending(const QString &method) { m_scripts.erase(method); }

    static Baykeeper::CallResult ok(const QJsonValue &value) { return {value, nullptr}; }
    static Baykeeper::CallResult failure(const QString &message)
    {
        return {QJsonValue(QJsonValue::Null), std::make_exception_ptr(std::runtime_error(message.toStdString()))};
    }

    // Answers on a later turn of the event loop.
    void answer(Call &call, const Baykeeper::CallResult &outcome)
    {
        call.answered = true;
        QTimer::singleShot(0, [then = call.then, outcome] { then(outcome); });
    }

    std::vector<Call *> calls(const QString &method)
    {
        std::vector<Call *> out;
        for (Call &call : m_calls)
            if (call.method == method)
                out.push_back(&call);
        return out;
    }
    std::deque<Call> &all() { return m_calls; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

private:
    std::deque<Call> m_calls;
    std::map<QString, Script> m_scripts;
    QElapsedTimer m_clock;
};
