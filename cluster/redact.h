#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace RpcEngine {

// Debug lines print whole messages. Card numbers, card PINs and PIN hashes
// must never reach a log, so the lines print a copy in which "Number", "Pin"
// and "Value" of every "AccessCard" and "AccessPin" record, and of the params
// of the create_access_* methods, read "<redacted>".
QJsonValue redactSecrets(const QJsonValue &value, const QString &method = QString());

// The same for one message text (optionally followed by a channel letter):
// the text itself when it holds nothing to hide, otherwise the compact JSON
// of the redacted copy plus the letter. A text that is no JSON (broken, cut
// short or refused) is shown by its shape alone (shapeOf).
QByteArray redactSecretsInText(const QByteArray &text);

// In a text that does not parse no member name can be trusted and a secret
// may take any form: a card under an escaped key, in groups, in base64, one
// digit an element. What stands is the text's structure ({ } [ ] : , and
// blanks), the literals true, false and null, and strings that are one of
// the protocol's own names (id, jsonrpc, method, params, result, error,
// code, message); every other byte reads "*", so the text keeps its size.
QByteArray shapeOf(const QByteArray &text);

// A peer's value where a number was due, as a line may show it: its type and
// the size of its JSON text ("a string of 18 bytes"), nothing of what it says.
QByteArray typeAndSize(const QJsonValue &value);

// A text from the manager node as a log line shows it: at most its first
// `characters` characters, redacted as above, with "..." when it was cut (a
// cut text is shown by its shape). A peer's message may be megabytes long; a
// log line must not be.
constexpr int kLogExcerpt = 200;
QByteArray excerptForLog(const QByteArray &text, int characters = kLogExcerpt);

// A text that neither half of the link reads (a line on no known channel),
// as a log line shows it: by its shape alone (shapeOf), whether it parses or
// not, at most its first `characters` characters, with "..." when it was
// cut. Nothing tells what such a text holds: a card or a PIN under any name.
QByteArray shapeForLog(const QByteArray &text, int characters = kLogExcerpt);

} // namespace RpcEngine
