// The event-loop promise and future: continuations run once, on a later pass
// of the loop, never inside the call that resolved or registered them.

#include "base/qtfuture.h"
#include "tests/support/timerorder.h"

#include <QtTest>

#include <future>
#include <memory>
#include <stdexcept>

namespace {

// What a continuation saw: how often it ran, the future's status and any exception message.
struct Seen
{
    int runs = 0;
    // -1 marks "never ran"; the statuses these tests expect are 0 pending, 1 value and 2
    // exception.
    int status = -1;
    QString error;
};

// The continuation holds the Seen by shared_ptr, so the record outlives the promise and future,
// and stateOutlivesPromiseAndFuture can still read it.
std::function<void(QtFuture<void>)> recorder(const std::shared_ptr<Seen> &seen)
{
    return [seen](QtFuture<void> future) {
        ++seen->runs;
        seen->status = future.status();
        // get rethrows the stored exception, which is the only way here to read its message.
        if (future.has_exception()) {
            try {
                future.get();
            } catch (const std::exception &e) {
                seen->error = e.what();
            }
        }
    };
}

// Returns the code of the std::future_error that call throws, or future_errc(0) when it throws
// nothing; other exceptions pass through to the test.
std::future_errc errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::future_error &e) {
        return std::future_errc(e.code().value());
    }
    return std::future_errc(0);
}

} // namespace

class TestHmiQtFuture : public QObject
{
    Q_OBJECT

private slots:
    void continuationRunsAfterSetValue();
    void continuationOnRejectedFuture();
    void secondResolutionThrows_data();
    void secondResolutionThrows();
    void noStateThrows();
    void makeExceptionChecksStateFirst();
    void eachContinuationRunsOnce();
    void stateOutlivesPromiseAndFuture();
    void metaTypeName();
};

