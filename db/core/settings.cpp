/*
 * Implements the key/value operations once for any table descriptor. Each descriptor supplies the
 * statement names used in logs and errors, plus four statement texts. Every operation builds a
 * SqlQuery from them, binds :Key (and :Value) and runs it. readValue and writeValue hold the steps
 * shared by the two getValue and two setValue overloads. The explicit instantiations at the end
 * compile the members for both descriptors.
 */
#include "db/core/settings.h"

#include "db/core/sqlquery.h"

#include <stdexcept>

namespace DB {
namespace Internal {

struct SettingsTable
{
    static constexpr const char *model = "Settings";
    static constexpr const char *isSetName = "DB::Settings::isSet";
    static constexpr const char *getValueDefaultName = "DB::Settings::getValue(key, default)";
    static constexpr const char *setValueName = "DB::Settings::setValue";
    static constexpr const char *resetValueName = "DB::Settings::resetValue";
    // Selects a constant, so only whether a row exists matters.
    static constexpr const char *isSetText = "SELECT 1 FROM Settings WHERE `Key` = :Key";
    static constexpr const char *getValueText = "SELECT Value FROM Settings WHERE `Key` = :Key";
    // Values go in column order, key then value. With INSERT OR REPLACE, a row that conflicts on a
    // unique constraint is deleted before the insert.
    static constexpr const char *setValueText = "INSERT OR REPLACE INTO Settings VALUES (:Key, :Value)";
    static constexpr const char *resetValueText = "DELETE FROM Settings WHERE `Key` = :Key";
};

struct DatabaseManagerSettingsTable
{
    static constexpr const char *model = "DatabaseManagerSettings";
    static constexpr const char *isSetName = "DB::DatabaseManagerSettings::isSet";
    static constexpr const char *getValueDefaultName = "DB::DatabaseManagerSettings::getValue(key, default)";
    static constexpr const char *setValueName = "DB::DatabaseManagerSettings::setValue";
    static constexpr const char *resetValueName = "DB::DatabaseManagerSettings::resetValue";
    static constexpr const char *isSetText = "SELECT 1 FROM DatabaseManagerSettings WHERE `Key` = :Key";
    static constexpr const char *getValueText = "SELECT Value FROM DatabaseManagerSettings WHERE `Key` = :Key";
    static constexpr const char *setValueText = "INSERT OR REPLACE INTO DatabaseManagerSettings VALUES (:Key, :Value)";
    static constexpr const char *resetValueText = "DELETE FROM DatabaseManagerSettings WHERE `Key` = :Key";
};

namespace {

template <typename Table>
bool readValue(const char *statementName, const QString &key, QString &value)
{
    SqlQuery query(statementName);
    query.prepare(QString::fromLatin1(Table::getValueText)).bindValue(QStringLiteral(":Key"), key).exec();
    // False only when no row matched. A stored NULL still returns true with a null QString, so a
    // caller can tell a missing key from a NULL value.
    if (!query.hasRecords())
        return false;
    value = query.isNull(0) ? QString() : query.value(0).toString();
    return true;
}

template <typename Table>
void writeValue(const QString &key, const QString &value, bool sensitive)
{
    SqlQuery query(Table::setValueName);
    query.prepare(QString::fromLatin1(Table::setValueText)).bindValue(QStringLiteral(":Key"), key);
    // The mark must exist before exec, which renders the logged statement from these marks.
    if (sensitive)
        query.markSensitive(QStringLiteral(":Value"));
    query.bindValue(QStringLiteral(":Value"), value).exec();
}

} // namespace

template <typename Table>
bool KeyValueStore<Table>::isSet(QString key)
{
    SqlQuery query(Table::isSetName);
    query.prepare(QString::fromLatin1(Table::isSetText)).bindValue(QStringLiteral(":Key"), key).exec();
    return query.hasRecords();
}

template <typename Table>
QString KeyValueStore<Table>::getValue(QString key)
{
    // The statement carries isSet's name.
    QString value;
    if (!readValue<Table>(Table::isSetName, key, value))
        throw std::runtime_error(std::string("Key '") + key.toUtf8().toStdString() + "' from KeyValue Model '"
                                 + Table::model + "' not found");
    return value;
}

template <typename Table>
QString KeyValueStore<Table>::getValue(QString key, QString defaultValue)
{
    QString value;
    if (!readValue<Table>(Table::getValueDefaultName, key, value))
        return defaultValue;
    return value;
}

template <typename Table>
void KeyValueStore<Table>::setValue(QString key, QString value)
{
    writeValue<Table>(key, value, false);
}

template <typename Table>
void KeyValueStore<Table>::setValue(QString key, QString value, SensitiveTag)
{
    writeValue<Table>(key, value, true);
}

template <typename Table>
void KeyValueStore<Table>::resetValue(QString key)
{
    SqlQuery query(Table::resetValueName);
    // Deleting a key that is not present raises no error.
    query.prepare(QString::fromLatin1(Table::resetValueText)).bindValue(QStringLiteral(":Key"), key).exec();
}

// Needed because the member templates are defined in this file; without these instantiations,
// calls through Settings and DatabaseManagerSettings would not link.
template class KeyValueStore<SettingsTable>;
template class KeyValueStore<DatabaseManagerSettingsTable>;

} // namespace Internal
} // namespace DB
