#pragma once

#include <QString>

class QObject;

// Exports every public slot and signal of `object` at `path` on the system
// bus once `delayMs` have passed; nothing happens if the object is gone by
// then. A missing system bus or a refused path is logged and the program
// runs on without the object.
void registerOnSystemBusLater(QObject *object, const QString &path, int delayMs);
