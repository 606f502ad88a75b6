/*
 * Drives the window's first showing through FormShow with chosen parameters. It checks which
 * archive that opens, what the unattended /ORLIMET run leaves in the archive and its journal, and
 * the exit status. Results are read back from disk: the fixture writes Orlimet.cfg beside the
 * program, and its Members helper walks an archive with the engine's WalkMembers. Most tests loop
 * over case tables and destroy the window between cases, so each case starts from the files it has
 * just written. FailingLoadWindow and PumpWindow's hook let a test fail the load or act in the
 * middle of it.
 */
#include "MainFixture.h"

#include "archiver/dialogs/Progress.h"
#include "common/ScopedEnvVar.h"
#include "engine/MemberPacker.h"
#include "engine/UpdateJournal.h"
#include "engine/UtilArchive.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/InPlaceWrite.h"
#include "platform/ui/ModalDriver.h"
#include "session/AddFiles.h"

#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include <stdexcept>

namespace {

// A window whose load fails at its first member, as a read error would.
class FailingLoadWindow : public TMainVandrel2002 {
public:
    using TMainVandrel2002::TMainVandrel2002;
    // The exception leaves FormShow, which is what the error test expects as std::runtime_error.
    void ProcessMessages() override { throw std::runtime_error("lecture impossible"); }
};

class Startup : public MainFixture {
protected:
    void TearDown() override {
        platform::ui::CancelModalActions();
        MainFixture::TearDown();
    }

    void WriteCfg(const std::string& archive, const std::string& list) {
        // Same layout as the shared-archive fixture. An empty list path is allowed here, as the
        // error test passes one.
        exe.write("Orlimet.cfg", "[Archive]\r\nAuto_Arch=" + archive +
                                     "\r\n[Script]\r\nAuto_Script=" + list +
                                     "\r\n[Execute]\r\nAuto_Exec=1\r\n");
    }

    // Runs the window's first showing with these parameters; true when it closed the window.
    bool Show(std::vector<std::string> parameters) {
        // The parameters are moved into the window, so each call sets them afresh before FormShow.
        Window().SetParameters(std::move(parameters));
        return Window().FormShow();
    }

    // The full paths of an archive's members, read back with the engine's walk.
    static std::vector<std::string> Members(const std::string& archive) {
        platform::FileStream in(archive, platform::OpenMode::Read);
        TArchiveEntry record;
        std::vector<std::string> paths;
        // The position is not needed here. Paths come in record order, which the tests compare as
        // whole vectors.
        WalkMembers(in, record, [&](std::int64_t, const TArchiveEntry& e) {
            paths.push_back(e.FullPath());
            return true;
        });
        return paths;
    }
};

} // namespace

