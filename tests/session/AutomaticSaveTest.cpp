/*
 * Tests the unattended save RunAutomaticSave, which reads Orlimet.cfg in the exe folder for the
 * archive (Auto_Arch) and the selection list (Auto_Script), then brings the archive up to date. In
 * these cases the exit status is 0 when the archive is updated, 1 when the archive file is no
 * archive, and 2 when settings, archive or list are missing or untrusted; an archive it does not
 * update stays byte for byte the same. Another test plants files as a second user in open folders
 * to check that they steer nothing. The last test drives LoadScriptIntoList with a MemberPacker,
 * checks that every file is opened by the packer's workers, then runs AutoUpdateArchive with that
 * packer.
 */
#include "session/AutomaticSave.h"
#include "autobackup/Journal.h"
#include "common/EngineRecorder.h"
#include "common/OtherUser.h"
#include "common/TempDir.h"
#include "engine/ArchiveFormat.h"
#include "engine/ArchiveListing.h"
#include "engine/MemberPacker.h"
#include "engine/PackerSeams.h"
#include "engine/UtilArchive.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "session/AddFiles.h"
#include "session/SelectionList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Answers every rename with an empty string and every type with "Document", so no dialog is
// needed.
AddFilesServices Services() {
    AddFilesServices services;
    services.NewName = [](const std::string&) { return std::string(); };
    services.TypeName = [](const std::string&, bool) { return std::string("Document"); };
    return services;
}

// The archive of one file, written by an interactive update.
void WriteArchive(const TempFolder& dir, const std::string& archive, const std::string& file) {
    // Writes a real one-member archive through UpdateArchive, failing on any message box and
    // showing the first one's text.
    EngineRecorder writer;
    writer.session.SetTempDir(dir / "work/");
    writer.session.SetArchiveFile(archive);
    writer.AddFileRow(file);
    UpdateArchive(writer, nullptr);
    ASSERT_TRUE(writer.boxes.empty()) << writer.boxes.front().text;
}

} // namespace

