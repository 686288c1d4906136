/*
 * Converts a usage-rule key to and from the JSON object {"Id": n}.
 */
#include "db/models/dynamicusagerulepk.h"

#include "db/core/jsonaccessors.h"
#include "db/core/typetraits.h"

namespace DB {

QJsonObject DynamicUsageRulePk::asJson() const
{
    return QJsonObject{{QStringLiteral("Id"), Id}};
}

DynamicUsageRulePk DynamicUsageRulePk::fromJson(const QJsonValue &value)
{
    const QJsonObject object = common::getObject(value);
    DynamicUsageRulePk key;
    // A missing "Id" is not an error: the key keeps Id 0 and compares equal to any key whose Id
    // really is 0.
    const auto it = object.constFind(QStringLiteral("Id"));
    if (it != object.constEnd())
        key.Id = TypeUtils::numericToInt(it.value());
    return key;
}

} // namespace DB
