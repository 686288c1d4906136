// Hand-written members of the test table GadgetNote.
#include "tests/db/models/gadget.h"

namespace DB {

QString GadgetNote::describe() const
{
    return QStringLiteral("note %1 of gadget %2").arg(m_Id).arg(m_GadgetId);
}

// The generated record plus the kind of row, which the table's users expect.
QJsonObject GadgetNote::getPropertiesAsJson() const
{
    return QJsonObject{{QStringLiteral("Id"), getIdAsJson()},
                       {QStringLiteral("GadgetId"), getGadgetIdAsJson()},
                       {QStringLiteral("Kind"), QStringLiteral("note")}};
}

} // namespace DB
