#pragma once

#include "common/GzipFixture.h"

#include <zlib.h>

#include <cstdint>
#include <string>

// Gzip members built field by field, for data a writer other than zlib's might store.

// Raw deflate of the content, as a gzip member carries it.
inline std::string RawDeflate(const std::string& data) {
    return ZlibDeflated(data, -MAX_WBITS);
}

inline std::string LE(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// A gzip member with the optional header fields asked for; the header CRC is right.
struct Fields {
    std::string extra{};
    std::string name{};
    std::string comment{};
    bool headerCrc = false;
};

inline std::string HeaderOf(const Fields& f) {
    unsigned char flags = 0;
    if (!f.extra.empty())
        flags |= 4;
    if (!f.name.empty())
        flags |= 8;
    if (!f.comment.empty())
        flags |= 16;
    if (f.headerCrc)
        flags |= 2;
    std::string h = {'\x1F', '\x8B', 8, static_cast<char>(flags), 1, 2, 3, 4, 0, 3};
    if (!f.extra.empty())
        h += LE(static_cast<std::uint32_t>(f.extra.size()), 2) + f.extra;
    if (!f.name.empty())
        h += f.name + '\0';
    if (!f.comment.empty())
        h += f.comment + '\0';
    if (f.headerCrc)
        h += LE(crc32(0, reinterpret_cast<const Bytef*>(h.data()), static_cast<uInt>(h.size())) &
                    0xFFFF,
                2);
    return h;
}

inline std::string TrailerOf(const std::string& content) {
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    return LE(static_cast<std::uint32_t>(crc), 4) +
           LE(static_cast<std::uint32_t>(content.size()), 4);
}

inline std::string GzipWith(const Fields& f, const std::string& content) {
    return HeaderOf(f) + RawDeflate(content) + TrailerOf(content);
}

// The member with one byte replaced, for damaged fixtures.
inline std::string WithByte(std::string member, std::size_t at, char value) {
    member[at] = value;
    return member;
}

// The member with its byte fromEnd places from the end flipped: a check that must fail.
inline std::string WithByteFlippedFromEnd(std::string member, std::size_t fromEnd) {
    member[member.size() - fromEnd] ^= 0x55;
    return member;
}
