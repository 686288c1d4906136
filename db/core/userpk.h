#pragma once

#include <QJsonObject>
#include <QJsonValue>

namespace DB {

// The key of a user. Users live on the manager node; this database has no
// table of them.
struct UserPk
{
    int Id = 0;

    // {"Id": n}
    QJsonObject asJson() const;
    // A JSON object; its "Id", when present, must be a number within int and
    // is truncated toward zero. Without "Id" the key keeps its default.
    static UserPk fromJson(const QJsonValue &value);

    friend bool operator==(const UserPk &a, const UserPk &b) { return a.Id == b.Id; }
    friend bool operator!=(const UserPk &a, const UserPk &b) { return a.Id != b.Id; }
    friend bool operator<(const UserPk &a, const UserPk &b) { return a.Id < b.Id; }
};

} // namespace DB
