#pragma once

#include <functional>
#include <string>

struct EngineContext;

// Extracting one member of the archive for the viewer.

// Extracts the member of the listing's current row (full path fullPath) into a folder of this
// process in the work folder, shows it with `show` and removes it afterwards. Each refusal
// (no record position, another member there, a foreign archive, an unsafe stored name, a member
// that does not expand) is one message box and no `show`. Nothing happens without an archive
// on disk.
void ViewArchivedMember(const EngineContext& host, const std::string& fullPath,
                        const std::function<void(const std::string& path)>& show);
