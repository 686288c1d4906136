#include "cluster/rpcmessage.h"

#include <QJsonParseError>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace RpcEngine {

namespace {

// The reader refuses a text nested deeper than this.
const std::size_t kReaderDepth = 1024;

// Entries of a container beyond the one it is as a value.
const quint64 kContainerRecord = 5;

// Up to this many keys an object's keys are compared pair by pair; more are
// sorted, so that equal keys are neighbours.
const std::size_t kFewKeys = 16;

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

// The code point of the UTF-8 sequence at `*at`, which moves past it; -1
// where the bytes are no UTF-8 (cut short, overlong, a surrogate or past
// U+10FFFF).
long utf8Point(const unsigned char *bytes, std::size_t size, std::size_t *at)
{
    const unsigned char lead = bytes[*at];
    if (lead < 0x80) {
        ++*at;
        return lead;
    }
    std::size_t following;
    long point;
    long least;
    if (lead < 0xC2 || lead > 0xF4) {
        return -1;
    } else if (lead < 0xE0) {
        following = 1;
        point = lead & 0x1F;
        least = 0x80;
    } else if (lead < 0xF0) {
        following = 2;
        point = lead & 0x0F;
        least = 0x800;
    } else {
        following = 3;
        point = lead & 0x07;
        least = 0x10000;
    }
    if (size - *at <= following)
        return -1;
    for (std::size_t i = 1; i <= following; ++i) {
        const unsigned char byte = bytes[*at + i];
        if ((byte & 0xC0) != 0x80)
            return -1;
        point = (point << 6) | (byte & 0x3F);
    }
    if (point < least || (point >= 0xD800 && point < 0xE000) || point > 0x10FFFF)
        return -1;
    *at += 1 + following;
    return point;
}

void appendUtf8(std::string &out, long point)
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

// Whether a key without an escape is usual: UTF-8 without U+0000. Its bytes
// are then the UTF-8 of its code points as they stand.
bool usualRawKey(std::string_view raw)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(raw.data());
    for (std::size_t i = 0; i < raw.size();) {
        if (bytes[i] - 1u < 0x7Fu)
            ++i;
        else if (utf8Point(bytes, raw.size(), &i) <= 0)
            return false;
    }
    return true;
}

// A key with an escape, appended to `out` as the UTF-8 of its code points:
// each escape decoded, a "\uD800" to "\uDBFF" paired with a "\uDC00" to
// "\uDFFF" right after it, any other surrogate read as U+FFFD. False, with
// `out` half written, for an unusual key.
bool decodeEscapedKey(std::string_view raw, std::string &out)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(raw.data());
    long high = 0;
    for (std::size_t i = 0; i < raw.size();) {
        long point;
        if (bytes[i] != '\\') {
            point = utf8Point(bytes, raw.size(), &i);
        } else if (i + 1 == raw.size()) {
            return false;
        } else {
            const unsigned char escape = bytes[i + 1];
            i += 2;
            switch (escape) {
            case 'b':
                point = '\b';
                break;
            case 'f':
                point = '\f';
                break;
            case 'n':
                point = '\n';
                break;
            case 'r':
                point = '\r';
                break;
            case 't':
                point = '\t';
                break;
            case 'u':
                point = hexUnit(raw, i);
                i += 4;
                break;
            default:
                // '"', '\\' and '/'. Qt's reader takes any other ASCII
                // character for itself too; a stricter one refuses the text.
                point = escape < 0x80 ? long(escape) : -1;
                break;
            }
        }
        if (point <= 0)
            return false;
        if (high) {
            if (point >= 0xDC00 && point < 0xE000) {
                appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (point - 0xDC00));
                high = 0;
                continue;
            }
            appendUtf8(out, 0xFFFD);
            high = 0;
        }
        if (point >= 0xD800 && point < 0xDC00)
            high = point;
        else
            appendUtf8(out, point >= 0xDC00 && point < 0xE000 ? 0xFFFD : point);
    }
    if (high)
        appendUtf8(out, 0xFFFD);
    return true;
}

// A key as the UTF-8 of its code points: the key's bytes in the text (a key
// without an escape) or in the pool of decoded keys. A message is below
// 2 GiB (QByteArray's bound), so 31 bits hold every size.
struct Key
{
    quint32 offset;
    quint32 size : 31;
    quint32 pooled : 1;
};

