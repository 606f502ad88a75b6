#pragma once

#include <functional>
#include <string>

class EngineHost;

namespace platform::ui {
struct FileDialogRequest;
}

// The command that turns the open archive into a program carrying it (BuildSelfExtractor,
// engine/SelfExtractorFile.h) from the stub "sfx.bin" in ExeDir.

// The command's handler. ArchiveFile, ExeDir, the cursor and the boxes come from the host;
// listChanged is the main window's ListChanged, and archiverExecute runs the archive run that
// the archive-first prompt offers.
void SelfExtractorExecute(EngineHost& host, platform::ui::FileDialogRequest& SaveDialog1,
                          bool listChanged, const std::function<void()>& archiverExecute);
