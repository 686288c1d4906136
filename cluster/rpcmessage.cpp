#include "cluster/rpcmessage.h"

#include <QJsonParseError>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace RpcEngine {

namespace {

// The reader refuses a text nested deeper than this.
const std::size_t kReaderDepth = 1024;

// Entries of a container beyond the one it is as a value.
const quint64 kContainerRecord = 5;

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

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The code point of the UTF-8 sequence at `*at`, which moves past it. Where
// the bytes are no UTF-8 the reader's comparison takes U+FFFD and moves on
// by one byte; its parser refuses such a text anyway.
uint decodeUtf8(const unsigned char *bytes, std::size_t size, std::size_t *at)
{
    const unsigned char lead = bytes[(*at)++];
    if (lead < 0x80)
        return lead;
    int following;
    uint point;
    uint least;
    if (lead < 0xC2 || lead > 0xF4) {
        return 0xFFFD;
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
    if (size - *at < std::size_t(following))
        return 0xFFFD;
    for (int i = 0; i < following; ++i) {
        if (!isContinuation(bytes[*at + std::size_t(i)]))
            return 0xFFFD;
        point = (point << 6) | (bytes[*at + std::size_t(i)] & 0x3F);
    }
    if (point < least || (point >= 0xD800 && point < 0xE000) || point > 0x10FFFF)
        return 0xFFFD;
    *at += std::size_t(following);
    return point;
}

// As the reader appends a character to a string it holds in UTF-16: a value
// from 0x10000 up as the two units its surrogate formula gives, whatever the
// value (an escaped byte above 0x7F is sign-extended where char is signed).
void appendUnit(std::u16string &out, uint point)
{
    if (point >= 0x10000) {
        out += char16_t((point >> 10) + 0xD7C0);
        out += char16_t(point % 0x400 + 0xDC00);
    } else {
        out += char16_t(point);
    }
}

// A key with an escape, as the reader holds it: in UTF-16, each "\uXXXX" one
// unit of its own (a lone surrogate stays one), every other character
// decoded from UTF-8.
void appendUtf16Key(std::u16string &out, std::string_view raw)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(raw.data());
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] != '\\') {
            appendUnit(out, decodeUtf8(bytes, raw.size(), &i));
            continue;
        }
        if (i + 1 == raw.size())
            break;
        const char escape = raw[i + 1];
        i += 2;
        switch (escape) {
        case 'b':
            out += u'\b';
            break;
        case 'f':
            out += u'\f';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        case 'u': {
            const long unit = hexUnit(raw, i);
            if (unit >= 0) {
                out += char16_t(unit);
                i += 4;
            }
            break;
        }
        default:
            // '"', '\\', '/' and any other character stand for themselves,
            // converted as the reader converts a char.
            appendUnit(out, uint(escape));
            break;
        }
    }
}

// The reader's comparison of a UTF-8 key with a UTF-16 one: code point by
// code point, a lone surrogate read as U+FFFD, the shorter first.
int compareUtf8WithUtf16(std::string_view utf8, std::u16string_view utf16)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(utf8.data());
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < utf8.size() && j < utf16.size()) {
        const uint left = decodeUtf8(bytes, utf8.size(), &i);
        uint right = utf16[j++];
        if (right >= 0xD800 && right < 0xE000) {
            if (right < 0xDC00 && j < utf16.size() && utf16[j] >= 0xDC00 && utf16[j] < 0xE000)
                right = 0x10000 + ((right - 0xD800) << 10) + (utf16[j++] - 0xDC00);
            else
                right = 0xFFFD;
        }
        if (left != right)
            return int(left) - int(right);
    }
    return int(i < utf8.size()) - int(j < utf16.size());
}

