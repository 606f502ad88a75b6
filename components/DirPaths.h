#pragma once

#include <string>

// Path helpers of the folder tree; a node's path always ends in "/".
namespace dirpaths {

// The number of "/" in s.
int CountDelimiters(const std::string& s);
// s up to and including its n-th "/"; s itself when it has fewer.
std::string PathPrefix(const std::string& s, int n);
// s + "/", unless s is empty or already ends in "/".
std::string AddDelimiter(const std::string& s);
// The last name of a path, its trailing "/" ignored; "/" for the root.
std::string LastComponent(const std::string& path);
// Something (file or folder) exists at the path; a trailing "/" is not asked of a file.
bool PathExists(const std::string& path);
// The path lies strictly below the folder (both ending in "/").
bool IsBelow(const std::string& path, const std::string& folder);

} // namespace dirpaths
