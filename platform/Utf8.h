#pragma once

#include <cstddef>
#include <string_view>

// Small UTF-8 helpers for byte strings that are UTF-8 by convention but may hold any bytes.
namespace platform {

// The code point that starts at s[i]; i moves past it. A byte that begins no valid sequence
// is returned alone as 0xDC00 + byte (a value no valid sequence decodes to), so that
// invalid text still compares byte for byte.
char32_t NextCodePoint(std::string_view s, std::size_t& i);

// Simple case folding (to lower case) of one code point: ASCII always, the other letters by
// the C library's Unicode tables when they are installed.
char32_t FoldCase(char32_t c);

// Equal without regard to case, by FoldCase.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// The largest length <= maxBytes at which s can be cut without splitting a UTF-8 sequence.
std::size_t Utf8CutLength(std::string_view s, std::size_t maxBytes);

} // namespace platform
