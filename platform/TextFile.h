#pragma once

#include "platform/FileStream.h"

#include <string>
#include <vector>

// Whole-file text helpers shared by the settings files, the journal and the selection lists.
// Bytes are kept as they are: no code-page conversion.
namespace platform {

// Lines of a text: a line ends at CR, at LF or at CR LF; a last line without a line end is
// kept; a text that ends with a line end has no empty line after it.
std::vector<std::string> SplitTextLines(const std::string& text);
// Every line followed by CR LF, the last one included.
std::string JoinTextLines(const std::vector<std::string>& lines);

// Reads a whole file into out; 0, or the errno of the failure (ENOENT when it does not exist).
int ReadFileWhole(const std::string& path, std::string& out);

// The file a write to path goes to: path itself, or, through the user's own links in folders
// nobody else may write, the file they name. A link, or a file not this user's, in a folder
// others may write (another user could have put it there: a shared install, /tmp) is never
// followed: Planted is set, and a write replaces that name by a file of the user's own.
struct WriteTarget {
    std::string Path;
    bool Planted = false;
};
WriteTarget ResolveWriteTarget(const std::string& path);

// As ReadFileWhole, for a file about to be written back whole (the journal, a settings file):
// what ResolveWriteTarget takes for planted is not read (ENOENT), so that nothing of another
// user's making, nor the file a planted link names, finds its way into the file written.
int ReadFileForRewrite(const std::string& path, std::string& out);

// Replaces a file whole: the bytes go to a new file beside it that is flushed to disk and
// then renamed over it, so that a failure leaves the old file (or none) and never half a file.
// The file keeps its permissions; the user's own link is followed and its target replaced, a
// planted one (ResolveWriteTarget) replaced itself. Returns 0, or the errno of the failure, the
// temporary file being removed.
int ReplaceFileWhole(const std::string& path, const std::string& bytes);

// OpenMode::Create for a file written as it goes (exported text): a planted name
// (ResolveWriteTarget) is replaced by a new file of the user's own, never written through.
// FileCreateError.
FileStream CreateFileForWriting(const std::string& path);

} // namespace platform
