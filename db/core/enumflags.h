#pragma once

#include <type_traits>

// A word of combinable flags of one enumeration. AllFlags is the union of the
// flags the enumeration defines; the word itself keeps whatever bits it is
// given, so callers may pass a plain number.
template <typename Enum, unsigned AllFlags>
class EnumFlags
{
    static_assert(std::is_enum<Enum>::value, "EnumFlags needs an enumeration");

public:
    using enum_type = Enum;
    static constexpr unsigned all_flags = AllFlags;

    constexpr EnumFlags() noexcept = default;
    constexpr EnumFlags(Enum flag) noexcept : m_word(static_cast<unsigned>(flag)) {}
    constexpr EnumFlags(unsigned word) noexcept : m_word(word) {}

    constexpr unsigned value() const noexcept { return m_word; }
    constexpr bool test(Enum flag) const noexcept
    {
        return (m_word & static_cast<unsigned>(flag)) == static_cast<unsigned>(flag) && static_cast<unsigned>(flag) != 0;
    }
    constexpr bool empty() const noexcept { return m_word == 0; }
    constexpr explicit operator bool() const noexcept { return m_word != 0; }

    constexpr EnumFlags &operator|=(EnumFlags other) noexcept
    {
        m_word |= other.m_word;
        return *this;
    }
    constexpr EnumFlags &operator&=(EnumFlags other) noexcept
    {
        m_word &= other.m_word;
        return *this;
    }
    friend constexpr EnumFlags operator|(EnumFlags a, EnumFlags b) noexcept { return EnumFlags(a.m_word | b.m_word); }
    friend constexpr EnumFlags operator&(EnumFlags a, EnumFlags b) noexcept { return EnumFlags(a.m_word & b.m_word); }
    friend constexpr bool operator==(EnumFlags a, EnumFlags b) noexcept { return a.m_word == b.m_word; }
    friend constexpr bool operator!=(EnumFlags a, EnumFlags b) noexcept { return a.m_word != b.m_word; }

private:
    unsigned m_word = 0;
};
