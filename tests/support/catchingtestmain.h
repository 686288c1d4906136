#pragma once

// Test programs whose event handlers may let exceptions escape on purpose:
// they run under an application that dispatches events as the locker's own
// does, logging such an exception ("EXCEPTION Oops: ...") and carrying on,
// and with a debug engine whose rules the test sets.

#include "base/debugengine.h"
#include "base/debugrules.h"
#include "base/escapedexception.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QtTest>

// The debug engine of a test: "log" is on, everything else follows the rules
// set (the content of a debug_rules.txt).
class TestDebugEngine
{
public:
    TestDebugEngine()
    {
        DebugEngine::set_enable_eval_function([this](DebugEngine::Context &context, const char *category) {
            return evaluateDebugCategory(m_rules.global, m_rules.sections, DebugSwitches(), context, category);
        });
    }
    ~TestDebugEngine() { DebugEngine::set_enable_eval_function(nullptr); }
    TestDebugEngine(const TestDebugEngine &) = delete;
    TestDebugEngine &operator=(const TestDebugEngine &) = delete;

    void setRules(const QByteArray &text) { m_rules = DebugRules::parse(text); }

private:
    DebugEngine m_engine;
    DebugRules m_rules;
};

// A core application whose event dispatch is the locker's own: an exception
// that escapes a handler is logged and the event loop goes on. (The GUI
// application would bring a platform plugin the tests do not need.)
class CatchingTestApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QCoreApplication::notify(receiver, event);
        } catch (const std::exception &exception) {
            EscapedException::log(exception);
            return false;
        }
    }
};

#define BK_CATCHING_TEST_MAIN(TestObject)                                                                   \
    int main(int argc, char **argv)                                                                         \
    {                                                                                                       \
        CatchingTestApplication app(argc, argv);                                                            \
        TestObject test;                                                                                    \
        QTEST_SET_MAIN_SOURCE_PATH                                                                          \
        return QTest::qExec(&test, argc, argv);                                                             \
    }
