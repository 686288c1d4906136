/*
 * Turns a stored exception into text: its what() as UTF-8, a fixed phrase for other exceptions,
 * empty for none.
 */
#include "cluster/servicecall.h"

#include <stdexcept>

namespace LockerServices {

QString errorText(const std::exception_ptr &error)
{
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

} // namespace LockerServices
