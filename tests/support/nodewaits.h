#pragma once

#include "sim/manager/fakemanagernode.h"
#include "tests/support/statewait.h"

#include <QString>
#include <QTest>

// The tests' waits on the fake manager node: each runs the event loop until
// the node has reached the state or the time is up, and says which.

inline bool waitForRequests(const FakeManagerNode &node, const QString &method, int count = 1, int timeoutMs = StateWait::limitMs())
{
    return QTest::qWaitFor([&] { return int(node.requests(method).size()) >= count; }, timeoutMs);
}

// `count` connections accepted so far, the latest still open.
inline bool waitForConnections(const FakeManagerNode &node, int count, int timeoutMs = StateWait::limitMs())
{
    return QTest::qWaitFor([&] { return node.connectionCount() >= count && node.isConnected(); }, timeoutMs);
}

// The answer to one of the node's own calls.
inline bool waitForAnswer(const FakeManagerNode::AnswerHandle &answer, int timeoutMs = StateWait::limitMs())
{
    return QTest::qWaitFor([&] { return answer->arrived; }, timeoutMs);
}
