#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// MS-DOS packed date and time: date in the high 16 bits (year-1980 in 31..25, month in 24..21,
// day in 20..16), time in the low 16 (hour 15..11, minute 10..5, seconds/2 in 4..0).
namespace platform {

// Packs a broken-down local time; nullopt when its year lies outside 1980..2107.
std::optional<std::int32_t> PackDosDateTime(const std::tm& local);
// Packs a time_t as local time (localtime_r); nullopt outside 1980..2107.
std::optional<std::int32_t> TimeToDosDateTime(std::time_t t);
// Unpacks; nullopt when the value is no valid date and time (month 0 or 13, day 0, day past
// the month's end, hour 24 and over, minute 60 and over, seconds 60 and over).
std::optional<std::tm> UnpackDosDateTime(std::int32_t packed);
// The packed last-write time of a file; nullopt when the file does not exist or its time has
// no packed form.
std::optional<std::int32_t> FileAgeDos(const std::string& path);

} // namespace platform