struct Level
{
    bool object;
    // After "{" or ",": the next string is a key.
    bool keyNext;
    // No key so far is unusual.
    bool usualKeys;
    std::size_t open;
    std::size_t firstKey;
    std::size_t poolSize;
    // Values and keys so far.
    quint64 elements;
};

class Scanner
{
public:
    Scanner(const QByteArray &text, quint64 maxWeight, const std::function<void(const ObjectKeys &)> &onObject)
        : m_data(text.constData())
        , m_size(std::size_t(text.size()))
        , m_maxWeight(maxWeight)
        , m_onObject(onObject)
    {
    }

    TextScan run();

private:
    // A value or key of `entries` entries in the innermost container.
    bool count(quint64 entries)
    {
        m_scan.entries += entries;
        m_scan.weight += entries;
        if (!m_levels.empty() && ++m_levels.back().elements > kLongContainer)
            m_scan.weight += 2;
        return m_scan.weight <= m_maxWeight;
    }
    std::size_t skipString(std::size_t start, bool *escaped) const;
    void addKey(std::size_t start, std::size_t end, bool escaped);
    bool repeats(std::size_t firstKey);
    const char *bytes(const Key &key) const { return (key.pooled ? m_pool.data() : m_data) + key.offset; }
    bool same(const Key &a, const Key &b) const
    {
        return a.size == b.size && std::memcmp(bytes(a), bytes(b), a.size) == 0;
    }

    const char *m_data;
    std::size_t m_size;
    quint64 m_maxWeight;
    const std::function<void(const ObjectKeys &)> &m_onObject;
    TextScan m_scan;
    // The open containers, innermost last; the keys of the open objects, in
    // the same order, and the decoded ones of those with an escape.
    std::vector<Level> m_levels;
    std::vector<Key> m_keys;
    std::string m_pool;
};

// The position of the closing quote of the string that starts at `start`
// (or the end of the text): a backslash takes the next byte with it.
std::size_t Scanner::skipString(std::size_t start, bool *escaped) const
{
    const auto find = [this](char c, std::size_t from, std::size_t to) {
        const void *found = std::memchr(m_data + from, c, to - from);
        return found ? std::size_t(static_cast<const char *>(found) - m_data) : to;
    };
    if (start >= m_size)
        return m_size;
    std::size_t quote = find('"', start, m_size);
    std::size_t i = start;
    for (;;) {
        const std::size_t backslash = find('\\', i, quote);
        if (backslash == quote)
            return quote;
        *escaped = true;
        i = backslash + 2;
        if (i >= m_size)
            return m_size;
        // The escape took the quote: the string goes on.
        if (i > quote)
            quote = find('"', i, m_size);
    }
}

// The key at [start, end) of the text, to the innermost object.
void Scanner::addKey(std::size_t start, std::size_t end, bool escaped)
{
    Level &level = m_levels.back();
    const std::string_view raw(m_data + start, end - start);
    if (!escaped) {
        level.usualKeys = level.usualKeys && usualRawKey(raw);
        m_keys.push_back(Key{quint32(start), quint32(raw.size()), false});
        return;
    }
    const std::size_t offset = m_pool.size();
    if (!decodeEscapedKey(raw, m_pool)) {
        level.usualKeys = false;
        m_pool.resize(offset);
    }
    m_keys.push_back(Key{quint32(offset), quint32(m_pool.size() - offset), true});
}

// Whether two keys of the object whose keys start at `firstKey` are equal.
bool Scanner::repeats(std::size_t firstKey)
{
    Key *const keys = m_keys.data() + firstKey;
    const std::size_t count = m_keys.size() - firstKey;
    if (count <= kFewKeys) {
        for (std::size_t i = 1; i < count; ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (same(keys[i], keys[j]))
                    return true;
            }
        }
        return false;
    }
    // The object's keys are dropped once it closes: their order is free.
    std::sort(keys, keys + count, [this](const Key &a, const Key &b) {
        if (a.size != b.size)
            return a.size < b.size;
        return std::memcmp(bytes(a), bytes(b), a.size) < 0;
    });
    for (std::size_t i = 1; i < count; ++i) {
        if (same(keys[i - 1], keys[i]))
            return true;
    }
    return false;
}

