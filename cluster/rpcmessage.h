#pragma once

// The one place where the RPC engine reads a message of the peer.

#include <QByteArray>
#include <QJsonDocument>

#include <functional>
#include <limits>

namespace RpcEngine {

// What one message may hold, in the entries of Qt's reader: every value
// (scalar or container) and every key is one, and a container five more for
// the reader's record of it. The reader needs at most about 26 bytes an
// entry, so a message within the bound costs it some 50 MB at worst, whatever
// the shape; the byte limit alone let 40 MiB of small objects take 900 MB.
// The largest real message, a journal entry of 20,000 cards in about 3 MB,
// holds about 400,000.
constexpr quint64 kMaxEntries = 2000000;

// Why a text was refused before Qt's reader saw it.
enum class Refusal {
    None,
    // Qt 5.15's reader never frees the object or array that a repeated key
    // held first: a peer could make the locker leak with every message.
    RepeatedKey,
    // More than kMaxEntries.
    TooManyEntries,
};

// The end of a log line that tells why the text was refused ("(an object
// names a key twice)"); empty for None.
QByteArray refusalForLog(Refusal refusal);

// The message as a JSON document; a null document when the text is no JSON
// or when the guard refused it (then `*refusal` says why).
QJsonDocument readMessage(const QByteArray &text, Refusal *refusal = nullptr);

// One object of a text, as Qt's reader keeps it: where it opens and closes
// in the text, how many members it names and how many the reader keeps.
struct ObjectKeys
{
    qsizetype open;
    qsizetype close;
    int named;
    int kept;
};

struct TextScan
{
    Refusal refusal = Refusal::None;
    // The entries counted up to where the scan stopped.
    quint64 entries = 0;
};

// The guard: one pass over the text that counts its entries and, when each
// object closes, finds the members Qt's reader keeps by doing what the
// reader does with the keys (the same decoding, comparisons, sort and
// last-wins removal), so that its verdict is the reader's, also where the
// reader's comparisons disagree with each other. Stops where the entries
// pass `maxEntries`, and at the first repeated key unless `onObject` is
// given, which then hears of every object that closes. What it says of a
// text that is no JSON does not matter: the reader refuses that anyway.
TextScan scanText(const QByteArray &text, quint64 maxEntries = kMaxEntries,
                  const std::function<void(const ObjectKeys &)> &onObject = {});

// Whether Qt's reader would drop a member of some object of the text, with
// no bound on the entries.
bool repeatsAKey(const QByteArray &text);

} // namespace RpcEngine
