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
// (ending in "/"); archiveFirst is the main window's archive-first prompt (false: the user
// cancelled), and setBusyCursor shows the main window's busy cursor while the program is built.
void SelfExtractorExecute(const TArchiveSession& state, const std::string& exeDir,
                          platform::ui::FileDialogRequest& SaveDialog1,
                          const std::function<bool()>& archiveFirst,
                          const std::function<void(bool busy)>& setBusyCursor);