void TestHmiQtFuture::continuationRunsAfterSetValue()
{
    QtPromise<void> promise;
    auto seen = std::make_shared<Seen>();
    QtFuture<void> future = promise.get_future();
    future.then(recorder(seen));
    // While pending, then posts nothing, so an event pass leaves the count at 0.
    QCOMPARE(future.status(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(seen->runs, 0); // pending: nothing posted

    // Resolution only schedules the continuation; it runs on a later pass, which QTRY_COMPARE
    // waits for.
    promise.set_value();
    QCOMPARE(seen->runs, 0); // not inside set_value
    QTRY_COMPARE(seen->runs, 1);
    QCOMPARE(seen->status, 1);
    // Further queued work must not run the continuation a second time.
    QVERIFY(TimerOrder::waitForQueued());
    QCOMPARE(seen->runs, 1);
}

void TestHmiQtFuture::continuationOnRejectedFuture()
{
    // Here the promise is rejected before the future is taken and the continuation registered, yet
    // it still runs later, not inside then.
    QtPromise<void> promise;
    promise.make_exception<std::runtime_error>("Timeout while ModbusLocker::activate_async");
    auto seen = std::make_shared<Seen>();
    QtFuture<void> future = promise.get_future();
    future.then(recorder(seen));
    QCOMPARE(seen->runs, 0); // not inside then
    QTRY_COMPARE(seen->runs, 1);
    QCOMPARE(seen->status, 2);
    QCOMPARE(seen->error, QString("Timeout while ModbusLocker::activate_async"));
    QVERIFY(TimerOrder::waitForQueued());
    QCOMPARE(seen->runs, 1);
}

void TestHmiQtFuture::secondResolutionThrows_data()
{
    QTest::addColumn<int>("first");  // 0 set_value, 1 set_exception, 2 make_exception
    QTest::addColumn<int>("second");
    // All nine pairs, including each kind of resolution repeated.
    for (int first = 0; first < 3; ++first)
        for (int second = 0; second < 3; ++second)
            QTest::addRow("%d then %d", first, second) << first << second;
}

void TestHmiQtFuture::secondResolutionThrows()
{
    QFETCH(int, first);
    QFETCH(int, second);
    auto resolve = [](QtPromise<void> &promise, int how) {
        if (how == 0)
            promise.set_value();
        else if (how == 1)
            promise.set_exception(std::make_exception_ptr(std::runtime_error("one")));
        else
            promise.make_exception<std::runtime_error>("two");
    };
    QtPromise<void> promise;
    QtFuture<void> future = promise.get_future();
    resolve(promise, first);
    const int status = future.status();
    // Any second resolution throws promise_already_satisfied and leaves the status as it was.
    QCOMPARE(errorOf([&] { resolve(promise, second); }), std::future_errc::promise_already_satisfied);
    QCOMPARE(future.status(), status); // unchanged
    // After set_exception the first message "one" is still the one stored, so the second call
    // replaced nothing.
    if (first == 1) {
        try {
            future.get();
            QFAIL("no exception stored");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString(e.what()), QString("one"));
        }
    }
}

void TestHmiQtFuture::noStateThrows()
{
    QtPromise<void> promise;
    // The moved-from promise has no state, so each of its calls throws no_state.
    QtPromise<void> taken = std::move(promise);
    QCOMPARE(errorOf([&] { promise.set_value(); }), std::future_errc::no_state);
    // A null exception pointer still reports no_state, so the state is checked before the pointer.
    QCOMPARE(errorOf([&] { promise.set_exception(nullptr); }), std::future_errc::no_state);
    QCOMPARE(errorOf([&] { promise.get_future(); }), std::future_errc::no_state);

    // A default future is invalid, and then on it throws no_state instead of storing the
    // continuation.
    QtFuture<void> empty;
    QVERIFY(!empty.valid());
    QCOMPARE(errorOf([&] { empty.then([](QtFuture<void>) {}); }), std::future_errc::no_state);
    QVERIFY(taken.get_future().valid());
}

void TestHmiQtFuture::makeExceptionChecksStateFirst()
{
    struct Counted : std::runtime_error
    {
        explicit Counted(int *built)
            : std::runtime_error("counted")
        {
            ++*built;
        }
    };
    int built = 0;
    QtPromise<void> promise;
    QtPromise<void> taken = std::move(promise);
    // The state is checked before the exception object is built: the constructor never ran, so
    // built stays 0.
    QCOMPARE(errorOf([&] { promise.make_exception<Counted>(&built); }), std::future_errc::no_state);
    QCOMPARE(built, 0);
    taken.set_value();
    QCOMPARE(errorOf([&] { taken.make_exception<Counted>(&built); }), std::future_errc::promise_already_satisfied);
}

void TestHmiQtFuture::eachContinuationRunsOnce()
{
    // Registered before and after the resolution, and from inside a
    // continuation: each runs exactly once, in registration order, never
    // inside the call that registered it.
    QtPromise<void> promise;
    QtFuture<void> future = promise.get_future();
    QList<int> order;
    future.then([&order](QtFuture<void>) { order << 1; });
    promise.set_value();
    future.then([&order](QtFuture<void>) { order << 2; });
    QVERIFY(order.isEmpty());
    QTRY_COMPARE(order, (QList<int>{1, 2}));

    // This continuation holds a copy of the future and registers 5 while it runs; 5 still comes
    // after 4, which was registered earlier.
    future.then([&order, future](QtFuture<void>) mutable {
        order << 3;
        future.then([&order](QtFuture<void>) { order << 5; });
    });
    future.then([&order](QtFuture<void>) { order << 4; });
    QCOMPARE(order, (QList<int>{1, 2}));
    QTRY_COMPARE(order, (QList<int>{1, 2, 3, 4, 5}));
    // More passes of the loop must not run anything again.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
    QCOMPARE(order, (QList<int>{1, 2, 3, 4, 5}));
}

void TestHmiQtFuture::stateOutlivesPromiseAndFuture()
{
    auto seen = std::make_shared<Seen>();
    {
        // Promise and future are destroyed before the loop runs, and the continuation is still
        // expected to run once with the stored exception.
        QtPromise<void> promise;
        promise.get_future().then(recorder(seen));
        promise.make_exception<std::runtime_error>("Device not longer exists");
    }
    QTRY_COMPARE(seen->runs, 1);
    QCOMPARE(seen->status, 2);
    QCOMPARE(seen->error, QString("Device not longer exists"));
}

void TestHmiQtFuture::metaTypeName()
{
    // The registered meta-type name must read exactly "QtFuture<void>".
    QCOMPARE(QByteArray(QMetaType::typeName(qMetaTypeId<QtFuture<void>>())), QByteArray("QtFuture<void>"));
}

QTEST_GUILESS_MAIN(TestHmiQtFuture)
#include "tst_qtfuture.moc"
