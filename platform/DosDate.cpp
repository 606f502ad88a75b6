/*
 * Converts between broken-down local times and the packed MS-DOS date and time. PackDosDateTime
 * checks each field's range and then shifts it into place. TimeToDosDateTime and FileAgeDos reach
 * it through localtime_r. UnpackDosDateTime does the reverse: it splits the fields out, rejects
 * impossible dates, and fills in the weekday and the day of the year with the helpers here.
 */
#include "platform/DosDate.h"

#include <sys/stat.h>

namespace platform {

namespace {

bool isLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month is 1-based (1..12) and its range is checked by the caller. 2100 lies within the packed
    // range yet is no leap year, so its February keeps 28 days.
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Weekday (0 = Sunday) of a civil date, without mktime: an unpacked local time may fall in a
// daylight-saving gap that mktime would shift.
int weekday(int year, int month, int day) {
    static const int offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3)
        --year;
    // Worked through for 2024-03-01: 2024 + 506 - 20 + 5 + offsets[2] (2) + 1 = 2518, and 2518 % 7
    // = 5, a Friday. January and February count against the year before, so that a leap day falls
    // at the year's end.
    return (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7;
}

int dayOfYear(int year, int month, int day) {
    int n = day - 1;
    for (int m = 1; m < month; ++m)
        n += daysInMonth(year, m);
    return n;
}

} // namespace

std::optional<std::int32_t> PackDosDateTime(const std::tm& local) {
    const int year = local.tm_year + 1900;
    // The year field has seven bits, which hold 0..127 above 1980.
    if (year < 1980 || year > 2107)
        return std::nullopt;
    if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_mday > 31 ||
        local.tm_hour < 0 || local.tm_hour > 23 || local.tm_min < 0 || local.tm_min > 59 ||
        local.tm_sec < 0 || local.tm_sec > 60)
        return std::nullopt;
    // A leap second has no packed form of its own; it keeps the last even second.
    const int sec = local.tm_sec > 59 ? 59 : local.tm_sec;
    // For 2024-03-15 the date is (44 << 9) | (3 << 5) | 15 = 22639; 10:30:45 gives (10 << 11) |
    // (30 << 5) | 22 = 21462, the odd second dropped.
    const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                               (static_cast<std::uint32_t>(local.tm_mon + 1) << 5) |
                               static_cast<std::uint32_t>(local.tm_mday);
    const std::uint32_t time = (static_cast<std::uint32_t>(local.tm_hour) << 11) |
                               (static_cast<std::uint32_t>(local.tm_min) << 5) |
                               static_cast<std::uint32_t>(sec / 2);
    // Years from 2044 set the sign bit: the value is compared as a signed integer.
    return static_cast<std::int32_t>((date << 16) | time);
}

std::optional<std::int32_t> TimeToDosDateTime(std::time_t t) {
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr)
        return std::nullopt;
    return PackDosDateTime(local);
}

std::optional<std::tm> UnpackDosDateTime(std::int32_t packed) {
    const auto bits = static_cast<std::uint32_t>(packed);
    // Seven bits always give a year within 1980..2107, so only the other fields need checking.
    const int year = 1980 + static_cast<int>(bits >> 25);
    const int month = static_cast<int>((bits >> 21) & 0x0F);
    const int day = static_cast<int>((bits >> 16) & 0x1F);
    const int hour = static_cast<int>((bits >> 11) & 0x1F);
    const int minute = static_cast<int>((bits >> 5) & 0x3F);
    const int seconds = static_cast<int>(bits & 0x1F) * 2;
    // The day is checked against its own month and year: 2023-02-29 gives nullopt while 2024-02-29
    // unpacks.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || seconds > 59)
        return std::nullopt;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = seconds;
    t.tm_wday = weekday(year, month, day);
    t.tm_yday = dayOfYear(year, month, day);
    // The packed form carries no daylight-saving flag, so it is left for mktime or the caller to
    // settle.
    t.tm_isdst = -1;
    return t;
}

std::optional<std::int32_t> FileAgeDos(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link gets its target's time. A folder has no packed age and gives
    // nullopt like a missing file.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return std::nullopt;
    return TimeToDosDateTime(st.st_mtime);
}

} // namespace platform
