#include "base/cardmask.h"

namespace CardMask {

namespace {
const int kShown = 4;
}

QString number(qlonglong cardNumber)
{
    return number(QString::number(cardNumber));
}

QString number(const QString &cardNumber)
{
    return QString(kShown, QLatin1Char('*')) + cardNumber.right(kShown);
}

QByteArray field(const QByteArray &field)
{
    if (field.size() <= kShown)
        return field;
    return QByteArray(field.size() - kShown, '*') + field.right(kShown);
}

} // namespace CardMask
