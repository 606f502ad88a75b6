/*
 * Formats numbers and dates by hand with the separators and names of the current RegionalSettings,
 * not with the C library's locale. FormatFloatN gets rounded fixed-point digits from fixedDigits,
 * then inserts the thousand separator every three integer digits and adds the decimal separator.
 * FormatDateTime reads a pattern of letter runs, quotes and separators and writes the matching
 * fields of a std::tm; the time_t form converts to local time first.
 */
#include "platform/Format.h"

#include "platform/Regional.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {

// Fixed-point digits of |value| rounded half away from zero at `decimals`, with '.' as the
// point whatever the C locale says. The value is first written exactly enough (20 digits past
// the cut) that a half is a true half of the binary value, not an artefact.
std::string fixedDigits(double value, int decimals, bool& negative) {
    // The sign comes from the sign bit, so -0.0 counts as negative too; the digits are built from
    // the magnitude.
    negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    if (!std::isfinite(magnitude))
        return std::isnan(magnitude) ? "NAN" : "INF";
    char buf[512];
    // Room for 309 integer digits and 38 decimals.
    const auto res =
        std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed, decimals + 20);
    std::string digits(buf, res.ptr);
    const std::size_t dot = digits.find('.');
    const std::size_t keep = decimals == 0 ? dot : dot + 1 + static_cast<std::size_t>(decimals);
    // The digit just after the kept ones decides. With 0 decimals that is the first digit after
    // the point, and the point itself is cut off.
    const bool roundUp = digits[dot + 1 + static_cast<std::size_t>(decimals)] >= '5';
    digits.resize(keep);
    // The carry runs leftward past the point: rounding up "9.99" turns every digit to '0', then a
    // leading '1' gives "10.00".
    if (roundUp) {
        std::size_t i = digits.size();
        while (i > 0) {
            --i;
            if (digits[i] == '.')
                continue;
            if (digits[i] != '9') {
                ++digits[i];
                break;
            }
            digits[i] = '0';
            if (i == 0)
                digits.insert(digits.begin(), '1');
        }
    }
    return digits;
}

} // namespace

std::string FormatFloatN(double value, int decimals) {
    // Decimals are clamped to 0..18, so to_chars is asked for at most 38 decimals.
    if (decimals < 0)
        decimals = 0;
    if (decimals > 18)
        decimals = 18;
    const RegionalSettings& r = Regional();
    bool negative = false;
    const std::string digits = fixedDigits(value, decimals, negative);
    const std::string sign = negative ? "-" : "";
    std::string intPart = digits;
    std::string fracPart;
    const auto dot = digits.find('.');
    if (dot != std::string::npos) {
        intPart = digits.substr(0, dot);
        fracPart = digits.substr(dot + 1);
    }
    std::string grouped;
    const std::size_t n = intPart.size();
    // A separator follows a digit when a multiple of three digits remains: "1234567" becomes "1
    // 234 567" with ' ' as the separator.
    for (std::size_t i = 0; i < n; ++i) {
        grouped += intPart[i];
        const std::size_t left = n - i - 1;
        if (left > 0 && left % 3 == 0)
            grouped += r.ThousandSeparator;
    }
    // A value that rounds to zero prints without its sign, as "-0,00" would mislead.
    bool allZero = true;
    for (char c : intPart + fracPart)
        if (c != '0')
            allZero = false;
    std::string out = (allZero ? std::string() : sign) + grouped;
    if (!fracPart.empty())
        out += r.DecimalSeparator + fracPart;
    return out;
}

namespace {

// Zero-padded to the given width; a wider value keeps all its digits, so pad(2024, 2) is "2024".
std::string pad(int v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    return buf;
}

} // namespace

