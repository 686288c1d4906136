#pragma once

#include "base/escapedexception.h"

#include <exception>
#include <utility>

// Calls from QML (slots, invokables, property reads) must never let an
// exception unwind into the QML engine: its frames cannot pass one on. Every
// such entry point runs its body through guardedQmlCall, which logs an escaping
// std::exception the way the application's event dispatch does
// ("EXCEPTION Oops: <type> ( <text> )") and hands back a safe value instead
// (guardedQmlRead) or runs a failure reaction (guardedQmlCall).

// Runs `body` and returns its result; on a std::exception logs it and
// returns `fallback`.
template <typename T, typename Body>
T guardedQmlRead(T fallback, Body &&body)
{
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception &exception) {
        EscapedException::log(exception);
        return fallback;
    }
}

// Runs `body`; on a std::exception logs it (and runs `onFailure`).
template <typename Body>
void guardedQmlCall(Body &&body)
{
    try {
        std::forward<Body>(body)();
    } catch (const std::exception &exception) {
        EscapedException::log(exception);
    }
}

template <typename Body, typename OnFailure>
void guardedQmlCall(Body &&body, OnFailure &&onFailure)
{
    try {
        std::forward<Body>(body)();
    } catch (const std::exception &exception) {
        EscapedException::log(exception);
        std::forward<OnFailure>(onFailure)();
    }
}
