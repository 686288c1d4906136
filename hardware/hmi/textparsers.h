#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Number parsing for frame fields. Qt's integer conversion of the given base:
// surrounding white space and a sign are accepted, anything else that is not
// a digit fails. Every failure throws std::invalid_argument; no defaults.

int32_t getInt32(const QString &text, int base);
int32_t getInt32(const QByteArray &text, int base);

// Same signed 32-bit conversion as getInt32, handed back unsigned.
uint32_t getUInt32(const QString &text, int base);
uint32_t getUInt32(const QByteArray &text, int base);

int64_t getInt64(const QString &text, int base);
int64_t getInt64(const QByteArray &text, int base);

uint64_t getUInt64(const QString &text, int base);
uint64_t getUInt64(const QByteArray &text, int base);

// "0x" followed by one character per pair of hexadecimal digits (its code
// modulo 256); a pair that is not a hexadecimal number gives the character 0.
// "3132" gives "0x12".
QString hexToAscii(const QByteArray &hexDigits);