std::string FormatDateTime(const std::string& pattern, const std::tm& t) {
    const RegionalSettings& r = Regional();
    std::string out;
    char lastToken = 0;
    std::size_t i = 0;
    const std::size_t n = pattern.size();
    // Consumes the run of c starting at i, ignoring case, and returns its length, which picks the
    // field's form.
    auto count = [&](char c) {
        std::size_t k = i;
        while (k < n && std::toupper(static_cast<unsigned char>(pattern[k])) == c)
            ++k;
        const std::size_t cnt = k - i;
        i = k;
        return cnt;
    };
    while (i < n) {
        const char raw = pattern[i];
        char token = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
        // Bytes with the high bit set are copied unchanged, so non-ASCII text in the pattern is
        // never read as a field.
        if (raw & 0x80) {
            out += raw;
            ++i;
            continue;
        }
        if (token >= 'A' && token <= 'Z') {
            // An 'm' run right after an hour field means minutes: in "hh:mm" the last letter was
            // 'H', since ':' leaves lastToken alone.
            if (token == 'M' && lastToken == 'H')
                token = 'N';
            lastToken = token;
        }
        switch (token) {
        case 'Y': {
            const std::size_t c = count('Y');
            // One or two 'y' give the two-digit year, three or more the four-digit year; tm_year
            // counts from 1900.
            out += c <= 2 ? pad((t.tm_year + 1900) % 100, 2) : pad(t.tm_year + 1900, 4);
            break;
        }
        case 'M': {
            const std::size_t c = count('M');
            // An out-of-range tm_mon falls back to index 0, so the name tables are never indexed
            // outside 0..11.
            const int mon = t.tm_mon < 0 || t.tm_mon > 11 ? 0 : t.tm_mon;
            if (c == 1)
                out += std::to_string(mon + 1);
            else if (c == 2)
                out += pad(mon + 1, 2);
            else if (c == 3)
                out += r.ShortMonthNames[mon];
            else
                out += r.LongMonthNames[mon];
            break;
        }
        case 'N': {
            // 'm' after an hour, or 'n': minutes
            const char c0 = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
            // The run is counted on the letter actually present, 'M' or 'N', since the token was
            // changed to 'N'.
            const std::size_t c = count(c0);
            out += c == 1 ? std::to_string(t.tm_min) : pad(t.tm_min, 2);
            break;
        }
        case 'D': {
            const std::size_t c = count('D');
            // One or two 'd' give the day of the month, while longer runs give a weekday name from
            // tm_wday, which is clamped to index 0 when out of range.
            const int wd = t.tm_wday < 0 || t.tm_wday > 6 ? 0 : t.tm_wday;
            if (c == 1)
                out += std::to_string(t.tm_mday);
            else if (c == 2)
                out += pad(t.tm_mday, 2);
            else if (c == 3)
                out += r.ShortDayNames[wd];
            else
                out += r.LongDayNames[wd];
            break;
        }
        case 'H': {
            const std::size_t c = count('H');
            out += c == 1 ? std::to_string(t.tm_hour) : pad(t.tm_hour, 2);
            break;
        }
        case 'S': {
            const std::size_t c = count('S');
            out += c == 1 ? std::to_string(t.tm_sec) : pad(t.tm_sec, 2);
            break;
        }
        case 'Z': {
            const std::size_t c = count('Z');
            // std::tm has no milliseconds, so 'z' prints zeros: one for "z", three for longer
            // runs.
            out += c == 1 ? "0" : "000";
            break;
        }
        case '/':
            // '/' and ':' in the pattern become the regional date and time separators rather than
            // being copied.
            out += r.DateSeparator;
            ++i;
            break;
        case ':':
            out += r.TimeSeparator;
            ++i;
            break;
        case '\'':
        case '"': {
            // Quoted text is copied literally up to the next quote of the same kind; an unclosed
            // quote runs to the end of the pattern.
            const char q = raw;
            ++i;
            while (i < n && pattern[i] != q)
                out += pattern[i++];
            if (i < n)
                ++i;
            break;
        }
        default:
            out += raw;
            ++i;
            break;
        }
    }
    return out;
}

std::string FormatDateTime(const std::string& pattern, std::time_t when) {
    std::tm t{};
    ::localtime_r(&when, &t);
    return FormatDateTime(pattern, t);
}

} // namespace platform
