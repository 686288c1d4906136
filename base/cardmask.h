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

// A field of a frame that a log line names (the version or type of a
// frame that is not a well-formed reply): as it is when it is at most three
// characters long, as a version or type is; "****" otherwise.
QByteArray shortField(const QByteArray &field);

} // namespace CardMask
