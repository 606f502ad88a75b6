#pragma once

#include "platform/TestTime.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

// A local time of the test's time zone, summer time decided by the date.
inline std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t = MakeTm(year, month, day, hour, minute, second);
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Sets a file's last-write (and access) time.
inline void SetTime(const std::string& path, std::time_t t) {
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}
