#pragma once

#include <cstdint>
#include <string>

class EngineAsk;

// Small stateless helpers on files, drives and the shell. Paths use "/"; folders end in "/".
// Those that report a failure show it through the asking side's message boxes.

// A folder of the user's by its shell-folder name, compared without regard to case:
// "STARTUP" is the autostart folder; "DESKTOP", "PERSONAL", "MY MUSIC", "MY PICTURES",
// "MY VIDEO", "TEMPLATES" come from the XDG user folders, "APPDATA", "LOCAL APPDATA" and
// "CACHE" are the XDG base folders. Returned without a trailing "/" (callers add one); ""
// when unknown or not set.
std::string GetShellFolder(const std::string& valueName);

// Writes a desktop entry that starts target; ".desktop" is appended to the link file unless
// its extension already is that, in any case. An existing entry is replaced, a missing folder
// created; a failure to write passes silently.
void CreateShortcut(const std::string& target, const std::string& linkFile);

// Renames without ever replacing an existing file; a refusal shows one error box with the
// system's reason. True when the rename was made.
bool ShellRenameFile(EngineAsk& ask, const std::string& oldName, const std::string& newName);

// True when the path names an existing folder (a link to one counts). A path that ends with
// "/", the root among them, names no folder entry and gives false.
bool IsDirectory(const std::string& path);

// True when the path (or its nearest existing parent) lies on an optical disc.
bool IsCDRomDrive(const std::string& path);

// The temporary folder, with its trailing "/".
std::string GetTempDirectory();

// Copies the whole source over the destination (created, or emptied when it exists); the
// source is held exclusively meanwhile. Failures raise the platform's stream errors; when the
// source cannot be opened the destination is not touched.
void CopyFileByStream(const std::string& source, const std::string& destination);

// Copies source to target without ever leaving a partial target: the copy is written to a
// fresh file of this process in the target's folder, synced and only then renamed over target
// (a link there is replaced, not written through), so an existing target stays untouched
// until the copy is whole. The copy gets the mode of a new file. Nothing is created when the
// source cannot be read. Any failure raises the platform's error and removes the fresh file.
void CopyFileIntoPlace(const std::string& source, const std::string& target);

// True when the file system holding target (or its nearest existing parent) has more than
// the file's size plus 100 bytes free; a missing file counts 0 bytes. Sizes are 64-bit.
bool EnoughDiskSpace(const std::string& file, const std::string& target);

// Size of a file, or of the first file (by name) that a mask in the last component matches;
// 0 for a folder or when nothing matches. The result is the low 32 bits of the size read as
// signed, as the archive format's Size field stores it: a file of 2 GiB or more comes out
// wrapped, so callers that must know use FileSizeByName64.
std::int32_t FileSizeByName(const std::string& path);
// The same search with the whole size.
std::int64_t FileSizeByName64(const std::string& path);

// Opens a document or starts a program through the shell, in the folder; a failure is shown
// in an error box with the French message of its code.
void ShellOpenFile(EngineAsk& ask, const std::string& file, const std::string& folder);
