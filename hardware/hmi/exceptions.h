#pragma once

#include <cstdint>
#include <exception>
#include <string>

// Malformed interface-board frames. The frame handler catches these by class.
// Each carries its text in a second, non-const `what`; the standard one is
// left as std::exception has it.
namespace VT {
namespace nrv {

class InvalidMessageStructure : public std::exception
{
public:
    using std::exception::what;
    virtual const char *what() noexcept { return "message is not properly formatted"; }
};

class TOFNotSupported : public std::exception
{
public:
    using std::exception::what;
    virtual const char *what() noexcept { return "message is not properly formatted"; }
};

class UnsupportedVersionException : public std::exception
{
public:
    explicit UnsupportedVersionException(int32_t version)
        : m_version(version)
        , m_text("unsupported CommandProcessor version: " + std::to_string(version))
    {
    }

    int32_t version() const { return m_version; }

    using std::exception::what;
    virtual const char *what() noexcept { return m_text.c_str(); }

private:
    int32_t m_version;
    std::string m_text;
};

class NoEnoughData : public std::exception
{
public:
    using std::exception::what;
    virtual const char *what() noexcept { return "no enough data"; }
};

class MessageTypeNotSupported : public std::exception
{
public:
    using std::exception::what;
    virtual const char *what() noexcept { return "message type not supported"; }
};

} // namespace nrv
} // namespace VT
