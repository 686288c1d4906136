/*
 * Logs why a restart is wanted, then leaves the event loop with kExitStatus.
 */
#include "app/restart.h"

#include <QCoreApplication>
#include <QDebug>

namespace Restart {

void request(const char *why)
{
    qCritical().noquote() << why;
    QCoreApplication::exit(kExitStatus);
}

} // namespace Restart
