#pragma once

#include "db/core/types.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Strict JSON accessors: each checks the JSON type and throws
// std::invalid_argument naming what could not be read. No accessor converts
// between types. An entry or position that does not exist fails first.

QJsonValue getValue(const QJsonObject &object, const QString &key);
QJsonValue getValue(const QJsonArray &array, int index);

bool getBool(const QJsonValue &value);
bool getBool(const QJsonObject &object, const QString &key);
bool getBool(const QJsonArray &array, int index);

// Only whole numbers within the range of int are accepted.
int getInt(const QJsonValue &value);
int getInt(const QJsonObject &object, const QString &key);
int getInt(const QJsonArray &array, int index);

double getDouble(const QJsonValue &value);
double getDouble(const QJsonObject &object, const QString &key);
double getDouble(const QJsonArray &array, int index);

QString getString(const QJsonValue &value);
QString getString(const QJsonObject &object, const QString &key);
QString getString(const QJsonArray &array, int index);

QJsonObject getObject(const QJsonValue &value);
QJsonObject getObject(const QJsonObject &object, const QString &key);
QJsonObject getObject(const QJsonArray &array, int index);

QJsonArray getArray(const QJsonValue &value);
QJsonArray getArray(const QJsonObject &object, const QString &key);
QJsonArray getArray(const QJsonArray &array, int index);

namespace DB {
namespace common {

using ::getArray;
using ::getBool;
using ::getDouble;
using ::getInt;
using ::getObject;
using ::getString;
using ::getValue;

// JSON null gives the empty result; anything else must be of the accepted type.
DB::optional<bool> getBoolOrNull(const QJsonValue &value);
DB::optional<bool> getBoolOrNull(const QJsonObject &object, const QString &key);
DB::optional<bool> getBoolOrNull(const QJsonArray &array, int index);

DB::optional<int> getIntOrNull(const QJsonValue &value);
DB::optional<int> getIntOrNull(const QJsonObject &object, const QString &key);
DB::optional<int> getIntOrNull(const QJsonArray &array, int index);

DB::optional<double> getDoubleOrNull(const QJsonValue &value);
DB::optional<double> getDoubleOrNull(const QJsonObject &object, const QString &key);
DB::optional<double> getDoubleOrNull(const QJsonArray &array, int index);

// A null QString for JSON null.
QString getStringOrNull(const QJsonValue &value);
QString getStringOrNull(const QJsonObject &object, const QString &key);
QString getStringOrNull(const QJsonArray &array, int index);

} // namespace common
} // namespace DB
