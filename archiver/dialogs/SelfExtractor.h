#pragma once

#include <functional>
#include <string>

class TArchiveSession;

namespace platform::ui {
struct FileDialogRequest;
}

// The command that turns the open archive into a program carrying it (BuildSelfExtractor,
// engine/SelfExtractorFile.h) from the stub "sfx.bin" in ExeDir.

// The command's handler. The archive is state's ArchiveFile, exeDir the programs' folder
// (ending in "/"); listChanged is the main window's ListChanged, archiverExecute runs the
// archive run that the archive-first prompt offers, and setBusyCursor shows the main window's
// busy cursor while the program is built.
void SelfExtractorExecute(const TArchiveSession& state, const std::string& exeDir,
                          platform::ui::FileDialogRequest& SaveDialog1, bool listChanged,
                          const std::function<void()>& archiverExecute,
                          const std::function<void(bool busy)>& setBusyCursor);
