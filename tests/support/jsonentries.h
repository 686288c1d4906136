#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

// The entries of Qt's reader in a value, as the RPC guard counts them: the
// value, each key, and five more for a container.
inline quint64 readerEntries(const QJsonValue &value)
{
    quint64 count = 1;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        count += 5;
        for (auto it = object.begin(); it != object.end(); ++it)
            count += 1 + readerEntries(it.value());
    } else if (value.isArray()) {
        count += 5;
        for (const QJsonValue &element : value.toArray())
            count += readerEntries(element);
    }
    return count;
}
