#pragma once

#include <QString>

class QObject;

// Whether the system bus is connected. When it is not, the first caller in
// the application's life logs so, and every later one stays quiet: each bus
// object asks, and without a bus the same three lines would come once per
// object and device rebuild.
bool systemBusConnected();

// Exports every public slot and signal of `object` at `path` on the system
// bus now. A missing system bus or a refused path is logged and the program
// runs on without the object.
void registerOnSystemBus(QObject *object, const QString &path);

// The same once `delayMs` have passed; nothing happens if the object is gone
// by then.
void registerOnSystemBusLater(QObject *object, const QString &path, int delayMs);
