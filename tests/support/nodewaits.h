#pragma once

#include "sim/manager/fakemanagernode.h"
#include "tests/support/statewait.h"

#include <QMetaEnum>
#include <QString>
#include <QTest>

// The tests' waits on the fake manager node and on the link: each runs the
// event loop until the state is there or the limit of a wait for a state is
// up; one that gives up says so at the caller's line, with what is there.

inline bool waitForRequests(const FakeManagerNode &node, const QString &method, int count = 1,
                            const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    return StateWait::until([&] { return int(node.requests(method).size()) >= count; },
                            [&] {
                                return QStringLiteral("the node has %1 of %2 requests %3")
                                    .arg(node.requests(method).size())
                                    .arg(count)
                                    .arg(method);
                            },
                            file, line);
}

// `count` connections accepted so far, the latest still open.
inline bool waitForConnections(const FakeManagerNode &node, int count,
                               const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    return StateWait::until([&] { return node.connectionCount() >= count && node.isConnected(); },
                            [&] {
                                return QStringLiteral("the node has accepted %1 of %2 connections, the latest %3")
                                    .arg(node.connectionCount())
                                    .arg(count)
                                    .arg(node.isConnected() ? "open" : "not open");
                            },
                            file, line);
}

// The answer to one of the node's own calls.
inline bool waitForAnswer(const FakeManagerNode::AnswerHandle &answer,
                          const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    return StateWait::until([&] { return answer->arrived; },
                            [&] { return QStringLiteral("no answer to the node's call %1").arg(answer->id); }, file,
                            line);
}

// Until `object.getState()` is `state`: the link's and its component's
// states (a Q_ENUM each).
template<typename Object, typename State>
bool waitForState(const Object &object, State state, const char *file = __builtin_FILE(),
                  int line = __builtin_LINE())
{
    const auto name = [](State value) {
        return QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(value)));
    };
    return StateWait::until(
        [&] { return object.getState() == state; },
        [&] { return QStringLiteral("the state is %1, not %2").arg(name(object.getState()), name(state)); }, file,
        line);
}