TEST_F(Startup, CommandLineOpensAnExistingQmzArchiveAndIgnoresAnythingElse) {
    const std::string spaced = work / "mon archive.qmz";
    WriteArchive(spaced, {{work.path(), "absent.txt", "x"}});
    const std::string upper = work / "COPIE.QMZ";
    WriteArchive(upper, {{work.path(), "absent.txt", "x"}});
    const std::string text = work.write("notes.txt", "pas une archive");
    struct Case {
        std::vector<std::string> parameters;
        std::string opened;
    };
    // A path with a space split over two parameters still opens "mon archive.qmz", and an
    // upper-case .QMZ is accepted. The lower-case "/orlimet", a text file, a missing .qmz or no
    // parameter open nothing, and none of them close the window.
    const Case cases[] = {
        {{spaced}, spaced}, {{work / "mon", "archive.qmz"}, spaced},
        {{upper}, upper},   {{"/orlimet"}, ""},
        {{text}, ""},       {{work / "absente.qmz"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters.empty() ? "(none)" : c.parameters[0]);
        DestroyWindow();
        EXPECT_FALSE(Show(c.parameters));
        EXPECT_EQ(Window().ArchiveFile(), c.opened);
        // One row when an archive was opened, from its single absent.txt member.
        EXPECT_EQ(Window().Listing().Count(), c.opened.empty() ? 0 : 1);
        EXPECT_TRUE(Window().acceptDrops()) << "the window was closed";
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(Startup, UnattendedRunDoesWhatItCanAndEndsWithoutAWord) {
    const std::string archive = work / "auto.qmz";
    const std::string list = exe / "Script/auto.wnx";
    const std::string fresh = work.write("donnees/nouveau.txt", "nouveau");
    struct Case {
        const char* what;
        bool cfg;
        bool archiveExists;
        bool listExists;
        std::vector<std::string> members; // afterwards
        int status;                       // the program's exit status
    };
    // Missing cfg, archive or list each end with status 2 and leave the archive as it was. The
    // whole run ends with 0. ancien.txt is never written on disk, yet its member must stay.
    const Case cases[] = {
        {"no Orlimet.cfg", false, true, true, {work / "ancien.txt"}, 2},
        {"missing archive", true, false, true, {}, 2},
        {"missing list", true, true, false, {work / "ancien.txt"}, 2},
        // The vanished file's member is carried over, the list's file added.
        {"whole run", true, true, true, {work / "ancien.txt", fresh}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DestroyWindow();
        // Removing both cfgs and the files makes each case independent of the one before.
        platform::DeleteFile(exe / "Orlimet.cfg");
        platform::DeleteFile(exe / "Vandrel.cfg");
        platform::DeleteFile(archive);
        platform::DeleteFile(list);
        if (c.cfg)
            WriteCfg(archive, list);
        if (c.archiveExists)
            WriteArchive(archive, {{work.path(), "ancien.txt", "ancien"}});
        // The window is created before the list is written, since its creation makes the Script
        // folder the list goes in.
        Window();
        if (c.listExists)
            WriteSelectionList(list, {work / "donnees/*.*"});

        // True means the run closed the window itself, which the acceptDrops check confirms.
        EXPECT_TRUE(Show({"/ORLIMET"}));
        EXPECT_FALSE(Window().acceptDrops()) << "the window is still open";
        EXPECT_FALSE(Window().ListChanged());
        EXPECT_EQ(Window().ExitStatus(), c.status);
        if (c.archiveExists)
            EXPECT_EQ(Members(archive), c.members);
        else
            EXPECT_FALSE(platform::FileExists(archive));
        DestroyWindow();
        // Vandrel.cfg must exist once the window is destroyed, whether or not the run succeeded.
        EXPECT_TRUE(platform::FileExists(exe / "Vandrel.cfg"));
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(Startup, UnattendedRunLeavesADamagedArchiveAloneAndSaysSoInTheJournal) {
    const std::string archive = work / "auto.qmz";
    const std::string list = exe / "Script/auto.wnx";
    work.write("donnees/nouveau.txt", "nouveau");
    const std::string line =
        "======================= L'opération mentionnée ci-dessus a été annulée : "
        "l'archive est endommagée, elle n'a pas été modifiée =======================";
    struct Case {
        const char* what;
        bool damagedNotForeign;
        bool journal;
    };
    const Case cases[] = {
        {"damaged, journal", true, true},
        {"damaged, no journal", true, false},
        {"no archive at all, journal", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DestroyWindow();
        platform::DeleteFile(exe / "Script/Journal_Orlimet.txt");
        if (c.damagedNotForeign) {
            // Cutting two bytes off an archive of a and b leaves the last record claiming more
            // data than remains. The other case writes plain text in the archive's place.
            WriteArchive(archive, {{work.path(), "a.txt", "aaaa"}, {work.path(), "b.txt", "bbbb"}});
            // The second record claims more data than the file holds.
            std::string bytes = ReadWholeFile(archive);
            bytes.resize(bytes.size() - 2);
            work.write("auto.qmz", bytes);
        } else {
            work.write("auto.qmz", "ceci n'est pas une archive, mais un fichier précieux");
            boxes.Answer(platform::ModalResult::OK); // the load's own message
        }
        // Read after the damage, so the run must leave the file byte for byte as found.
        const std::string before = ReadWholeFile(archive);
        WriteCfg(archive, list);
        Window();
        WriteSelectionList(list, {work / "donnees/*.*"});
        if (c.journal)
            exe.write("Script/Journal_Orlimet.txt", "- Exécution le lundi\r\n");

        if (c.journal) {
            // With a journal, the run records the cancellation there and closes the window without
            // raising.
            EXPECT_TRUE(Show({"/ORLIMET"}));
        } else {
            // No journal to say it: the error reaches the application's box, the window stays.
            try {
                Show({"/ORLIMET"});
                ADD_FAILURE() << "no error";
            } catch (const platform::Error& e) {
                EXPECT_STREQ(e.what(),
                             "L'archive < auto.qmz > est endommagée,\relle n'a pas été modifiée.");
            }
            EXPECT_TRUE(Window().acceptDrops());
        }
        // Status 1 in both branches marks an update that did not complete.
        EXPECT_EQ(Window().ExitStatus(), 1) << "the update did not complete";
        EXPECT_EQ(ReadWholeFile(archive), before);
        // No row may be left marked New, since nothing was added to the archive.
        for (int i = 0; i < Window().Listing().Count(); ++i)
            EXPECT_NE(Window().Listing().Row(i).ImageIndex, TListingRow::New);
        if (c.journal)
            EXPECT_EQ(ReadWholeFile(exe / "Script/Journal_Orlimet.txt"),
                      "- Exécution le lundi\r\n" + line + "\r\n");
        else
            EXPECT_FALSE(platform::FileExists(exe / "Script/Journal_Orlimet.txt"));
    }
}

TEST_F(Startup, ErrorInTheUnattendedRunLeavesTheWindowOpen) {
    const std::string archive = work / "auto.qmz";
    WriteArchive(archive, {{work.path(), "a.txt", "a"}});
    // An empty list path is enough here, because the load fails before any list is read.
    WriteCfg(archive, "");
    // Replacing the fixture's window makes the run's load throw at its first member.
    window = std::make_unique<FailingLoadWindow>(exe.path());
    Window().SetParameters({"/ORLIMET"});
    // The error leaves FormShow while the window stays open, and the status is still 1.
    EXPECT_THROW(Window().FormShow(), std::runtime_error);
    EXPECT_TRUE(Window().acceptDrops());
    EXPECT_EQ(Window().ExitStatus(), 1);
}

TEST_F(Startup, ClosingWithChangesAsksFirst) {
    const std::string prompt = "Le contenue de la liste a changé,\rvoulez-vous archiver les "
                               "changements avant de quitter Vandrel ?";
    struct Case {
        const char* what;
        bool named;
        bool changed;
        platform::ModalResult answer; // None: no prompt expected
        bool closes;
        bool progressShown;
    };
    // Yes shows the progress dialog and closes. No closes without it, and Cancel keeps the window
    // open. With no archive named or an unchanged list, no prompt appears and the window closes.
    const Case cases[] = {
        {"yes", true, true, platform::ModalResult::Yes, true, true},
        {"no", true, true, platform::ModalResult::No, true, false},
        {"cancel", true, true, platform::ModalResult::Cancel, false, false},
        {"no archive named", false, true, platform::ModalResult::None, true, false},
        {"nothing changed", true, false, platform::ModalResult::None, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DestroyWindow();
        boxes.Clear();
        TMainVandrel2002& w = Window();
        w.CreateStartupForms();
        if (c.named)
            w.SetArchiveFile(work / "a.qmz");
        AddRow(w.Listing(), work.path(), "f.txt", 1);
        w.SetListChanged(c.changed);
        // Set before closing; it must be cleared exactly when the window closes.
        w.AddingActive = true;
        ASSERT_TRUE(ShowActive(w));
        if (c.answer != platform::ModalResult::None)
            boxes.Answer(c.answer);
        bool progressShown = false;
        if (c.progressShown)
            platform::ui::ActOnNextModal([&](QWidget* modal) {
                progressShown = modal == &w.FormProgress();
                // Left without starting the update (no stop question: nothing runs).
                static_cast<QDialog*>(modal)->done(QDialog::Rejected);
            });

        // close returns whether the window closed, which depends on the answer given to the
        // prompt.
        EXPECT_EQ(w.close(), c.closes);
        EXPECT_EQ(progressShown, c.progressShown);
        EXPECT_EQ(BoxTexts(), c.answer == platform::ModalResult::None
                                  ? std::vector<std::string>{}
                                  : std::vector<std::string>{prompt});
        // AddingActive and drop acceptance stay on only when the close was refused.
        EXPECT_EQ(w.AddingActive, !c.closes);
        EXPECT_EQ(w.acceptDrops(), !c.closes);
    }
}

TEST_F(Startup, UnattendedRunKeepsWhatAnotherProgramWroteAfterItsLoad) {
    const std::string archive = work / "auto.qmz";
    const std::string list = exe / "Script/auto.wnx";
    const std::string fresh = work.write("donnees/nouveau.txt", "nouveau");
    WriteArchive(archive, {{work.path(), "ancien.txt", "ancien"}});
    WriteCfg(archive, list);
    auto* pumped = new PumpWindow(exe.path());
    window.reset(pumped);
    WriteSelectionList(list, {work / "donnees/*.*"});
    // While the run adds its list, another program puts a new archive in place.
    bool written = false;
    // The written flag makes only the first pump replace the archive, so the run's later pumps
    // change nothing.
    pumped->OnPump = [&] {
        if (written)
            return;
        written = true;
        const std::string other = work / "autre.qmz";
        // The replacement keeps ancien.txt and adds autre.txt. Renaming it over the archive swaps
        // the file in one step while the run is between its load and its write.
        WriteArchive(other, {{work.path(), "ancien.txt", "ancien"},
                             {work.path(), "autre.txt", "écrit par l'autre programme"}});
        std::filesystem::rename(other, archive);
    };

    EXPECT_TRUE(Show({"/ORLIMET"}));
    EXPECT_TRUE(written);
    // The run must keep autre.txt from the replacement and add its own file, rather than writing
    // from the archive it loaded.
    EXPECT_EQ(Members(archive),
              (std::vector<std::string>{work / "ancien.txt", work / "autre.txt", fresh}));
    EXPECT_TRUE(boxes.Boxes().empty()) << "a box in the unattended run";
    EXPECT_EQ(Window().ExitStatus(), 0);
}

TEST_F(Startup, UnattendedRunFinishesACopyInPlaceThatAKilledRunLeftHalfDone) {
    // Points the data folder into the work folder, where the kept copy of a killed run is looked
    // for under vandrel/.
    const ScopedEnvVar data("XDG_DATA_HOME", work / "data");
    const std::string archive = work / "auto.qmz";
    const std::string list = exe / "Script/auto.wnx";
    const std::string fresh = work.write("donnees/nouveau.txt", "nouveau");
    // The whole new archive a killed run kept, its record, and the archive half written over.
    const std::string kept = work / "data/vandrel/auto.nouvelle.qmz";
    std::filesystem::create_directories(work / "data/vandrel");
    WriteArchive(kept, {{work.path(), "a.txt", "aaaa"}, {work.path(), "b.txt", "bbbb"}});
    WriteArchive(archive, {{work.path(), "a.txt", "aaaa"}});
    std::string half = ReadWholeFile(kept);
    // Only the first half of the new archive goes over the old one. If kept were 200 bytes, bytes
    // 0 to 99 would be written and the rest left as the old file.
    half.resize(half.size() / 2);
    {
        // The record as the copy left it after its last write.
        const int fd = ::open(archive.c_str(), O_WRONLY);
        const int copy = ::open(kept.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_GE(copy, 0);
        // The record ties the open copy and target descriptors to their paths. Update then stores
        // how many bytes the copy has written, here the half just written. The block closes both
        // descriptors before the run starts.
        platform::CopyRecord record(work / "data/vandrel/reprise-test.cible", copy, kept, fd,
                                    archive);
        ASSERT_EQ(::write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
        record.Update(static_cast<std::int64_t>(half.size()));
        ::close(copy);
        ::close(fd);
    }
    WriteCfg(archive, list);
    Window();
    WriteSelectionList(list, {work / "donnees/*.*"});
    exe.write("Script/Journal_Orlimet.txt", "- Exécution le lundi\r\n");

    EXPECT_TRUE(Show({"/ORLIMET"}));

    // The run must finish the copy first, giving a and b, then add its list's file.
    EXPECT_EQ(Members(archive), (std::vector<std::string>{work / "a.txt", work / "b.txt", fresh}));
    EXPECT_EQ(ReadWholeFile(exe / "Script/Journal_Orlimet.txt"),
              "- Exécution le lundi\r\n" + FinishedReplacementJournalLine("auto.qmz") + "\r\n");
    // Once the copy is finished, the kept new archive is removed.
    EXPECT_FALSE(platform::FileExists(kept));
    EXPECT_EQ(Window().ExitStatus(), 0);
}

// The unattended run packs the files while the list is still being added, the members' files
// and the new ones: whether it does, or the pass packs everything itself, the archive's bytes
// are the same, with the files changed since the last run stored as they are now.
TEST_F(Startup, UnattendedRunWritesTheSameArchiveWhetherFilesArePackedDuringTheAdd) {
    const std::string archive = work / "auto.qmz";
    const std::string list = exe / "Script/auto.wnx";
    WriteCfg(archive, list);
    auto writeFile = [&](const std::string& relative, const std::string& content) {
        const std::string full = work.write(relative, content);
        // Every run gives its files the same fixed times, so the archives written by different
        // runs can match byte for byte.
        const utimbuf times{1591950600, 1591950600};
        EXPECT_EQ(::utime(full.c_str(), &times), 0);
        return full;
    };
    // Each run rebuilds 30 members holding "avant", then rewrites their files with new content
    // growing by 50 bytes per file (f29 gets 1450 x's) and adds 20 new files. That makes 50
    // members afterwards.
    auto run = [&](int workers) {
        DestroyWindow();
        platform::DeleteFile(archive);
        std::vector<Member> members;
        for (int i = 0; i < 30; ++i)
            members.push_back(
                {std::string(work / "donnees") + "/", "f" + std::to_string(i) + ".txt", "avant"});
        WriteArchive(archive, members);
        for (int i = 0; i < 30; ++i)
            writeFile("donnees/f" + std::to_string(i) + ".txt",
                      "maintenant " + std::string(static_cast<std::size_t>(i * 50), 'x'));
        for (int i = 0; i < 20; ++i)
            writeFile("donnees/nouveaux/n" + std::to_string(i) + ".txt", std::to_string(i));
        MemberPacker::SetWorkersForTesting(workers);
        Window();
        WriteSelectionList(list, {work / "donnees/*.*"});
        EXPECT_TRUE(Show({"/ORLIMET"}));
        // Restores the default worker count before later checks, so the other runs and tests use
        // the usual packer.
        MemberPacker::SetWorkersForTesting(-1);
        EXPECT_EQ(Window().ExitStatus(), 0);
        EXPECT_EQ(Members(archive).size(), 50u);
        return ReadWholeFile(archive);
    };
    // With 0 workers, the pass packs everything itself; this is the reference the other counts are
    // compared to.
    const std::string alone = run(0);
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " worker(s)");
        // EXPECT_TRUE on == avoids printing both whole archives when they differ.
        EXPECT_TRUE(run(workers) == alone) << "the archive's bytes differ";
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}
