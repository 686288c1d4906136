/*
 * Logs an escaped exception as one critical line, naming its dynamic type (demangled when
 * possible) and its what() text.
 */
#include "base/escapedexception.h"

#include <QByteArray>
#include <QDebug>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

QByteArray typeName(const std::exception &exception)
{
    const char *name = typeid(exception).name();
    if (*name == '*')
        ++name;
    int status = 0;
    // The demangler allocates with malloc, so std::free releases the buffer; failure leaves it
    // null with a nonzero status.
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                      std::free);
    // On failure, the mangled name is logged as is.
    return status == 0 && demangled ? QByteArray(demangled.get()) : QByteArray(name);
}

} // namespace

void EscapedException::log(const std::exception &exception)
{
    qCritical() << "EXCEPTION Oops:" << typeName(exception).constData() << "(" << exception.what() << ")";
}
