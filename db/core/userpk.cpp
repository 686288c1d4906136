/*
 * Converts a user key to and from a one-field JSON object, {"Id": n}. fromJson leaves Id at 0 when
 * the field is absent.
 */
#include "db/core/userpk.h"

#include "db/core/jsonaccessors.h"
#include "db/core/typetraits.h"

namespace DB {

QJsonObject UserPk::asJson() const
{
    return QJsonObject{{QStringLiteral("Id"), Id}};
}

UserPk UserPk::fromJson(const QJsonValue &value)
{
    const QJsonObject object = common::getObject(value);
    UserPk key;
    const auto it = object.constFind(QStringLiteral("Id"));
    if (it != object.constEnd())
        key.Id = TypeUtils::numericToInt(it.value());
    return key;
}

} // namespace DB
