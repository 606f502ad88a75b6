#pragma once

#include <string>

// The program that carries an archive: a copy of the stub "sfx.bin", the whole archive, then
// the stub's size as 32-bit little-endian.

// Writes stub + archive + the stub's size to target. The bytes go to a fresh file of this
// process in target's folder, synced and marked executable (the mode a linker would give it),
// which is renamed over target only once whole: a failure raises the platform's error and
// leaves target as it was. The archive may be read and written by others meanwhile.
void BuildSelfExtractor(const std::string& stub, const std::string& archive,
                        const std::string& target);
