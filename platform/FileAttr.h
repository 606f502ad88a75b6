#pragma once

#include <string>

// File attributes in the bit values of the class library, mapped onto this platform:
// read-only = no write permission for the owner; hidden = the name begins with "."
// (cannot be set or cleared); system, archive and volume label: no file has them.
namespace platform {

constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faSysFile = 0x04;
constexpr int faVolumeID = 0x08;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;
constexpr int faSymLink = 0x40;
constexpr int faAnyFile = 0x3F;

// The attributes of a file or folder (a link is followed); -1 when it does not exist.
int FileGetAttr(const std::string& path);
// Applies the read-only bit of attr (the only one this platform can change): clearing it adds
// the owner's write permission, setting it removes it. True on success.
bool FileSetAttr(const std::string& path, int attr);

} // namespace platform