// The unattended run needs no window: its exit status tells what it did, and an archive it
// must not rewrite is left as it is, said in the journal.
TEST(SessionAutomaticSave, TheExitStatusTellsWhatTheRunDid) {
    // None writes no settings; Missing names an archive that does not exist; Whole is a real
    // archive; NoArchive is a file of other bytes under the archive's name.
    enum class Archive { None, Missing, Whole, NoArchive };
    const struct {
        const char* what;
        Archive archive;
        bool list;
        bool journal;
        int status;
        bool damageNoted;
    } cases[] = {
        {"no Orlimet.cfg", Archive::None, true, true, 2, false},
        {"no archive", Archive::Missing, true, true, 2, false},
        {"no selection list", Archive::Whole, false, true, 2, false},
        {"a file that is no archive, with a journal", Archive::NoArchive, true, true, 1, true},
        {"a file that is no archive, without a journal", Archive::NoArchive, true, false, 1, false},
        {"an archive brought up to date", Archive::Whole, true, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        fs::create_directories(dir / "work");
        fs::create_directories(dir / "exe/Script");
        const std::string archive = dir / "sauvegarde.qmz";
        const std::string first = dir.write("src/un.txt", "un");
        const std::string second = dir.write("src/deux.txt", "deux");
        if (c.archive == Archive::Whole)
            WriteArchive(dir, archive, first);
        if (c.archive == Archive::NoArchive)
            dir.write("sauvegarde.qmz", "pas une archive");
        const std::string before = ReadWholeFile(archive);
        if (c.list)
            WriteSelectionList(dir / "liste.wnx", {dir / "src/*.*"});
        // Settings use CRLF lines: [Archive] with Auto_Arch, then [Script] with Auto_Script naming
        // the list.
        if (c.archive != Archive::None)
            dir.write("exe/Orlimet.cfg", "[Archive]\r\nAuto_Arch=" + archive +
                                             "\r\n[Script]\r\nAuto_Script=" + dir / "liste.wnx" +
                                             "\r\n");
        const std::string journal = autobackup::JournalPath(dir / "exe/");
        if (c.journal)
            dir.write("exe/Script/Journal_Orlimet.txt", "avant\r\n");

        EngineRecorder host;
        host.session.SetExeDir(dir / "exe/");
        host.session.SetTempDir(dir / "work/");
        EXPECT_EQ(RunAutomaticSave(host, Services()), c.status);

        // On success the reloaded archive holds both source files; otherwise an archive file that
        // existed must be unchanged.
        if (c.status == 0) {
            LoadArchive(host, false, nullptr);
            EXPECT_EQ(host.listing.Count(), 2);
        } else if (c.archive != Archive::None && c.archive != Archive::Missing) {
            EXPECT_EQ(ReadWholeFile(archive), before);
        }
        if (c.journal) {
            const std::vector<std::string> lines = autobackup::ReadJournalLines(journal);
            // Damage counts as noted only when something followed the seeded "avant" line and the
            // last line carries the damage phrase.
            EXPECT_EQ(lines.size() > 1 &&
                          lines.back().find("l'archive est endommagée") != std::string::npos,
                      c.damageNoted);
        }
    }
}

// Settings and lists are read by the rule they are written by: in a folder others may write,
// what another user put there (her file, or a link) steers no run; the user's own file there
// is read as before.
TEST(SessionAutomaticSave, SettingsOrListsAnotherUserPutInASharedFolderSteerNoRun) {
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "needs root to plant the files as another user";
    enum class Plant { Nothing, HerSettings, LinkToHerSettings, HerList, LinkToHerList };
    const struct {
        const char* what;
        Plant plant;
        int status;
    } cases[] = {
        {"the user's own settings and list in shared folders", Plant::Nothing, 0},
        {"her Orlimet.cfg in a program folder open to all (sticky)", Plant::HerSettings, 2},
        {"a link to her Orlimet.cfg there", Plant::LinkToHerSettings, 2},
        {"her list in place of his in a shared Script/", Plant::HerList, 2},
        {"a link to her list in place of his", Plant::LinkToHerList, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        ::chmod(dir.path().c_str(), 0755);
        fs::create_directories(dir / "work");
        fs::create_directories(dir / "exe/Script");
        fs::create_directories(dir / "hers");
        ::chmod((dir / "exe").c_str(), 01777);
        ::chmod((dir / "exe/Script").c_str(), 0777);
        ::chmod((dir / "hers").c_str(), 0777);
        // The sticky exe/ lets her create files but not remove his, and the non-sticky Script/
        // lets her replace his list.
        const std::string archive = dir / "sauvegarde.qmz";
        const std::string own = dir.write("src/à garder.txt", "un");
        dir.write("src/nouveau.txt", "deux");
        // Her list names this file, so a run steered by her list would be seen packing it.
        const std::string secret = dir.write("private/secret.txt", "privé");
        WriteArchive(dir, archive, own);
        const std::string before = ReadWholeFile(archive);
        const std::string list = dir / "exe/Script/liste.wnx";
        WriteSelectionList(list, {dir / "src/*.*"});
        const std::string cfg = dir / "exe/Orlimet.cfg";
        const std::string settings =
            "[Archive]\r\nAuto_Arch=" + archive + "\r\n[Script]\r\nAuto_Script=" + list + "\r\n";
        // In the settings cases only she writes Orlimet.cfg; he writes none.
        if (c.plant != Plant::HerSettings && c.plant != Plant::LinkToHerSettings)
            dir.write("exe/Orlimet.cfg", settings);
        // Returns an empty string when planting worked, else which step failed.
        const std::string planted = AsOtherUser([&] {
            const auto put = [](const std::string& path, const std::string& bytes) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
                const bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) ==
                                               static_cast<ssize_t>(bytes.size());
                if (fd >= 0)
                    ::close(fd);
                return ok;
            };
            const std::string herList = dir / "hers/liste.wnx";
            // Her list is written in every case, even where nothing else is planted.
            if (!put(herList, secret + "\r\n"))
                return std::string("no list");
            switch (c.plant) {
            case Plant::Nothing:
                return std::string();
            case Plant::HerSettings:
                return put(cfg, settings) ? std::string() : "no settings";
            case Plant::LinkToHerSettings:
                return put(dir / "hers/Orlimet.cfg", settings) &&
                               ::symlink((dir / "hers/Orlimet.cfg").c_str(), cfg.c_str()) == 0
                           ? std::string()
                           : "no link";
            case Plant::HerList:
                // Removing his list works only because Script/ is not sticky.
                return ::unlink(list.c_str()) == 0 && put(list, secret + "\r\n") ? std::string()
                                                                                 : "no list";
            case Plant::LinkToHerList:
                return ::unlink(list.c_str()) == 0 && ::symlink(herList.c_str(), list.c_str()) == 0
                           ? std::string()
                           : "no link";
            }
            return std::string();
        });
        // Stops the case if planting failed, so a refusal is never mistaken for a run that ignored
        // the plant.
        ASSERT_EQ(planted, "");

        EngineRecorder host;
        host.session.SetExeDir(dir / "exe/");
        host.session.SetTempDir(dir / "work/");
        EXPECT_EQ(RunAutomaticSave(host, Services()), c.status);

        if (c.status == 0) {
            LoadArchive(host, false, nullptr);
            EXPECT_EQ(host.listing.Count(), 2);
        } else {
            // Every planted case must leave the archive exactly as before.
            EXPECT_EQ(ReadWholeFile(archive), before);
        }
    }
}

