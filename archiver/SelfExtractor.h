#pragma once

#include <functional>
#include <string>

class EngineHost;

namespace platform::ui {
struct FileDialogRequest;
}

// The command that turns the open archive into a program carrying it: a copy of the stub
// "sfx.bin" from ExeDir, the whole archive, then the stub's size as 32-bit little-endian.

// Writes stub + archive + the stub's size to target. The bytes go to a fresh hidden file in
// target's folder, flushed and marked executable, which is renamed over target only once
// whole: a failure raises the platform's error and leaves target as it was.
void BuildSelfExtractor(const std::string& stub, const std::string& archive,
                        const std::string& target);

// The command's handler. ArchiveFile, ExeDir, the cursor and the boxes come from the host;
// listChanged is the main window's ListChanged, and archiverExecute runs the archive run that
// the archive-first prompt offers.
void SelfExtractorExecute(EngineHost& host, platform::ui::FileDialogRequest& SaveDialog1,
                          bool listChanged, const std::function<void()>& archiverExecute);
