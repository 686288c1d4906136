/*
 * Masks card numbers and long frame fields for log lines.
 */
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
    // "1234567890" becomes "****7890"; "12" becomes "****12", since right() returns the whole of a
    // shorter string.
    return QString(kShown, QLatin1Char('*')) + cardNumber.right(kShown);
}

QByteArray shortField(const QByteArray &field)
{
    if (field.size() <= 3)
        return field;
    return QByteArray(kShown, '*');
}

} // namespace CardMask
