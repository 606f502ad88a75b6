#pragma once

#include <string>

namespace platform {

// Windows file-mask matching: "*" any run of characters, "?" exactly one, letters compared
// without regard to case, "*.*" matches every name (also names without a point).
bool MatchesMask(const std::string& name, const std::string& mask);
// A mask holds "*" or "?".
bool HasWildcards(const std::string& s);

} // namespace platform
