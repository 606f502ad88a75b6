#pragma once

#include <string>
#include <vector>

// Shell services: opening documents, starting programs, desktop entries, safe renames.
namespace platform {

// Result codes of the launchers, numbered as the class library's shell function numbers
// them, so that callers keep one table of messages: above 32 is success.
constexpr int ShellOk = 42;
constexpr int ShellFileNotFound = 2;
constexpr int ShellPathNotFound = 3;
constexpr int ShellNotEnoughMemory = 8;
constexpr int ShellBadFormat = 11;
constexpr int ShellNoAssociation = 31;

// Opens a document or URL with the desktop's opener (xdg-open) in the given working folder
// ("" keeps ours) and waits for the opener's verdict: exit 0 ShellOk, 2 (file missing)
// ShellFileNotFound, any other failure ShellNoAssociation; a missing folder ShellPathNotFound.
// An opener still busy after a few seconds (one that shows the file itself) counts as success.
int OpenDocument(const std::string& target, const std::string& folder);

// Starts a program detached (its own session, not our child) with these arguments, in the
// working folder ("" keeps ours). A name without "/" is looked up in PATH. A missing program
// gives ShellFileNotFound, a file that cannot run ShellBadFormat, a missing folder
// ShellPathNotFound.
int StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder);

// What the shell does with a file name: a relative name is taken in the folder; a program
// (an executable file that is a binary or a "#!" script) is started with the arguments, any
// other existing file or a URL is opened as a document; a missing file gives
// ShellFileNotFound.
int ShellOpen(const std::string& file, const std::vector<std::string>& args, const std::string& folder);

// An executable regular file that is an ELF binary or begins with "#!".
bool IsProgramFile(const std::string& path);

// The French message for a launcher code (file and folder as the caller gave them); "" for
// success and for codes that have none.
std::string ShellErrorText(int code, const std::string& file, const std::string& folder);

// Test seam: the program used by OpenDocument; "" restores xdg-open.
void SetDocumentOpener(const std::string& program);

// One argument of a desktop entry's Exec key: always quoted, with the quoting and the
// string escapes of the Desktop Entry rules and "%" doubled, so that no character of it can
// reach a shell or a field code.
std::string DesktopExecArgument(const std::string& arg);
// A string or localestring value of a desktop entry, escaped.
std::string DesktopStringValue(const std::string& s);

// Writes (or replaces) a desktop entry that starts program: Type=Application, Name, Exec.
// Missing parent folders are created. Returns 0 or the errno of the failure.
int WriteDesktopEntry(const std::string& file, const std::string& name, const std::string& program);

// Renames a file or folder without ever replacing an existing target (renameat2 with
// RENAME_NOREPLACE, or link and unlink where the file system lacks it). Returns 0 or the
// errno that explains the refusal (EEXIST for an existing target).
int RenameNoReplace(const std::string& from, const std::string& to);
// The fallback by link and unlink (and, where hard links are refused, a checked rename).
int RenameNoReplaceByLink(const std::string& from, const std::string& to);

} // namespace platform
