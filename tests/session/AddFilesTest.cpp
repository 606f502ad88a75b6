#include "session/AddFiles.h"
#include "common/EngineRecorder.h"
#include "common/TempDir.h"
#include "engine/ArchiveFormat.h"
#include "platform/FileSys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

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
        EngineRecorder host;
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

// The archive is one file whatever name reaches it: through a link to its folder, a link to
// it, or a second hard link, on every road of the add. Another file of the same name is not it.
TEST(SessionAdd, TheArchiveIsNeverAddedWhateverPathReachesIt) {
    TempFolder dir;
    const std::string archive = dir.write("real/arch.qmz", "archive");
    const std::string beside = dir.write("real/doc.txt", "doc");
    const std::string sameName = dir.write("other/arch.qmz", "another file");
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink((dir / "real").c_str(), link.c_str()), 0);
    const std::string toArchive = dir / "other/to-arch.qmz";
    ASSERT_EQ(::symlink(archive.c_str(), toArchive.c_str()), 0);
    const std::string hard = dir / "other/hard.qmz";
    ASSERT_EQ(::link(archive.c_str(), hard.c_str()), 0);

    struct Road {
        const char* what;
        std::function<void(TAddFiles&)> add;
        std::vector<std::string> listed;
    };
    const Road roads[] = {
        {"list line walking the folder link",
         [&](TAddFiles& a) { a.AddLine(link + "/*.*"); },
         {link + "/doc.txt"}},
        {"list line walking the link by a mask",
         [&](TAddFiles& a) { a.AddLine(link + "/*.qmz"); },
         {}},
        {"list lines naming it through links",
         [&](TAddFiles& a) {
             for (const std::string& line :
                  {link + "/arch.qmz", toArchive, hard, link + "/./arch.qmz"})
                 a.AddLine(line);
         },
         {}},
        {"dropped files naming it through links",
         [&](TAddFiles& a) {
             for (const std::string& path : {link + "/arch.qmz", toArchive, hard})
                 a.AddPath(path, false);
         },
         {}},
        {"dropped folder link",
         [&](TAddFiles& a) { a.AddFolder(link, "*.*"); },
         {link + "/doc.txt"}},
        {"walk of a folder holding a link and a hard link to it",
         [&](TAddFiles& a) { a.AddLine(dir / "other/*.*"); },
         {sameName}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        EngineRecorder host;
        host.session.SetArchiveFile(archive);
        {
            TAddFiles adding(host, AddFilesServices{}, false);
            road.add(adding);
            adding.Finish();
        }
        EXPECT_EQ(Listed(host.listing), road.listed);
    }
    // What rule b says of one line: the archive itself, not a file that is missing.
    EngineRecorder host;
    host.session.SetArchiveFile(archive);
    TAddFiles adding(host, AddFilesServices{}, false);
    EXPECT_EQ(adding.AddLine(link + "/arch.qmz").FileResult, TAddFiles::Result::ArchiveItself);
    EXPECT_EQ(adding.AddLine(beside).FileResult, TAddFiles::Result::Added);

    // A new archive not made yet has no identity: its name, normalised, is all there is.
    EngineRecorder fresh;
    fresh.session.SetArchiveFile(dir / "new.qmz");
    TAddFiles freshAdding(fresh, AddFilesServices{}, false);
    EXPECT_EQ(freshAdding.AddPath(dir.path() + "./new.qmz", false),
              TAddFiles::Result::ArchiveItself);
    EXPECT_EQ(freshAdding.AddPath(dir / "real/../new.qmz", false),
              TAddFiles::Result::ArchiveItself);
}
