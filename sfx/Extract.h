#pragma once

#include <string>

// The stub's exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Extracts every member of the archive inside programFile (the stub, the archive, the stub's
// size as a 32-bit little-endian integer) below dest, which ends in "/", rebuilding the stored
// tree. Reports on stdout and stderr; returns the exit code.
int Extract(const std::string& programFile, const std::string& dest);
