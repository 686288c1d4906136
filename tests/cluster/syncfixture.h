/*
 * Builds JSON records for doors, locks and assignments, creates a fixed sample set through the
 * sync journal's rpc_create_entity, and reads the default database connection back as text so that
 * tests can compare states. makeSampleRows relies on the record helpers above it. rows and dump
 * query QSqlDatabase::database(), so that connection must be open first. json and parse turn a
 * single value into compact text and back by wrapping it in a one-element array, since a
 * QJsonDocument holds only an object or an array.
 */
#pragma once

// Sample rows of the tables the manager node writes, made through the
// creation path, and readers of the database for the downstream tests.

#include "cluster/syncjournal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

namespace SyncFixture {

inline QJsonObject door(int id, const QString &number)
{
    return {{"Id", id}, {"Number", number}, {"Type", "Internal"}, {"Temperature", "Ambient"}, {"Size", "Small"}};
}

inline QJsonObject lock(int id, int doorId)
{
    // The address is built from the lock id, so each lock gets its own address.
    return {{"Id", id}, {"DoorId", doorId}, {"PhysicalAddress", QString("/i2c/lockeraux:%1/0").arg(id)}};
}

inline QJsonObject assignment(int id, int doorId, const QJsonObject &extra = {})
{
    QJsonObject record{{"Id", id},
                       {"DoorId", doorId},
                       {"UserId", 3},
                       {"CreatedAt", "2026-12-01 08:00:00"},
                       {"UpdatedAt", "2026-12-10 08:00:00"},
                       {"IsDeleted", false},
                       {"DeletedAt", QJsonValue::Null},
                       {"Expired", false},
                       {"ExpiredReason", QJsonValue::Null},
                       {"ExpiredAt", QJsonValue::Null},
                       {"AllowTerminateByUser", true},
                       {"AllowRemovalByUserAfterExpiration", false},
                       {"ExpiresAt", QJsonValue::Null},
                       {"ExpiresAtReason", QJsonValue::Null}};
    // insert replaces an existing key, so extra overrides the defaults: {"Expired": true} gives a
    // record with Expired true.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

inline QJsonObject dynamicAssignment(int id, int doorId, const QJsonObject &extra = {})
{
    QJsonObject record = assignment(id, doorId, extra);
    // RuleId 4 is only a default: dynamicAssignment(20, 1, {{"RuleId", 9}}) keeps 9.
    if (!record.contains("RuleId"))
        record.insert("RuleId", 4);
    return record;
}

const char kCardNumber[] = "0004477321";
const char kPinHash[] = "$2b$06$abcdefghijklmnopqrstuuQ3C0c5sUR2F1HYw2xV7YyO8o6Pp7bZ2";

// Doors 1, 2 and 3 with locks 1, 2 (door 1), 3 (door 2) and 4 (door 3), card 10, PIN 11,
// profile 5 with user 7, dynamic assignment 20 on door 1, permanent 21 on
// door 2.
inline void makeSampleRows()
{
    using DatabaseSynchronization::SyncJournal::rpc_create_entity;
    // Doors are created before the locks and assignments that name them by DoorId.
    rpc_create_entity("Door", door(1, "1"));
    rpc_create_entity("Door", door(2, "2"));
    rpc_create_entity("Door", door(3, "3"));
    rpc_create_entity("DoorLock", lock(1, 1));
    rpc_create_entity("DoorLock", lock(2, 1));
    rpc_create_entity("DoorLock", lock(3, 2));
    rpc_create_entity("DoorLock", lock(4, 3));
    rpc_create_entity("AccessCard", QJsonObject{{"Id", 10}, {"UserId", 3}, {"Number", kCardNumber}, {"Pin", "4711"}});
    rpc_create_entity("AccessPin", QJsonObject{{"Id", 11}, {"UserId", 3}, {"Value", kPinHash}});
    rpc_create_entity("MaintenanceProfile", QJsonObject{{"Id", 5}});
    rpc_create_entity("MaintenanceProfileUser", QJsonObject{{"ProfileId", 5}, {"UserId", 7}});
    rpc_create_entity("DynamicDoorAssignment", dynamicAssignment(20, 1));
    rpc_create_entity("PermanentDoorAssignment", assignment(21, 2));
}

// The rows of one query, one line per row, columns joined by "|" (NULL as
// "<null>").
inline QString rows(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database());
    // A failed query gives a marker holding the SQL rather than empty text, so it never compares
    // equal to an empty table.
    if (!query.exec(sql))
        return "<error: " + sql + ">";
    QStringList lines;
    while (query.next()) {
        QStringList columns;
        for (int i = 0; i < query.record().count(); ++i)
            columns << (query.value(i).isNull() ? QString("<null>") : query.value(i).toString());
        lines << columns.join('|');
    }
    return lines.join('\n');
}

// Every table and counter, for "nothing changed".
inline QString dump()
{
    QSqlQuery tables(QSqlDatabase::database());
    // Table names are sorted and each table's rows are read in rowid order, so two dumps of equal
    // contents give equal text.
    tables.exec("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    QStringList names;
    while (tables.next())
        names << tables.value(0).toString();
    QString text;
    for (const QString &name : names)
        text += "== " + name + "\n" + rows(QString("SELECT * FROM `%1` ORDER BY rowid").arg(name)) + "\n";
    return text;
}

inline QString json(const QJsonValue &value)
{
    // "a" is written as ["a"], and dropping the first and last characters leaves "a" with its
    // quotes.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

inline QJsonValue parse(const QString &text)
{
    // parse("3") reads [3] and gives 3. Text that does not parse gives an empty array, and at(0)
    // then yields Undefined.
    return QJsonDocument::fromJson(("[" + text + "]").toUtf8()).array().at(0);
}

} // namespace SyncFixture
