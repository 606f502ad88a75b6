#pragma once

#include <ctime>
#include <string>

namespace platform {

// "%.Nn": the value with N decimals, rounded, and the regional decimal and thousands
// separators ("%.2n" of 1234567.891 in French: "1 234 567,89"). "%0.n" is decimals = 0.
std::string FormatFloatN(double value, int decimals);

// Date and time by a pattern of the class-library kind, in the regional settings:
// d dd ddd dddd, m mm mmm mmmm (minutes right after an hour token), yy yyyy, h hh, n nn,
// s ss, z zzz, "/" and ":" for the regional separators, text in '...' or "..." as it stands;
// every other character is copied.
std::string FormatDateTime(const std::string& pattern, const std::tm& when);
std::string FormatDateTime(const std::string& pattern, std::time_t when);

} // namespace platform
