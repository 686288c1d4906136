#pragma once

#include <QJsonObject>
#include <QJsonValue>

namespace DB {

// The key of a usage rule of the manager node, under which dynamic door
// assignments are granted. This database has no table of them.
struct DynamicUsageRulePk
{
    int Id = 0;

    // {"Id": n}
    QJsonObject asJson() const;
    // A JSON object; its "Id", when present, must be a number within int and
    // is truncated toward zero. Without "Id" the key keeps its default.
    static DynamicUsageRulePk fromJson(const QJsonValue &value);

    friend bool operator==(const DynamicUsageRulePk &a, const DynamicUsageRulePk &b) { return a.Id == b.Id; }
    friend bool operator!=(const DynamicUsageRulePk &a, const DynamicUsageRulePk &b) { return a.Id != b.Id; }
    friend bool operator<(const DynamicUsageRulePk &a, const DynamicUsageRulePk &b) { return a.Id < b.Id; }
};

} // namespace DB
