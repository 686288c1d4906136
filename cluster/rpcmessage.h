#pragma once

// The one place where the RPC engine reads a message of the peer.

#include <QByteArray>
#include <QJsonDocument>

#include <functional>
#include <limits>

namespace RpcEngine {

// What one message may hold, in the entries of Qt's reader: every value
// (scalar or container) and every key is one, and a container five more for
// the reader's record of it. A value or key past the 1,024th of its container
// weighs two more: the reader grows a container's list by copying it, and
// holds the old copy and the new one at once.
//
// The reader needs 15 to 50 bytes an entry, whatever the shape, so the bound
// follows the size of the text: one entry for every kBytesPerEntry bytes,
// never more than kMaxEntries. Past the bound for their size, dense messages
// (small objects or arrays, short strings, numbers) are refused, so that a
// message costs the locker at most about eight times its size. Never fewer
// than kMinEntries, though: a message that holds no more than the largest
// real one is read however dense it is, for real messages are dense too (a
// journal entry deleting rows, {"_deleted":true,"Id":1}, holds an entry for
// every two or three bytes); such a message costs at most about 25 MB. The
// largest real message, a journal entry of 20,000 cards, holds about 438,000
// in about 2.8 MB.
constexpr quint64 kMaxEntries = 2000000;
constexpr quint64 kMinEntries = 500000;
constexpr quint64 kBytesPerEntry = 5;
// Where a container's values or keys start weighing more.
constexpr quint64 kLongContainer = 1024;

// The bound for a text of `bytes` bytes.
constexpr quint64 entryBound(qint64 bytes)
{
    const quint64 bySize = bytes > 0 ? quint64(bytes) / kBytesPerEntry : 0;
    return bySize < kMinEntries ? kMinEntries : bySize > kMaxEntries ? kMaxEntries : bySize;
}

// Why a text was refused before Qt's reader saw it.
enum class Refusal {
    None,
    // Two keys of an object are the same code points (escapes decoded, a
    // lone surrogate read as U+FFFD). Qt 5.15's reader never frees the object
    // or array that a repeated key held first: a peer could make the locker
    // leak with every message. The guard finds keys equal wherever the reader
    // does, and in a few more places (two lone surrogates, say).
    RepeatedKey,
    // A key that holds U+0000, bytes that are no UTF-8, a broken "\u" escape
    // or a backslash before a byte above 0x7F. The reader compares such keys
    // in ways of its own (strncmp stops at a NUL byte; an escaped byte is a
    // char, sign-extended where char is signed), so the guard does not try
    // to; no real message has one.
    UnusualKey,
    // Weighs more than entryBound() allows.
    TooManyEntries,
};

// The end of a log line that tells why a text of `bytes` bytes was refused
// ("(an object names a key twice)"); empty for None.
QByteArray refusalForLog(Refusal refusal, qint64 bytes);

// The message as a JSON document; a null document when the text is no JSON
// or when the guard refused it (then `*refusal` says why).
QJsonDocument readMessage(const QByteArray &text, Refusal *refusal = nullptr);

// One object of a text: where it opens and closes in the text, how many
// members it names, and what the guard makes of its keys.
struct ObjectKeys
{
    qsizetype open;
    qsizetype close;
    int named;
    Refusal refusal;
};

struct TextScan
{
    Refusal refusal = Refusal::None;
    // The entries counted up to where the scan stopped, as the reader holds
    // them, and their weight against the bound (long containers weigh more).
    quint64 entries = 0;
    quint64 weight = 0;
};

// The guard: one pass over the text that counts its entries and decodes
// every key to its code points, and, when an object closes, refuses it for
// an unusual key or for two equal keys. It does not follow the reader's
// comparisons, whose order is no strict weak one, nor its sort: it refuses
// every object in which the reader drops a member, and passes every object
// whose keys are distinct and none unusual. Stops where the weight passes
// `maxWeight` (by default the bound for the text's size), and at the first
// refused object unless `onObject` is given, which then hears of every
// object that closes. What it says of a text that is no JSON does not
// matter: the reader refuses that anyway.
TextScan scanText(const QByteArray &text, quint64 maxWeight, const std::function<void(const ObjectKeys &)> &onObject = {});
TextScan scanText(const QByteArray &text);

// Why the guard refuses the keys of some object of the text (None,
// RepeatedKey or UnusualKey), with no bound on the entries.
Refusal keyRefusal(const QByteArray &text);

} // namespace RpcEngine
