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
    // Qt 5.15's reader never frees the object or array that a repeated key
    // held first: a peer could make the locker leak with every message.
    RepeatedKey,
    // Weighs more than entryBound() allows.
    TooManyEntries,
};

// The end of a log line that tells why a text of `bytes` bytes was refused
// ("(an object names a key twice)"); empty for None.
QByteArray refusalForLog(Refusal refusal, qint64 bytes);

// The message as a JSON document; a null document when the text is no JSON
// or when the guard refused it (then `*refusal` says why).
QJsonDocument readMessage(const QByteArray &text, Refusal *refusal = nullptr);

// One object of a text, as Qt's reader holds it: where it opens and closes
// in the text, how many members it names and how many distinct ones the
// reader holds (a repeated key leaves one).
struct ObjectKeys
{
    qsizetype open;
    qsizetype close;
    int named;
    int distinct;
};

struct TextScan
{
    Refusal refusal = Refusal::None;
    // The entries counted up to where the scan stopped, as the reader holds
    // them, and their weight against the bound (long containers weigh more).
    quint64 entries = 0;
    quint64 weight = 0;
};

// The guard: one pass over the text that counts its entries and, when each
// object closes, finds the members Qt's reader keeps by doing what the
// reader does with the keys (the same decoding, comparisons, sort and
// last-wins removal), so that its verdict is the reader's, also where the
// reader's comparisons disagree with each other. Stops where the weight
// passes `maxWeight` (by default the bound for the text's size), and at the first repeated key unless `onObject` is
// given, which then hears of every object that closes. What it says of a
// text that is no JSON does not matter: the reader refuses that anyway.
TextScan scanText(const QByteArray &text, quint64 maxWeight, const std::function<void(const ObjectKeys &)> &onObject = {});
TextScan scanText(const QByteArray &text);

// Whether Qt's reader would drop a member of some object of the text, with
// no bound on the entries.
bool repeatsAKey(const QByteArray &text);

} // namespace RpcEngine
