#include "session/AddFiles.h"
#include "common/FakeHost.h"
#include "common/TempDir.h"
#include "engine/ArchiveFormat.h"
#include "platform/FileSys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Listed(const TArchiveListing& listing) {
    std::vector<std::string> paths;
    for (int i = 0; i < listing.Count(); ++i)
        paths.push_back(TArchiveListing::FullPath(listing.Row(i)));
    return paths;
}

} // namespace

// An add needs no window: the session's listing takes the rows, the recorder is told of the
// files that do not fit, and the services answer for the rename dialog and the type names.
TEST(SessionAdd, TheRecordsCapacitiesDecideWhatIsAddedAskedOrLeftOut) {
    TempFolder dir;
    const std::size_t nameCapacity = TArchiveEntry::NameCapacity;
    const std::size_t folderCapacity = TArchiveEntry::PathCapacity;
    const std::string fits = dir.write(std::string(nameCapacity - 4, 'n') + ".txt", "1");
    const std::string longer = dir.write(std::string(nameCapacity - 3, 'l') + ".txt", "2");
    // Folders of exactly the capacity, and of one byte more, with their last "/".
    const std::string folderFits =
        dir.path() + std::string(folderCapacity - dir.path().size() - 1, 'f') + "/";
    const std::string folderLonger =
        dir.path() + std::string(folderCapacity - dir.path().size(), 'g') + "/";
    const std::string deepFits = dir.write(folderFits.substr(dir.path().size()) + "a.txt", "3");
    const std::string deepLonger = dir.write(folderLonger.substr(dir.path().size()) + "b.txt", "4");
    ASSERT_EQ(platform::ExtractFilePath(deepFits).size(), folderCapacity);

    for (const bool interactive : {true, false}) {
        SCOPED_TRACE(interactive ? "interactive" : "unattended");
        FakeHost host;
        host.session.SetArchiveFile(dir / "sauvegarde.qmz");
        std::vector<std::string> asked;
        AddFilesServices services;
        services.NewName = [&](const std::string& path) {
            asked.push_back(path);
            return std::string();
        };
        services.TypeName = [](const std::string&, bool) { return std::string("Document"); };
        {
            TAddFiles adding(host, services, interactive);
            EXPECT_TRUE(host.session.AddingActive);
            for (const std::string& line : {fits, longer, deepFits, deepLonger, fits,
                                            dir / "sauvegarde.qmz", dir / "absent.txt"})
                adding.AddLine(line);
            adding.Finish();
        }
        EXPECT_EQ(Listed(host.listing), (std::vector<std::string>{fits, deepFits}));
        EXPECT_EQ(asked, std::vector<std::string>{longer});
        EXPECT_EQ(host.listing.Row(0).TypeName, "Document");
        if (interactive) {
            EXPECT_EQ(host.BoxTexts(),
                      std::vector<std::string>{
                          "Impossible d'ajouter 1 fichier(s) à la liste,\rle nom ou le dossier est "
                          "trop long pour l'archive.\rPremier fichier : < " +
                          deepLonger + " >"});
        } else {
            EXPECT_TRUE(host.boxes.empty());
        }
        EXPECT_TRUE(host.session.KnownFiles.empty());
        EXPECT_FALSE(host.busy);
    }
}
