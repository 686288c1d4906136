#pragma once

// Small helpers of the table tests.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

#include <exception>

namespace tables {

// The message of what `f` throws, or an empty text.
template <typename F>
QString errorOf(F &&f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// A JSON value as compact text (wrapped in an array, so that any value prints).
inline QString json(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// The three flags of a commit record as "c", "u" and "r".
inline QString flags(bool created, bool updated, bool removed)
{
    return QString("%1%2%3").arg(created ? "c" : "").arg(updated ? "u" : "").arg(removed ? "r" : "");
}

} // namespace tables
