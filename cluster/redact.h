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
// the text itself when it holds nothing to hide or is no JSON at all,
// otherwise the compact JSON of the redacted copy plus the letter.
QByteArray redactSecretsInText(const QByteArray &text);

} // namespace RpcEngine
