#pragma once

// The one place where the RPC engine reads a message of the peer.

#include <QByteArray>
#include <QJsonDocument>

namespace RpcEngine {

// The message as a JSON document; a null document when the text is no JSON
// or when an object in it names a key twice (then `*repeatedKey` is set).
// Qt 5.15's reader never frees the object or array that a repeated key held
// first, so a peer could make the locker leak with every message: such a
// text never reaches it.
QJsonDocument readMessage(const QByteArray &text, bool *repeatedKey = nullptr);

// Whether an object in the JSON text names a key twice, the keys compared as
// Qt's reader compares them (escapes decoded). One pass over the text, and
// each object's keys sorted once when it closes, as the reader sorts them
// itself: it never costs more than the reading it guards. What it says of a
// text that is no JSON does not matter: the reader refuses that anyway.
bool repeatsAKey(const QByteArray &text);

} // namespace RpcEngine
