/*
 * Converts text to fixed-width integers through Qt's conversions, throwing std::invalid_argument
 * where Qt reports failure, and turns hexadecimal character codes into text.
 */
#include "hardware/hmi/textparsers.h"

#include <stdexcept>

namespace {
const char *const kNotInteger = "not a valid integer";
const char *const kNotLong = "not a valid long integer";

template <typename Result, typename Text, typename Convert>
Result convert(const Text &text, Convert conversion, const char *error)
{
    bool ok = false;
    // The conversion reports success through ok; any failure, including an out-of-range value,
    // becomes the exception.
    const Result value = conversion(text, &ok);
    if (!ok)
        throw std::invalid_argument(error);
    return value;
}
} // namespace

int32_t getInt32(const QString &text, int base)
{
    return convert<int32_t>(text, [base](const QString &t, bool *ok) { return t.toInt(ok, base); }, kNotInteger);
}

int32_t getInt32(const QByteArray &text, int base)
{
    return convert<int32_t>(text, [base](const QByteArray &t, bool *ok) { return t.toInt(ok, base); }, kNotInteger);
}

uint32_t getUInt32(const QString &text, int base)
{
    // Parsed as signed, so only the int32 range is accepted; "-1" gives 4294967295.
    return static_cast<uint32_t>(getInt32(text, base));
}

uint32_t getUInt32(const QByteArray &text, int base)
{
    return static_cast<uint32_t>(getInt32(text, base));
}

int64_t getInt64(const QString &text, int base)
{
    return convert<int64_t>(text, [base](const QString &t, bool *ok) { return t.toLongLong(ok, base); }, kNotLong);
}

int64_t getInt64(const QByteArray &text, int base)
{
    return convert<int64_t>(text, [base](const QByteArray &t, bool *ok) { return t.toLongLong(ok, base); }, kNotLong);
}

uint64_t getUInt64(const QString &text, int base)
{
    return convert<uint64_t>(text, [base](const QString &t, bool *ok) { return t.toULongLong(ok, base); }, kNotLong);
}

uint64_t getUInt64(const QByteArray &text, int base)
{
    return convert<uint64_t>(text, [base](const QByteArray &t, bool *ok) { return t.toULongLong(ok, base); }, kNotLong);
}

QString hexToAscii(const QByteArray &hexDigits)
{
    QString text = QStringLiteral("0x");
    text.reserve(2 + hexDigits.size() / 2);
    // An odd count leaves one final digit, which is read on its own.
    for (int i = 0; i < hexDigits.size(); i += 2) {
        bool ok = false;
        const int code = hexDigits.mid(i, 2).toInt(&ok, 16);
        // A pair that is not hexadecimal becomes character 0.
        text.append(QChar(ok ? (code & 0xFF) : 0));
    }
    return text;
}
