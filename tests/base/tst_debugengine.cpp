/*
 * Checks the debug engine: a single instance that instance() refuses before one exists and that a
 * second construction cannot replace. An optional evaluation function decides, per category and
 * given the current label stack, which bits are on. Labels are scoped guards that push and pop
 * even without an engine, and DEBUG_ENGINE_LOG sets the context's category and bits around its
 * body, then clears them.
 */
#include "base/debugengine.h"

#include <QtTest>

#include <cstring>

class TestDebugEngine : public QObject
{
    Q_OBJECT

private slots:
    void noEngineMeansOff();
    void secondEngineRefused();
    void withoutFunctionEverythingIsOff();
    void functionSeesCategoryAndLabels();
    void labelsNestAndMoveOnce();
    void logContextSetAndCleared();
    void delLabelDisarmsScope();
};

void TestDebugEngine::noEngineMeansOff()
{
    // With no engine built, lookups report off, while instance() throws.
    QVERIFY(!DebugEngine::is_debug_enabled_for("log").enabled());
    QVERIFY_EXCEPTION_THROWN(DebugEngine::instance(), std::logic_error);
    try {
        DebugEngine::instance();
    } catch (const std::logic_error &e) {
        QCOMPARE(QString(e.what()), QString("Using uncontructed DebugEngine instance"));
    }
}

void TestDebugEngine::secondEngineRefused()
{
    // The engine registers itself on construction, and the refused second engine must leave it in
    // place.
    DebugEngine engine;
    QCOMPARE(DebugEngine::instance(), &engine);
    try {
        DebugEngine second;
        QFAIL("second engine accepted");
    } catch (const std::logic_error &e) {
        QCOMPARE(QString(e.what()), QString("Reconstructing singleton DebugEngine"));
    }
    QCOMPARE(DebugEngine::instance(), &engine);
}

void TestDebugEngine::withoutFunctionEverythingIsOff()
{
    DebugEngine engine;
    const auto info = DebugEngine::is_debug_enabled_for("log");
    QVERIFY(!info.enabled());
    QVERIFY(info.category == nullptr);
}

void TestDebugEngine::functionSeesCategoryAndLabels()
{
    DebugEngine engine;
    QStringList seen;
    // The function receives the context with its label stack, outermost first, and returns the
    // bits; here only the category on gets bit 0.
    DebugEngine::set_enable_eval_function([&](DebugEngine::Context &ctx, const char *category) {
        QStringList labels;
        for (const char *l : ctx.labels)
            labels << QString::fromLatin1(l);
        seen << QString::fromLatin1(category) + "@" + labels.join('/');
        return DebugEngine::Bits(std::strcmp(category, "on") == 0 ? 1 : 0);
    });
    {
        auto outer = DebugEngine::add_label("Outer");
        auto inner = DebugEngine::add_label("Inner");
        const auto info = DebugEngine::is_debug_enabled_for("on");
        QVERIFY(info.enabled());
        QCOMPARE(QString(info.category), QString("on"));
        QVERIFY(!DebugEngine::is_debug_enabled_for("off").enabled());
    }
    // The function ran once per query, and the labels were popped when their guards left scope.
    QCOMPARE(seen, (QStringList{"on@Outer/Inner", "off@Outer/Inner"}));
    QVERIFY(DebugEngine::get_context_data()->labels.empty());
}

void TestDebugEngine::labelsNestAndMoveOnce()
{
    // No engine is built here, yet labels still push and pop.
    auto &labels = DebugEngine::get_context_data()->labels;
    {
        auto outer = DebugEngine::add_label("A");
        {
            auto inner = DebugEngine::add_label("B");
            DebugEngine::Label moved(std::move(inner));
            QCOMPARE(labels.size(), size_t(2));
        }
        // The moved-from scope must not pop a second time.
        QCOMPARE(labels.size(), size_t(1));
        QCOMPARE(QString(labels.back()), QString("A"));
    }
    QVERIFY(labels.empty());
}

void TestDebugEngine::logContextSetAndCleared()
{
    DebugEngine engine;
    DebugEngine::set_enable_eval_function(
        [](DebugEngine::Context &, const char *) { return DebugEngine::Bits(1); });
    auto *ctx = DebugEngine::get_context_data();
    int lines = 0;
    DEBUG_ENGINE_LOG("DB::Transaction", {
        ++lines;
        QCOMPARE(QString(ctx->category), QString("DB::Transaction"));
        QVERIFY(ctx->bits.test(0));
    });
    QCOMPARE(lines, 1);
    // After the body has run, the macro clears the category and bits.
    QVERIFY(ctx->category == nullptr);
    QVERIFY(ctx->bits.none());
}

void TestDebugEngine::delLabelDisarmsScope()
{
    auto &labels = DebugEngine::get_context_data()->labels;
    {
        auto outer = DebugEngine::add_label("A");
        {
            auto inner = DebugEngine::add_label("B");
            // del_label pops B at once and disarms its guard, so leaving the scope pops nothing
            // more and A stays.
            DebugEngine::del_label(&inner);
            QCOMPARE(labels.size(), size_t(1));
        }
        QCOMPARE(labels.size(), size_t(1));
    }
    QVERIFY(labels.empty());
}

QTEST_GUILESS_MAIN(TestDebugEngine)
#include "tst_debugengine.moc"
