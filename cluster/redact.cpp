#include "cluster/redact.h"

#include "cluster/rpcmessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>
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

// One piece of a JSON text as the masking reads it: a character or an
// escape, and whether it stands for a digit or hex digit ("\u0034" does).
struct Piece
{
    int length;
    bool digit;
};

Piece pieceAt(const QByteArray &text, int i)
{
    const auto at = [&text](int k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
    if (at(i) != '\\')
        return {1, std::isxdigit(at(i)) != 0};
    if (at(i + 1) != 'u')
        return {at(i + 1) ? 2 : 1, false};
    int code = 0;
    for (int k = i + 2; k < i + 6; ++k) {
        const int c = at(k);
        if (!std::isxdigit(c))
            return {2, false};
        code = code * 16 + (std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return {6, code < 128 && std::isxdigit(code)};
}

// A bcrypt text from `i` on ("$2b$10$" and up to 53 characters, fewer when
// the text is cut): where its body starts and ends, or an empty range.
std::pair<int, int> hashAt(const QByteArray &text, int i)
{
    const auto at = [&text](int k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
    if (at(i) != '$' || at(i + 1) != '2')
        return {i, i};
    int j = i + 2;
    if (std::isalpha(at(j)))
        ++j;
    if (at(j) != '$' || !std::isdigit(at(j + 1)) || !std::isdigit(at(j + 2)) || at(j + 3) != '$')
        return {i, i};
    const int body = j + 4;
    int end = body;
    while (end - body < 53 && (std::isalnum(at(end)) || at(end) == '.' || at(end) == '/'))
        ++end;
    return {body, end};
}

// In a text that does not parse no member name can be trusted: a card may
// sit under any key, and "Nu\u006dber" is "Number". Every run of five or
// more digits or hex digits is masked wherever it stands, and so is a PIN
// hash; the text keeps its length, byte for byte.
QByteArray maskDigitRuns(QByteArray text)
{
    constexpr int kShortestMasked = 5;
    int i = 0;
    while (i < text.size()) {
        const auto [body, bodyEnd] = hashAt(text, i);
        if (bodyEnd > body) {
            std::fill(text.begin() + body, text.begin() + bodyEnd, '*');
            i = bodyEnd;
            continue;
        }
        int end = i;
        int digits = 0;
        Piece piece = pieceAt(text, end);
        while (piece.digit) {
            end += piece.length;
            ++digits;
            piece = end < text.size() ? pieceAt(text, end) : Piece{0, false};
        }
        if (digits >= kShortestMasked)
            std::fill(text.begin() + i, text.begin() + end, '*');
        // An escape that is no digit is passed whole: its hex digits are none.
        i = digits ? end : i + piece.length;
    }
    return text;
}

// The members named as secrets besides: a short PIN is no run of digits. A
// string value may be cut short at the end of the text.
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
        return maskSecretMembers(maskDigitRuns(text));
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
    // No character takes more than four bytes in UTF-8. Masked before the
    // cut, so that a run the cut leaves shorter than five is masked too: the
    // 30 bytes past it hold five digits even when all are escapes.
    const QByteArray window = maskDigitRuns(text.left(characters * 4 + 5 * 6));
    const QString head = QString::fromUtf8(window).left(characters);
    return maskSecretMembers(head.toUtf8()) + "...";
}

} // namespace RpcEngine
