#pragma once

#include "db/core/types.h"

#include <QString>

namespace DB {

namespace Internal {

// One text key/value table: statement names and texts differ only in the
// table. Values are always text; the reader converts them. No operation opens
// a transaction level of its own.
template <typename Table>
class KeyValueStore
{
public:
    static bool isSet(QString key);
    // A missing key throws std::runtime_error.
    static QString getValue(QString key);
    static QString getValue(QString key, QString defaultValue);
    static void setValue(QString key, QString value);
    // For a secret: the statement log shows '***' instead of the value.
    static void setValue(QString key, QString value, SensitiveTag);
    static void resetValue(QString key);
};

struct SettingsTable;
struct DatabaseManagerSettingsTable;

} // namespace Internal

// The locker's settings, on the table `Settings`.
class Settings : public Internal::KeyValueStore<Internal::SettingsTable>
{
};

// The database manager's own keys, on the table `DatabaseManagerSettings`.
class DatabaseManagerSettings : public Internal::KeyValueStore<Internal::DatabaseManagerSettingsTable>
{
};

} // namespace DB
