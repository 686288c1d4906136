/*
 * Keeps credentials out of logged RPC messages. A message that parses is rebuilt with the secret
 * members of the credential tables, any params of a credential-creating method, and any id that is
 * not a number replaced; it is returned unchanged when nothing was replaced. Text that does not
 * parse, or that is cut short for length, is shown only by its shape: the same bytes, with every
 * string except protocol member names and every bare token except true, false and null masked with
 * asterisks. A trailing channel letter is split off before parsing and put back afterwards.
 */
#include "cluster/redact.h"

#include "cluster/rpcmessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace RpcEngine {

namespace {

const QString kRedacted = QStringLiteral("<redacted>");

bool isSecretTable(const QString &key)
{
    return key == QLatin1String("AccessCard") || key == QLatin1String("AccessPin");
}

bool isSecretMethod(const QString &method)
{
    // The method is matched as a substring, so any method name containing either text counts.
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
        // For example {"Pin":"ab","Door":1} becomes {"Pin":"<redacted>","Door":1}; a null Number,
        // Pin or Value is kept as null and does not set changed.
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
        // Only a member named after a credential table switches to record redaction; its nesting
        // depth does not matter.
        if (isSecretTable(it.key()))
            it.value() = redactRecord(it.value(), changed);
        else
            it.value() = walk(it.value(), changed);
    }
    return object;
}

// The protocol's own member names: all that a text that does not parse
// shows of its strings.
bool isEnvelopeName(const char *begin, const char *end)
{
    static const char *const kNames[] = {"id", "jsonrpc", "method", "params", "result", "error", "code", "message"};
    const auto length = std::size_t(end - begin);
    return std::any_of(std::begin(kNames), std::end(kNames), [&](const char *name) {
        // The bytes are compared raw, so a name written with escape sequences is not recognised
        // and gets masked.
        return std::strlen(name) == length && std::equal(begin, end, name);
    });
}

bool isLiteral(const char *begin, const char *end)
{
    static const char *const kLiterals[] = {"true", "false", "null"};
    const auto length = std::size_t(end - begin);
    return std::any_of(std::begin(kLiterals), std::end(kLiterals), [&](const char *word) {
        return std::strlen(word) == length && std::equal(begin, end, word);
    });
}

bool isStructural(char c)
{
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',' || c == ' ' || c == '\t'
           || c == '\n' || c == '\r';
}

QJsonValue redact(const QJsonValue &value, const QString &method, bool *changed)
{
    if (isSecretMethod(method))
        return redactRecord(value, changed);
    return walk(value, changed);
}

} // namespace

QByteArray shapeOf(const QByteArray &text)
{
    QByteArray out = text;
    const char *const begin = text.constData();
    const char *const end = begin + text.size();
    char *const target = out.data();
    // The output keeps the input's length and layout; only the bytes inside masked spans become
    // asterisks.
    const auto mask = [&](const char *from, const char *to) { std::fill(target + (from - begin), target + (to - begin), '*'); };
    const char *p = begin;
    while (p < end) {
        if (*p == '"') {
            const char *q = p + 1;
            while (q < end && *q != '"')
                q += *q == '\\' && q + 1 < end ? 2 : 1;
            const bool closed = q < end;
            // For example {"id":12,"pin":"ab"} becomes {"id":**,"***":"**"}; a string with no
            // closing quote is masked to the end of the text.
            if (!closed || !isEnvelopeName(p + 1, q))
                mask(p + 1, q);
            p = closed ? q + 1 : end;
        } else if (isStructural(*p)) {
            ++p;
        } else {
            // A number, a literal or anything else up to the next structural
            // character or quote: only the three literals stand.
            const char *q = p;
            while (q < end && *q != '"' && !isStructural(*q))
                ++q;
            if (!isLiteral(p, q))
                mask(p, q);
            p = q;
        }
    }
    return out;
}

QByteArray typeAndSize(const QJsonValue &value)
{
    const char *type = value.isString()   ? "a string"
                       : value.isObject() ? "an object"
                       : value.isArray()  ? "an array"
                       : value.isBool()   ? "a boolean"
                       : value.isDouble() ? "a number"
                                          : "null";
    // The value is wrapped in an array so that any type can be serialised; the two brackets are
    // then subtracted. For example "abc" gives "a string of 5 bytes".
    const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QByteArray(type) + " of " + QByteArray::number(json.size() - 2) + " bytes";
}

QJsonValue redactSecrets(const QJsonValue &value, const QString &method)
{
    bool changed = false;
    return redact(value, method, &changed);
}

QByteArray redactSecretsInText(const QByteArray &text)
{
    QByteArray json = text;
    QByteArray letter;
    // A final byte that cannot end a JSON object or array is taken to be a channel letter and is
    // parsed without it.
    if (!json.isEmpty() && json.back() != '}' && json.back() != ']') {
        letter = json.right(1);
        json.chop(1);
    }
    const QJsonDocument document = readMessage(json);
    if (document.isNull()) {
        // Only a channel letter stands beside the shape: anything else may
        // be the last character of a secret.
        if (letter == "C" || letter == "S")
            return shapeOf(json) + letter;
        return shapeOf(text);
    }
    bool changed = false;
    QJsonValue out;
    if (document.isObject()) {
        QJsonObject message = document.object();
        const QString method = message.value(QLatin1String("method")).toString();
        for (auto it = message.begin(); it != message.end(); ++it) {
            if (it.key() == QLatin1String("params")) {
                // The method is read before params is visited, so its redaction does not depend on
                // the order of the members.
                it.value() = redact(it.value(), method, &changed);
            } else if (it.key() == QLatin1String("id") && !it.value().isDouble() && !it.value().isNull()) {
                // An id that is no number may be anything, a card too.
                it.value() = QString::fromLatin1("<" + typeAndSize(it.value()) + ">");
                changed = true;
            } else {
                it.value() = walk(it.value(), &changed);
            }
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
    // Cut where nothing is known of the rest: shown by its shape alone, one
    // byte for one character.
    return shapeForLog(text, characters);
}

QByteArray shapeForLog(const QByteArray &text, int characters)
{
    if (text.size() <= characters)
        return shapeOf(text);
    // A negative limit is treated as 0. For example, 10 bytes with a limit of 4 give the shape of
    // the first 4 bytes plus "..."; a cut inside a string masks the rest of that string.
    return shapeOf(text.left(std::max(characters, 0))) + "...";
}

} // namespace RpcEngine
