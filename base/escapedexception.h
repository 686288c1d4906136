#pragma once

#include <exception>

// An exception that escaped an event handler or a call from QML and was
// caught by a caller that carries on: the application's event dispatch, the
// QML entry points, and any test application that dispatches the same way.
namespace EscapedException {

// Logs the critical line "EXCEPTION Oops: <type> ( <what> )", the type being
// the demangled name of the exception's dynamic type.
void log(const std::exception &exception);

} // namespace EscapedException
