#include "app/commonapplication.h"

// Apart from the composition root, so that others who log cards need not
// link it.
QString CommonApplication::maskedCardNumber(qlonglong cardNumber)
{
    return QStringLiteral("****") + QString::number(cardNumber).right(4);
}
