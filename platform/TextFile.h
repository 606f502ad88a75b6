#pragma once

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

// Replaces a file whole: the bytes go to a new file beside it that is flushed to disk and
// then renamed over it, so that a failure leaves the old file (or none) and never half a file.
// The file keeps its permissions; a link is followed and its target replaced. Returns 0, or
// the errno of the failure, the temporary file being removed.
int ReplaceFileWhole(const std::string& path, const std::string& bytes);

} // namespace platform
