#include "platform/Utf8.h"

#include <locale.h>
#include <wctype.h>

namespace platform {

namespace {

constexpr char32_t invalidBase = 0xDC00;

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Our own locale object: the process locale may be "C", whose tables know ASCII only.
locale_t unicodeCtype() {
    static const locale_t loc = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (l == static_cast<locale_t>(nullptr))
            l = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

} // namespace

char32_t NextCodePoint(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    }
    if (len == 0 || i + len > s.size()) {
        ++i;
        return invalidBase + b0;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (!isContinuation(b)) {
            ++i;
            return invalidBase + b0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no valid UTF-8.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return invalidBase + b0;
    }
    i += len;
    return cp;
}

char32_t FoldCase(char32_t c) {
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    const locale_t loc = unicodeCtype();
    if (loc == static_cast<locale_t>(nullptr))
        return c;
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), loc));
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (FoldCase(NextCodePoint(a, i)) != FoldCase(NextCodePoint(b, j)))
            return false;
    }
    return i == a.size() && j == b.size();
}

std::size_t Utf8CutLength(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes)
        return s.size();
    // Back off over continuation bytes to the start of the sequence that would be split; a run
    // longer than a sequence can be is no UTF-8 and is cut where asked.
    std::size_t n = maxBytes;
    for (int k = 0; k < 3 && n > 0 && isContinuation(static_cast<unsigned char>(s[n])); ++k)
        --n;
    return isContinuation(static_cast<unsigned char>(s[n])) ? maxBytes : n;
}

} // namespace platform