// The reader's comparison of two UTF-8 keys: strncmp over the shorter
// length (so it stops at a NUL byte), then the lengths.
int compareUtf8(std::string_view a, std::string_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    const int order = common ? std::strncmp(a.data(), b.data(), common) : 0;
    if (order)
        return order;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// A key: its bytes in the text (UTF-8, as the reader keeps a key without an
// escape) or its units in the decoded pool (UTF-16). A message is below 2 GiB
// (QByteArray's bound), so 32 bits hold every offset.
struct Key
{
    quint32 offset;
    quint32 size;
    bool utf16;
};

// The reader's comparison of two keys: UTF-8 and UTF-16 ones each among
// themselves, and the two kinds against each other.
struct QtOrder
{
    const char *text;
    const char16_t *decoded;

    std::string_view utf8(const Key &key) const { return std::string_view(text + key.offset, key.size); }
    std::u16string_view utf16(const Key &key) const { return std::u16string_view(decoded + key.offset, key.size); }
    int operator()(const Key &a, const Key &b) const
    {
        if (a.utf16) {
            if (b.utf16)
                return utf16(a).compare(utf16(b));
            return -compareUtf8WithUtf16(utf8(b), utf16(a));
        }
        if (b.utf16)
            return compareUtf8WithUtf16(utf8(a), utf16(b));
        return compareUtf8(utf8(a), utf8(b));
    }
};

struct Level
{
    bool object;
    // After "{" or ",": the next string is a key.
    bool keyNext;
    std::size_t open;
    std::size_t firstKey;
    std::size_t decodedSize;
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
    int distinctKeys(std::vector<Key>::iterator first, std::vector<Key>::iterator last) const;

    const char *m_data;
    std::size_t m_size;
    quint64 m_maxWeight;
    const std::function<void(const ObjectKeys &)> &m_onObject;
    TextScan m_scan;
    // The open containers, innermost last; the keys of the open objects, in
    // the same order, and the units of those with an escape.
    std::vector<Level> m_levels;
    std::vector<Key> m_keys;
    std::u16string m_decoded;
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

// The members the reader holds of an object with these keys, in the order
// written: it sorts them with std::sort and then, from the last one back,
// drops each key equal to the last one it left in. Its comparisons need not
// agree with each other (a lone surrogate escaped is U+FFFD against a raw key
// but itself against an escaped one; strncmp stops at a NUL byte, the
// comparison across kinds does not), so only the same steps give its count.
// They are safe whatever the keys: the comparison gives 0 for a key against
// itself and the opposite sign for the keys swapped, all libstdc++'s sort
// needs to stay within the range.
int Scanner::distinctKeys(std::vector<Key>::iterator first, std::vector<Key>::iterator last) const
{
    const QtOrder order{m_data, m_decoded.data()};
    std::sort(first, last, [&order](const Key &a, const Key &b) { return order(a, b) < 0; });
    const auto reversed = std::make_reverse_iterator(last);
    const auto end = std::unique(reversed, std::make_reverse_iterator(first),
                                 [&order](const Key &a, const Key &b) { return order(a, b) == 0; });
    return int(end - reversed);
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
            m_levels.push_back(Level{object, object, i, m_keys.size(), m_decoded.size(), 0});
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
            const auto first = m_keys.begin() + std::ptrdiff_t(level.firstKey);
            const int named = int(m_keys.end() - first);
            const int distinct = named > 1 ? distinctKeys(first, m_keys.end()) : named;
            if (distinct < named) {
                m_scan.refusal = Refusal::RepeatedKey;
                if (!m_onObject)
                    return m_scan;
            }
            if (m_onObject)
                m_onObject(ObjectKeys{qsizetype(level.open), qsizetype(i), named, distinct});
            m_keys.resize(level.firstKey);
            m_decoded.resize(level.decodedSize);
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
            const std::size_t end = std::min(i, m_size);
            if (m_levels.empty() || !m_levels.back().keyNext)
                break;
            m_levels.back().keyNext = false;
            if (!escaped) {
                m_keys.push_back(Key{quint32(start), quint32(end - start), false});
            } else {
                const std::size_t offset = m_decoded.size();
                appendUtf16Key(m_decoded, std::string_view(m_data + start, end - start));
                m_keys.push_back(Key{quint32(offset), quint32(m_decoded.size() - offset), true});
            }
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

bool repeatsAKey(const QByteArray &text)
{
    return scanText(text, std::numeric_limits<quint64>::max()).refusal == Refusal::RepeatedKey;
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
