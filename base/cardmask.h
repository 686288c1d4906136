#pragma once

#include <QByteArray>
#include <QString>

// Card numbers are credentials: a log shows only their last four characters,
// whichever layer writes the line.
namespace CardMask {

// A card number as the log lines about cards give it: "****" and its last
// four digits.
QString number(qlonglong cardNumber);
// The same for a card number held as text.
QString number(const QString &cardNumber);

// A field of a frame: all but its last four characters replaced by "*", so
// that it keeps its length.
QByteArray field(const QByteArray &field);

} // namespace CardMask
