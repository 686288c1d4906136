#include "cluster/rpcmessage.h"

#include <QJsonParseError>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace RpcEngine {

namespace {

// The reader refuses a text nested deeper than this.
const std::size_t kReaderDepth = 1024;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The four hex digits at `at`, or -1.
long hexUnit(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size())
        return -1;
    long unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// A lone surrogate takes the three-byte form of the code points around it:
// equal UTF-16 texts give equal bytes, different ones different bytes.
void appendUtf8(std::string &out, unsigned long point)
{
    if (point < 0x80) {
        out += char(point);
    } else if (point < 0x800) {
        out += char(0xC0 | (point >> 6));
        out += char(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += char(0xE0 | (point >> 12));
        out += char(0x80 | ((point >> 6) & 0x3F));
        out += char(0x80 | (point & 0x3F));
    } else {
        out += char(0xF0 | (point >> 18));
        out += char(0x80 | ((point >> 12) & 0x3F));
        out += char(0x80 | ((point >> 6) & 0x3F));
        out += char(0x80 | (point & 0x3F));
    }
}

// A key with escapes as Qt's reader keeps it, in UTF-8: "\u0061" is "a",
// and an escaped surrogate pair the character a raw one is. The rest of the
// text is UTF-8 already (the reader refuses anything else).
void appendDecoded(std::string &out, std::string_view raw)
{
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        const char escape = raw[++i];
        switch (escape) {
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            const long unit = hexUnit(raw, i + 1);
            if (unit < 0) {
                out += escape;
                break;
            }
            i += 4;
            unsigned long point = static_cast<unsigned long>(unit);
            if (unit >= 0xD800 && unit < 0xDC00 && i + 2 < raw.size() && raw[i + 1] == '\\' && raw[i + 2] == 'u') {
                const long low = hexUnit(raw, i + 3);
                if (low >= 0xDC00 && low < 0xE000) {
                    point = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10)
                            + (static_cast<unsigned long>(low) - 0xDC00);
                    i += 6;
                }
            }
            appendUtf8(out, point);
            break;
        }
        default:
            // '"', '\\' and '/' stand for themselves.
            out += escape;
            break;
        }
    }
}

} // namespace

bool repeatsAKey(const QByteArray &text)
{
    // A key: its bytes in the text, or (escaped) in `decoded`. A message is
    // below 2 GiB (QByteArray's bound), so 32 bits hold every offset.
    struct Key
    {
        quint32 offset;
        quint32 size : 31;
        quint32 decoded : 1;
    };
    struct Level
    {
        bool object;
        // After "{" or ",": the next string is a key.
        bool keyNext;
        std::size_t firstKey;
        std::size_t decodedSize;
    };
    // The open containers, innermost last; the keys of the open objects, in
    // the same order.
    std::vector<Level> levels;
    std::vector<Key> keys;
    std::string decoded;

    const char *data = text.constData();
    const std::size_t size = std::size_t(text.size());
    const auto view = [&](const Key &key) {
        return std::string_view((key.decoded ? decoded.data() : data) + key.offset, key.size);
    };
    for (std::size_t i = 0; i < size; ++i) {
        switch (data[i]) {
        case '{':
        case '[': {
            // No need to read further: the reader refuses it whole.
            if (levels.size() == kReaderDepth)
                return false;
            const bool object = data[i] == '{';
            levels.push_back(Level{object, object, keys.size(), decoded.size()});
            break;
        }
        case '}':
        case ']': {
            if (levels.empty())
                break;
            const Level level = levels.back();
            levels.pop_back();
            if (level.object && keys.size() - level.firstKey > 1) {
                const auto first = keys.begin() + std::ptrdiff_t(level.firstKey);
                std::sort(first, keys.end(), [&](const Key &a, const Key &b) { return view(a) < view(b); });
                if (std::adjacent_find(first, keys.end(),
                                       [&](const Key &a, const Key &b) { return view(a) == view(b); })
                    != keys.end())
                    return true;
            }
            keys.resize(level.firstKey);
            decoded.resize(level.decodedSize);
            break;
        }
        case ',':
            if (!levels.empty() && levels.back().object)
                levels.back().keyNext = true;
            break;
        case '"': {
            const std::size_t start = i + 1;
            bool escaped = false;
            for (i = start; i < size && data[i] != '"'; ++i) {
                if (data[i] == '\\') {
                    escaped = true;
                    ++i;
                }
            }
            const std::size_t end = std::min(i, size);
            if (levels.empty() || !levels.back().keyNext)
                break;
            levels.back().keyNext = false;
            if (!escaped) {
                keys.push_back(Key{quint32(start), quint32(end - start), 0});
            } else {
                const std::size_t offset = decoded.size();
                appendDecoded(decoded, std::string_view(data + start, end - start));
                keys.push_back(Key{quint32(offset), quint32(decoded.size() - offset), 1});
            }
            break;
        }
        default:
            break;
        }
    }
    return false;
}

QJsonDocument readMessage(const QByteArray &text, bool *repeatedKey)
{
    const bool repeated = repeatsAKey(text);
    if (repeatedKey)
        *repeatedKey = repeated;
    if (repeated)
        return QJsonDocument();
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError ? document : QJsonDocument();
}

} // namespace RpcEngine
