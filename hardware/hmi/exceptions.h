#pragma once

#include "base/cardmask.h"

#include <QByteArray>

#include <cstdint>
#include <exception>
#include <string>

// Malformed interface-board frames. The frame handler catches these by class.
// Each keeps its second, non-const `what`; the standard one returns the same
// text, so a handler that only knows std::exception logs what happened.
namespace VT {
namespace nrv {

class InvalidMessageStructure : public std::exception
{
public:
    const char *what() const noexcept override { return "message is not properly formatted"; }
    virtual const char *what() noexcept { return static_cast<const InvalidMessageStructure *>(this)->what(); }
};

class TOFNotSupported : public std::exception
{
public:
    const char *what() const noexcept override { return "type of frame not supported"; }
    virtual const char *what() noexcept { return static_cast<const TOFNotSupported *>(this)->what(); }
};

class UnsupportedVersionException : public std::exception
{
public:
    // The version is the frame's first field, where a damaged card frame
    // may have put its number: the text shows that field (`field`, when
    // given, else the number) as the log shows it.
    explicit UnsupportedVersionException(int32_t version, const QByteArray &field = QByteArray())
        : m_version(version)
        , m_text("unsupported CommandProcessor version: "
                 + CardMask::shortField(field.isNull() ? QByteArray::number(version) : field).toStdString())
    {
    }

    int32_t version() const { return m_version; }

    const char *what() const noexcept override { return m_text.c_str(); }
    virtual const char *what() noexcept { return m_text.c_str(); }

private:
    int32_t m_version;
    std::string m_text;
};

class NoEnoughData : public std::exception
{
public:
    const char *what() const noexcept override { return "no enough data"; }
    virtual const char *what() noexcept { return static_cast<const NoEnoughData *>(this)->what(); }
};

class MessageTypeNotSupported : public std::exception
{
public:
    const char *what() const noexcept override { return "message type not supported"; }
    virtual const char *what() noexcept { return static_cast<const MessageTypeNotSupported *>(this)->what(); }
};

} // namespace nrv
} // namespace VT
