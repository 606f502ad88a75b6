#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The stub's exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Extracts every member of the archive inside programFile (the stub, the archive, the stub's
// size as a 32-bit little-endian integer) below dest, which ends in "/", rebuilding the stored
// tree. Reports on stdout and stderr; returns the exit code.
int Extract(const std::string& programFile, const std::string& dest);

// The text as one line for a terminal: its line breaks (CR, CR LF, LF) joined by a blank, any
// other control character shown as "?".
std::string PlainLine(std::string_view text);
// That line and a line feed, on out.
void PrintLine(std::FILE* out, std::string_view text);
