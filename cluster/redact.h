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
// of the redacted copy plus the letter. In a text that is no JSON (broken or
// cut short) no key can be trusted: every run of five or more digits or hex
// digits (a \u escape of one counts as one) and the body of every PIN hash
// read "*" character for character, and the values of those members are
// replaced where they appear besides.
QByteArray redactSecretsInText(const QByteArray &text);

// A text from the manager node as a log line shows it: at most its first
// `characters` characters, redacted as above, with "..." when it was cut. A
// peer's message may be megabytes long; a log line must not be.
constexpr int kLogExcerpt = 200;
QByteArray excerptForLog(const QByteArray &text, int characters = kLogExcerpt);

} // namespace RpcEngine
