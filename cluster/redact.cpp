#include "cluster/redact.h"

#include "cluster/rpcmessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace RpcEngine {

namespace {

const QString kRedacted = QStringLiteral("<redacted>");

bool isSecretTable(const QString &key)
{
    return key == QLatin1String("AccessCard") || key == QLatin1String("AccessPin");
}

bool isSecretMethod(const QString &method)
{
    return method.contains(QLatin1String("create_access_card"))
           || method.contains(QLatin1String("create_access_pin"));
}

QJsonValue walk(const QJsonValue &value, bool *changed);

// A record of a credential table: its secret members are replaced, the rest
// is walked like any other value.
QJsonValue redactRecord(const QJsonValue &value, bool *changed)
{
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &element : value.toArray())
            out.append(redactRecord(element, changed));
        return out;
    }
    if (!value.isObject())
        return walk(value, changed);
    QJsonObject record = value.toObject();
    for (auto it = record.begin(); it != record.end(); ++it) {
        const QString key = it.key();
        if (key == QLatin1String("Number") || key == QLatin1String("Pin") || key == QLatin1String("Value")) {
            if (!it.value().isNull()) {
                it.value() = kRedacted;
                *changed = true;
            }
        } else {
            it.value() = walk(it.value(), changed);
        }
    }
    return record;
}

QJsonValue walk(const QJsonValue &value, bool *changed)
{
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &element : value.toArray())
            out.append(walk(element, changed));
        return out;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (isSecretTable(it.key()))
            it.value() = redactRecord(it.value(), changed);
        else
            it.value() = walk(it.value(), changed);
    }
    return object;
}

// The secret members of a text that does not parse, a string value possibly
// cut short at the end of the text.
QByteArray maskSecretMembers(const QByteArray &text)
{
    static const QRegularExpression member(
        QStringLiteral(R"re(("(?:Number|Pin|Value)"\s*:\s*)(?:"(?:[^"\\]|\\.)*+(?:"|$)|[^,}\]\s]+))re"));
    QString masked = QString::fromUtf8(text);
    if (!masked.contains(member))
        return text;
    masked.replace(member, QStringLiteral("\\1\"<redacted>\""));
    return masked.toUtf8();
}

QJsonValue redact(const QJsonValue &value, const QString &method, bool *changed)
{
    if (isSecretMethod(method))
        return redactRecord(value, changed);
    return walk(value, changed);
}

} // namespace

QJsonValue redactSecrets(const QJsonValue &value, const QString &method)
{
    bool changed = false;
    return redact(value, method, &changed);
}

QByteArray redactSecretsInText(const QByteArray &text)
{
    QByteArray json = text;
    QByteArray letter;
    if (!json.isEmpty() && json.back() != '}' && json.back() != ']') {
        letter = json.right(1);
        json.chop(1);
    }
    const QJsonDocument document = readMessage(json);
    if (document.isNull())
        return maskSecretMembers(text);
    bool changed = false;
    QJsonValue out;
    if (document.isObject()) {
        QJsonObject message = document.object();
        const QString method = message.value(QLatin1String("method")).toString();
        for (auto it = message.begin(); it != message.end(); ++it) {
            if (it.key() == QLatin1String("params"))
                it.value() = redact(it.value(), method, &changed);
            else
                it.value() = walk(it.value(), &changed);
        }
        out = message;
    } else {
        out = walk(document.array(), &changed);
    }
    if (!changed)
        return text;
    const QJsonDocument redacted = out.isObject() ? QJsonDocument(out.toObject()) : QJsonDocument(out.toArray());
    return redacted.toJson(QJsonDocument::Compact) + letter;
}

QByteArray excerptForLog(const QByteArray &text, int characters)
{
    if (text.size() <= characters)
        return redactSecretsInText(text);
    // No character takes more than four bytes in UTF-8.
    const QString head = QString::fromUtf8(text.left(characters * 4)).left(characters);
    return maskSecretMembers(head.toUtf8()) + "...";
}

} // namespace RpcEngine
