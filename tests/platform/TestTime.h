#pragma once

#include "platform/DosDate.h"
#include "platform/Regional.h"

#include <cstdint>
#include <ctime>

// A broken-down time from its civil fields (month 1..12, weekday 0 = Sunday).
inline std::tm MakeTm(int year, int month, int day, int hour, int minute, int second,
                      int wday = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_wday = wday;
    return t;
}

// A local date and time (seconds 0) packed as an archive stores it, for rows made by hand.
inline std::int32_t PackedTime(int year, int month, int day, int hour, int minute) {
    return platform::PackDosDateTime(MakeTm(year, month, day, hour, minute, 0)).value();
}

// Regional settings changed for one test, French again afterwards.
class RegionalGuard {
public:
    explicit RegionalGuard(const platform::RegionalSettings& s) { platform::SetRegional(s); }
    ~RegionalGuard() { platform::SetRegional(platform::FrenchRegional()); }
    RegionalGuard(const RegionalGuard&) = delete;
    RegionalGuard& operator=(const RegionalGuard&) = delete;
};