TextScan Scanner::run()
{
    // Inside a number, true, false or null: one value for each run of such
    // bytes.
    bool scalar = false;
    for (std::size_t i = 0; i < m_size; ++i) {
        switch (m_data[i]) {
        case '{':
        case '[': {
            scalar = false;
            // No need to read further: the reader refuses it whole.
            if (m_levels.size() == kReaderDepth)
                return m_scan;
            if (!count(1 + kContainerRecord)) {
                m_scan.refusal = Refusal::TooManyEntries;
                return m_scan;
            }
            const bool object = m_data[i] == '{';
            m_levels.push_back(Level{object, object, true, i, m_keys.size(), m_pool.size(), 0});
            break;
        }
        case '}':
        case ']': {
            scalar = false;
            if (m_levels.empty())
                break;
            const Level level = m_levels.back();
            m_levels.pop_back();
            if (!level.object)
                break;
            const std::size_t named = m_keys.size() - level.firstKey;
            const Refusal refusal = !level.usualKeys                             ? Refusal::UnusualKey
                                    : named > 1 && repeats(level.firstKey) ? Refusal::RepeatedKey
                                                                           : Refusal::None;
            if (refusal != Refusal::None) {
                if (m_scan.refusal == Refusal::None)
                    m_scan.refusal = refusal;
                if (!m_onObject)
                    return m_scan;
            }
            if (m_onObject)
                m_onObject(ObjectKeys{qsizetype(level.open), qsizetype(i), int(named), refusal});
            m_keys.resize(level.firstKey);
            m_pool.resize(level.poolSize);
            break;
        }
        case ',':
            scalar = false;
            if (!m_levels.empty() && m_levels.back().object)
                m_levels.back().keyNext = true;
            break;
        case ':':
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            scalar = false;
            break;
        case '"': {
            scalar = false;
            if (!count(1)) {
                m_scan.refusal = Refusal::TooManyEntries;
                return m_scan;
            }
            const std::size_t start = i + 1;
            bool escaped = false;
            i = skipString(start, &escaped);
            if (m_levels.empty() || !m_levels.back().keyNext)
                break;
            m_levels.back().keyNext = false;
            addKey(start, std::min(i, m_size), escaped);
            break;
        }
        default:
            if (!scalar) {
                scalar = true;
                if (!count(1)) {
                    m_scan.refusal = Refusal::TooManyEntries;
                    return m_scan;
                }
            }
            break;
        }
    }
    return m_scan;
}

} // namespace

QByteArray refusalForLog(Refusal refusal, qint64 bytes)
{
    switch (refusal) {
    case Refusal::None:
        break;
    case Refusal::RepeatedKey:
        return QByteArrayLiteral("(an object names a key twice)");
    case Refusal::UnusualKey:
        return QByteArrayLiteral("(a key holds U+0000, bytes that are no UTF-8, a broken \\u escape or a backslash "
                                 "before a byte above 0x7F)");
    case Refusal::TooManyEntries:
        return QByteArrayLiteral("(more than ") + QByteArray::number(entryBound(bytes))
               + QByteArrayLiteral(" values and keys for ") + QByteArray::number(bytes)
               + QByteArrayLiteral(" bytes; a container counts 6, and a value or key past the ")
               + QByteArray::number(kLongContainer)
               + QByteArrayLiteral("th of its container 2 more; a journal entry this large must be split)");
    }
    return QByteArray();
}

TextScan scanText(const QByteArray &text, quint64 maxWeight, const std::function<void(const ObjectKeys &)> &onObject)
{
    return Scanner(text, maxWeight, onObject).run();
}

TextScan scanText(const QByteArray &text)
{
    return scanText(text, entryBound(text.size()));
}

Refusal keyRefusal(const QByteArray &text)
{
    return scanText(text, std::numeric_limits<quint64>::max()).refusal;
}

QJsonDocument readMessage(const QByteArray &text, Refusal *refusal)
{
    const Refusal found = scanText(text).refusal;
    if (refusal)
        *refusal = found;
    if (found != Refusal::None)
        return QJsonDocument();
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError ? document : QJsonDocument();
}

} // namespace RpcEngine
