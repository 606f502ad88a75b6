/*
 * Checks the packing of calendar times into the 32-bit DOS date-time word and back.
 * PackDosDateTime takes a std::tm and TimeToDosDateTime a time_t read as local time; both give an
 * empty optional outside 1980 to 2107. UnpackDosDateTime refuses impossible fields and fills the
 * weekday and year day. FileAgeDos packs a file's modification time. The expected local times
 * assume the Paris time zone, as the test comments state.
 */
#include "platform/DosDate.h"
#include "common/TempDir.h"
#include "TestTime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace platform;

namespace {

// Sets the access and modification times to the same whole second. Flags 0 makes utimensat follow
// a link. A failed ASSERT returns only from this helper, not from the calling test.
void setModTime(const std::string& path, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

} // namespace

TEST(DosDate, PacksFieldsIntoTheirBits) {
    struct Case {
        std::tm when;
        std::uint32_t packed;
    };
    // As the pack lambda further down spells out, the year minus 1980 starts at bit 25, the month
    // at 21, the day at 16, the hour at 11, the minute at 5, and the seconds halved fill the low
    // five bits. For 1980-01-01 00:00:00 that is (1 << 21) | (1 << 16) = 0x00210000.
    const Case cases[] = {
        {MakeTm(1980, 1, 1, 0, 0, 0), 0x00210000},
        // 2024-03-15 13:45:31: the odd second is cut to 30.
        {MakeTm(2024, 3, 15, 13, 45, 31), 0x586F6DAF},
        // The last packable moment sets the sign bit.
        {MakeTm(2107, 12, 31, 23, 59, 59), 0xFF9FBF7D},
    };
    for (const Case& c : cases) {
        const auto packed = PackDosDateTime(c.when);
        ASSERT_TRUE(packed.has_value());
        // The value is compared as unsigned so the case with the top bit set can be written as a
        // plain hex constant.
        EXPECT_EQ(static_cast<std::uint32_t>(*packed), c.packed);
    }
    // Year 2107 gives 127 << 25, which fills the top seven bits, so the signed result is negative.
    EXPECT_LT(*PackDosDateTime(MakeTm(2107, 12, 31, 23, 59, 59)), 0);
}

TEST(DosDate, YearsOutsideTheFormatHaveNoPackedForm) {
    // One second before 1980 already has no packed form, and neither has the first second of 2108.
    EXPECT_FALSE(PackDosDateTime(MakeTm(1979, 12, 31, 23, 59, 58)).has_value());
    EXPECT_FALSE(PackDosDateTime(MakeTm(2108, 1, 1, 0, 0, 0)).has_value());
    // 1970-01-01 in Paris and a date far in the future.
    EXPECT_FALSE(TimeToDosDateTime(0).has_value());
    // 4500000000 seconds is about 142 years after 1970, past the last packable year 2107.
    EXPECT_FALSE(TimeToDosDateTime(static_cast<std::time_t>(4500000000LL)).has_value());
}

TEST(DosDate, TimeIsPackedAsLocalTime) {
    // 2024-07-01 00:30:00 UTC is 02:30 in Paris (summer time), 2024-01-15 12:00 UTC is 13:00.
    struct Case {
        std::time_t utc;
        int year, month, day, hour, minute;
    };
    const Case cases[] = {
        {1719793800, 2024, 7, 1, 2, 30},
        {1705320000, 2024, 1, 15, 13, 0},
    };
    for (const Case& c : cases) {
        const auto packed = TimeToDosDateTime(c.utc);
        ASSERT_TRUE(packed.has_value());
        const auto back = UnpackDosDateTime(*packed);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->tm_year + 1900, c.year);
        EXPECT_EQ(back->tm_mon + 1, c.month);
        EXPECT_EQ(back->tm_mday, c.day);
        EXPECT_EQ(back->tm_hour, c.hour);
        EXPECT_EQ(back->tm_min, c.minute);
    }
}

TEST(DosDate, UnpackRoundTripsAndFillsTheWeekday) {
    const auto packed = PackDosDateTime(MakeTm(2024, 2, 29, 23, 59, 58));
    ASSERT_TRUE(packed.has_value());
    const auto t = UnpackDosDateTime(*packed);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->tm_year, 124);
    EXPECT_EQ(t->tm_mon, 1);
    EXPECT_EQ(t->tm_mday, 29);
    EXPECT_EQ(t->tm_hour, 23);
    EXPECT_EQ(t->tm_min, 59);
    EXPECT_EQ(t->tm_sec, 58);
    EXPECT_EQ(t->tm_wday, 4); // a Thursday
    // tm_yday counts from zero: 31 days of January plus 28 days of February before the 29th gives
    // 59.
    EXPECT_EQ(t->tm_yday, 59);
    EXPECT_EQ(UnpackDosDateTime(0x00210000)->tm_wday, 2); // 1980-01-01, a Tuesday
}

TEST(DosDate, UnpackRefusesImpossibleValues) {
    // Builds a packed word from raw fields with no check, so that month 13 or 30 half-seconds can
    // reach UnpackDosDateTime. half is the seconds divided by two.
    auto pack = [](unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                   unsigned half) {
        const std::uint32_t v = ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) |
                                (minute << 5) | half;
        return static_cast<std::int32_t>(v);
    };
    struct Case {
        const char* what;
        std::int32_t packed;
        bool valid;
    };
    const Case cases[] = {
        {"month 0", pack(2000, 0, 1, 0, 0, 0), false},
        {"month 13", pack(2000, 13, 1, 0, 0, 0), false},
        {"day 0", pack(2000, 1, 0, 0, 0, 0), false},
        {"30 February", pack(2000, 2, 30, 0, 0, 0), false},
        {"29 February of a common year", pack(2023, 2, 29, 0, 0, 0), false},
        {"29 February of a leap year", pack(2024, 2, 29, 0, 0, 0), true},
        {"31 April", pack(2024, 4, 31, 0, 0, 0), false},
        {"hour 24", pack(2000, 1, 1, 24, 0, 0), false},
        {"minute 60", pack(2000, 1, 1, 0, 60, 0), false},
        {"60 seconds", pack(2000, 1, 1, 0, 0, 30), false},
        {"58 seconds", pack(2000, 1, 1, 0, 0, 29), true},
        {"zero", 0, false},
    };
    // 30 halves would be 60 seconds and 29 halves 58. Zero means 1980 with month 0 and day 0, so
    // it is refused.
    for (const Case& c : cases)
        EXPECT_EQ(UnpackDosDateTime(c.packed).has_value(), c.valid) << c.what;
}

TEST(DosDate, FileAgeOfFilesOnly) {
    TempFolder dir;
    const std::string file = dir.write("a.txt", "x");
    setModTime(file, 1705320000); // 2024-01-15 13:00:00 in Paris
    const auto age = FileAgeDos(file);
    ASSERT_TRUE(age.has_value());
    EXPECT_EQ(*age, *PackDosDateTime(MakeTm(2024, 1, 15, 13, 0, 0)));

    const std::string old = dir.write("old.txt", "x");
    setModTime(old, 100000000); // 1973
    EXPECT_FALSE(FileAgeDos(old).has_value());
    // A missing path and a folder both give no value, so only files have an age.
    EXPECT_FALSE(FileAgeDos(dir / "missing").has_value());
    EXPECT_FALSE(FileAgeDos(dir.path()).has_value());
}
