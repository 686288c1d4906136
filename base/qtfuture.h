#pragma once

#include <QMetaType>
#include <QTimer>

#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <stdexcept>
#include <utility>

// A one-shot promise and future pair driven by the Qt event loop instead of
// threads. Continuations always run from a zero-delay timer, never inside the
// call that resolved the promise or registered them. Only the instances for
// void exist.

template <typename T>
class QtFutureSharedState;
template <typename T>
class QtFuture;
template <typename T>
class QtPromise;

template <>
class QtFutureSharedState<void> : public std::enable_shared_from_this<QtFutureSharedState<void>>
{
public:
    enum Status : int { Pending = 0, Fulfilled = 1, Rejected = 2 };

    using Continuation = std::function<void(QtFuture<void>)>;

    // Once the state is resolved, posts the continuations waiting in the
    // list, in registration order, and takes them off it: each is posted
    // exactly once, however often check runs.
    inline void check();

    std::list<Continuation> continuations;
    int status = Pending;
    std::exception_ptr exception;
};

template <>
class QtFuture<void>
{
public:
    QtFuture() = default;
    explicit QtFuture(std::shared_ptr<QtFutureSharedState<void>> state)
        : m_state(std::move(state))
    {
    }

    // Registers a continuation; it runs on a later pass of the event loop
    // once the promise is resolved.
    void then(std::function<void(QtFuture<void>)> continuation)
    {
        if (!m_state)
            throw std::future_error(std::future_errc::no_state);
        m_state->continuations.push_back(std::move(continuation));
        m_state->check();
    }

    bool valid() const { return bool(m_state); }

    // 0 pending, 1 fulfilled, 2 rejected.
    int status() const
    {
        if (!m_state)
            throw std::future_error(std::future_errc::no_state);
        return m_state->status;
    }

    bool is_ready() const { return status() != QtFutureSharedState<void>::Pending; }
    bool has_exception() const { return status() == QtFutureSharedState<void>::Rejected; }

    std::exception_ptr exception() const
    {
        if (!m_state)
            throw std::future_error(std::future_errc::no_state);
        return m_state->exception;
    }

    // Returns when fulfilled, rethrows the stored exception when rejected.
    // There is nothing to wait for on one thread: a pending future throws
    // std::logic_error.
    void get() const
    {
        switch (status()) {
        case QtFutureSharedState<void>::Fulfilled:
            return;
        case QtFutureSharedState<void>::Rejected:
            std::rethrow_exception(m_state->exception);
        default:
            throw std::logic_error("QtFuture<void>::get on a pending future");
        }
    }

private:
    std::shared_ptr<QtFutureSharedState<void>> m_state;
};

template <>
class QtPromise<void>
{
public:
    QtPromise()
        : m_state(std::make_shared<QtFutureSharedState<void>>())
    {
    }

    QtFuture<void> get_future() const
    {
        if (!m_state)
            throw std::future_error(std::future_errc::no_state);
        return QtFuture<void>(m_state);
    }

    void set_value()
    {
        checkPending();
        m_state->status = QtFutureSharedState<void>::Fulfilled;
        m_state->check();
    }

    void set_exception(std::exception_ptr e)
    {
        checkPending();
        m_state->exception = std::move(e);
        m_state->status = QtFutureSharedState<void>::Rejected;
        m_state->check();
    }

    // Rejects with a new E built from the arguments. A promise without state
    // throws before anything is built.
    template <typename E, typename... Args>
    void make_exception(Args &&...args)
    {
        if (!m_state)
            throw std::future_error(std::future_errc::no_state);
        set_exception(std::make_exception_ptr(E(std::forward<Args>(args)...)));
    }

private:
    void checkPending() const
    {
        if (!m_state)
            throw std::future_error(std::future_errc::no_state);
        if (m_state->status != QtFutureSharedState<void>::Pending)
            throw std::future_error(std::future_errc::promise_already_satisfied);
    }

    std::shared_ptr<QtFutureSharedState<void>> m_state;
};

inline void QtFutureSharedState<void>::check()
{
    if (status == Pending)
        return;
    std::list<Continuation> ready;
    ready.swap(continuations);
    for (Continuation &continuation : ready) {
        // Each task keeps the state alive until it has run.
        QTimer::singleShot(0, Qt::PreciseTimer,
                           [continuation = std::move(continuation), state = shared_from_this()]() mutable {
                               Continuation run = std::move(continuation);
                               run(QtFuture<void>(std::move(state)));
                           });
    }
}

Q_DECLARE_METATYPE(QtFuture<void>)
