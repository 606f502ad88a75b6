/*
 * Turns an archive listing into text lines and saves them in a file the user picks.
 * SaveText_ArchExecute fills the shared save dialog and asks before replacing a file. It then
 * calls WriteListingText under the busy cursor. WriteListingText builds each row with
 * ListingTextLine and hands the text to the stream in pieces of at least kChunk bytes. A
 * platform::Error from creating or writing the file is caught at the command and reported in one
 * message box.
 */
#include "archiver/dialogs/Export.h"

#include "archiver/dialogs/Prompts.h"
#include "engine/ArchiveListing.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/MessageService.h"
#include "platform/TextFile.h"
#include "platform/ui/FileDialogs.h"

namespace {

// Lines are gathered up to this size before each write, so that a long listing is not one
// system call per row.
constexpr std::size_t kChunk = 64 * 1024;

} // namespace

std::string ListingTextLine(const TArchiveListing& listing, int row) {
    const TListingRow& r = listing.Row(row);
    std::string line = r.Caption;
    // Each sub-item from SubFolder through SubTypeName, in index order, is added after its own
    // ';', so the caption opens the line with no separator before it.
    for (int i = TListingRow::SubFolder; i <= TListingRow::SubTypeName; ++i) {
        line += ';';
        line += r.SubItem(i);
    }
    line += "\r\n";
    return line;
}

void WriteListingText(const TArchiveListing& listing, const std::string& path) {
    platform::FileStream file = platform::CreateFileForWriting(path);
    // Whatever was written stays; the stream closes silently when a write has failed.
    std::string chunk;
    // The extra 1024 bytes hold the row that carries the text past kChunk without a reallocation,
    // as long as that row is under 1 KB.
    chunk.reserve(kChunk + 1024);
    for (int i = 0; i < listing.Count(); ++i) {
        chunk += ListingTextLine(listing, i);
        // The test runs after each whole row, so rows are never split between writes, and every
        // write but the last carries at least kChunk bytes.
        if (chunk.size() >= kChunk) {
            file.Write(chunk.data(), chunk.size());
            chunk.clear();
        }
    }
    if (!chunk.empty())
        file.Write(chunk.data(), chunk.size());
    file.Close();
}

void SaveText_ArchExecute(const TArchiveListing& listing,
                          platform::ui::FileDialogRequest& saveDialog1,
                          const std::function<void(bool busy)>& setBusyCursor) {
    saveDialog1.kind = platform::ui::FileDialogRequest::Kind::Save;
    saveDialog1.title = "Enregistrer en fichier texte";
    saveDialog1.filter = "Fichier Texte(*.txt)";
    saveDialog1.defaultExt = "txt";
    saveDialog1.fileName.clear();
    const std::optional<std::string> chosen = platform::ui::FileDialogs().Run(saveDialog1);
    if (!chosen)
        return;
    const std::string& path = *chosen;

    if (platform::FileExists(path) && !ConfirmReplace(path))
        return;

    // The cursor is set only around the write and reset before the message box, also when the
    // write raised.
    setBusyCursor(true);
    bool failed = false;
    try {
        WriteListingText(listing, path);
    } catch (const platform::Error&) {
        failed = true;
    }
    setBusyCursor(false);
    if (failed)
        platform::MessageDlg("Impossible d'enregistrer le fichier", platform::MsgType::Error,
                             platform::mbOK);
}
