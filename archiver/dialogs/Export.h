#pragma once

#include <functional>
#include <string>

class TArchiveListing;

namespace platform::ui {
struct FileDialogRequest;
}

// The listing as text: one line per row, in listing order, the name, folder, size, compressed
// size, date and type joined by ";" (no quoting: a ";" inside a value is written as it is),
// each line ending in CR LF. The bytes are those the listing holds.
std::string ListingTextLine(const TArchiveListing& listing, int row);

// Writes the listing's text into path, created or emptied first. Raises the platform's error
// types; the lines written before a failure stay in the file.
void WriteListingText(const TArchiveListing& listing, const std::string& path);

// The text export command: asks for the file through saveDialog1 (the main window's shared
// save dialog, whose settings it leaves set), asks before it replaces a file, writes the text
// under the busy cursor (setBusyCursor, the main window's).
void SaveText_ArchExecute(const TArchiveListing& listing,
                          platform::ui::FileDialogRequest& saveDialog1,
                          const std::function<void(bool busy)>& setBusyCursor);
