#pragma once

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
