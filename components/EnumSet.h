#pragma once

#include <cstdint>
#include <initializer_list>

// A set of the values of a small enumeration, held in one byte: bit n for the value of
// ordinal n, as the controls' set properties are stored.
template <typename E> class EnumSet {
public:
    constexpr EnumSet() = default;
    constexpr EnumSet(std::initializer_list<E> values) {
        for (E v : values)
            m_bits |= Bit(v);
    }
    static constexpr EnumSet FromBits(std::uint8_t bits) {
        EnumSet s;
        s.m_bits = bits;
        return s;
    }

    constexpr bool Contains(E v) const { return (m_bits & Bit(v)) != 0; }
    constexpr EnumSet& Include(E v) {
        m_bits |= Bit(v);
        return *this;
    }
    constexpr EnumSet& Exclude(E v) {
        m_bits &= static_cast<std::uint8_t>(~Bit(v));
        return *this;
    }
    constexpr bool Empty() const { return m_bits == 0; }
    constexpr std::uint8_t Bits() const { return m_bits; }
    constexpr bool operator==(const EnumSet&) const = default;

private:
    static constexpr std::uint8_t Bit(E v) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(v));
    }

    std::uint8_t m_bits = 0;
};
