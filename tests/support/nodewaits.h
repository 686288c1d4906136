#pragma once

#include "sim/manager/fakemanagernode.h"
#include "tests/support/statewait.h"

#include <QString>
#include <QTest>

// The tests' waits on the fake manager node: each runs the event loop until
// the node has reached the state or the limit of a wait for a state is up,
// and says which; a long wait names the caller's line.

inline bool waitForRequests(const FakeManagerNode &node, const QString &method, int count = 1,
                            const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    return StateWait::until([&] { return int(node.requests(method).size()) >= count; }, file, line);
}

// `count` connections accepted so far, the latest still open.
inline bool waitForConnections(const FakeManagerNode &node, int count,
                               const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    return StateWait::until([&] { return node.connectionCount() >= count && node.isConnected(); }, file, line);
}

// The answer to one of the node's own calls.
inline bool waitForAnswer(const FakeManagerNode::AnswerHandle &answer,
                          const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    return StateWait::until([&] { return answer->arrived; }, file, line);
}
