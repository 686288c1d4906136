/*
 * Builds, in memory and then on disk, a translation file holding only what a plain lookup needs.
 * Each message is written into a message table while a hash entry records the message's start
 * offset there. The entries are then sorted and written as one block, followed by the message
 * table as the second block. Writing fails only on opening the file or on a stream error.
 */
#pragma once

// Writes compiled translation files for tests: a hash table and a message
// table, the two blocks the translator needs to look up a plain text.
#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QList>
#include <QString>
#include <algorithm>
#include <vector>

namespace TranslationFile {
struct Message
{
    QByteArray context;
    QByteArray source;
    QString translation;
};

// The lookup hash of a compiled translation file (source text, then an
// empty comment).
inline quint32 sourceHash(const QByteArray &source)
{
    // ELF-style hash over the bytes: shift in each byte, fold any top nibble down into bits 4 to
    // 7, then clear the top nibble. For "A" (0x41) this gives 65.
    quint32 h = 0;
    for (const char c : source) {
        h = (h << 4) + quint8(c);
        const quint32 g = h & 0xf0000000;
        if (g)
            h ^= g >> 24;
        h &= ~g;
    }
    // A result of zero is turned into 1, so the hash is never 0.
    return h ? h : 1;
}


inline bool write(const QString &path, const QList<Message> &messages)
{
    QByteArray table;
    std::vector<std::pair<quint32, quint32>> hashes;
    {
        QDataStream out(&table, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::BigEndian);
        for (const Message &message : messages) {
            // The offset is the table's size before this message is written, so each entry points
            // at its own record, and the first one is at 0.
            hashes.emplace_back(sourceHash(message.source), quint32(table.size()));
            QByteArray utf16;
            // Each UTF-16 unit goes high byte first, so "é" (U+00E9) becomes 0x00 0xE9.
            for (const QChar ch : message.translation)
                utf16.append(char(ch.unicode() >> 8)).append(char(ch.unicode() & 0xff));
            out << quint8(3) << quint32(utf16.size());            // translation
            out.writeRawData(utf16.constData(), utf16.size());
            out << quint8(6) << quint32(message.source.size());   // source text
            out.writeRawData(message.source.constData(), message.source.size());
            out << quint8(7) << quint32(message.context.size());  // context
            out.writeRawData(message.context.constData(), message.context.size());
            out << quint8(1);                                     // end
        }
    }
    // Sorted by hash and then by offset, so two messages with the same source keep the order they
    // were written in.
    std::sort(hashes.begin(), hashes.end());

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::BigEndian);
    static const quint8 magic[16] = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95,
                                     0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};
    out.writeRawData(reinterpret_cast<const char *>(magic), sizeof magic);
    // Each hash entry is two quint32 values, 8 bytes, so three messages give a block length of 24;
    // no messages give empty blocks.
    out << quint8(0x42) << quint32(hashes.size() * 8);
    for (const auto &entry : hashes)
        out << entry.first << entry.second;
    out << quint8(0x69) << quint32(table.size());
    out.writeRawData(table.constData(), table.size());
    // Reports the stream's state after the last write, so a short write shows up as false.
    return out.status() == QDataStream::Ok;
}

} // namespace TranslationFile
