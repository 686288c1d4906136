#pragma once

// Test programs whose event handlers may let exceptions escape on purpose:
// they run under the locker's own application class, whose event dispatch
// logs such an exception ("EXCEPTION Oops: ...") and carries on, and with a
// debug engine whose rules the test sets.

#include "app/debugengine.h"
#include "app/debugrules.h"
#include "app/lockerguiapplication.h"

#include <QByteArray>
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

#define BK_CATCHING_TEST_MAIN(TestObject)                                                                   \
    int main(int argc, char **argv)                                                                         \
    {                                                                                                       \
        LockerGuiApplication::App app(argc, argv);                                                         \
        TestObject test;                                                                                    \
        QTEST_SET_MAIN_SOURCE_PATH                                                                          \
        return QTest::qExec(&test, argc, argv);                                                             \
    }