// The list's files are handed to the packer in batches while the add goes on: every one of
// them, the last short batch too, is being packed before the pass begins, and the archive holds
// them all in the listing's order.
TEST(SessionAutomaticSave, EveryFileListedIsPackedAheadOfThePass) {
    TempFolder dir;
    const PackerSeams seams;
    // Two packing workers hand the files out in parallel.
    PackerSeams::Workers(2);
    std::vector<std::string> files;
    // Numbers 1000 to 1130 all have four digits, so name order matches index order.
    for (int i = 0; i < 131; ++i)
        files.push_back(dir.write("src/f" + std::to_string(1000 + i) + ".txt", std::to_string(i)));
    std::mutex mutex;
    std::condition_variable opened;
    std::set<std::string> seen;
    // Called as a worker opens each file; records it under the mutex and wakes the waiter.
    PackerSeams::OnOpened([&](const std::string& file) {
        const std::lock_guard lock(mutex);
        seen.insert(file);
        opened.notify_all();
    });
    EngineRecorder host;
    host.session.SetTempDir(dir / "work/");
    const std::string archive = dir / "a.qmz";
    {
        // An archive with a header and no members, so the pass starts from an existing archive.
        platform::FileStream out(archive, platform::OpenMode::Create);
        WriteArchiveHeader(out, "");
        out.Close();
    }
    host.session.SetArchiveFile(archive);
    WriteSelectionList(dir / "liste.wnx", {dir / "src/*.*"});
    // The packer goes to LoadScriptIntoList so files reach it while rows are added.
    auto packer = std::make_unique<MemberPacker>(PackSettings::Of(host.gzip));
    LoadScriptIntoList(host, Services(), dir / "liste.wnx", packer.get());
    ASSERT_EQ(host.listing.Count(), static_cast<int>(files.size()));
    {
        // A hang guard only: the workers open what they were given.
        std::unique_lock lock(mutex);
        // Waits up to two minutes for every file to be opened, before the pass begins.
        EXPECT_TRUE(opened.wait_for(lock, std::chrono::minutes(2),
                                    [&] { return seen.size() == files.size(); }))
            << seen.size() << " of " << files.size() << " files packed ahead";
    }
    // Cleared before the pass so the hook no longer touches the locals it captures.
    PackerSeams::OnOpened({});
    // AutoUpdateArchive takes ownership of the packer that has already started work.
    EXPECT_EQ(AutoUpdateArchive(host, std::move(packer)), AutoUpdateResult::Updated);
    EngineRecorder written;
    written.session.SetArchiveFile(archive);
    LoadArchive(written, false, nullptr);
    ASSERT_EQ(written.listing.Count(), static_cast<int>(files.size()));
    // Each member must sit at the same index as its file in the listing's order.
    for (int i = 0; i < written.listing.Count(); ++i)
        EXPECT_EQ(TArchiveListing::FullPath(written.listing.Row(i)),
                  files[static_cast<std::size_t>(i)]);
}
