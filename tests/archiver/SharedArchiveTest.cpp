// The window and the scheduler's unattended run share one archive: the built archiver runs
// "/ORLIMET" as a second process while the window holds a listing of the archive, and the
// window's commands then work on the archive as it is on disk, keeping the user's changes.
#include "common/HangGuard.h"
#include "MainFixture.h"

#include "archiver/dialogs/Progress.h"
#include "archiver/dialogs/Restaure.h"
#include "archiver/dialogs/ViewFile.h"
#include "common/ProgramRuns.h"
#include "engine/UtilArchive.h"
#include "platform/FileSys.h"
#include "platform/ui/ModalDriver.h"
#include "session/AddFiles.h"

#include <QCheckBox>
#include <QProcess>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>

#include <map>
#include <set>

namespace {

// Fixture shared by the tests below. It installs the built program and points its Orlimet.cfg at
// an archive in the work folder and at a selection list beside the program. It then fills that
// archive with k and m through a real unattended run. Each test therefore starts from an archive
// the other process wrote.
class SharedArchive : public MainFixture {
protected:
    void SetUp() override {
        MainFixture::SetUp();
        // An empty path means InstallProgram found no built program, and the test is skipped
        // rather than failed.
        program = InstallProgram("Vandrel", exe.path());
        if (program.empty())
            GTEST_SKIP() << "the program Vandrel is not built";
        // Its creation makes the folder "Script" beside the program.
        Window();
        archive = work / "partage.qmz";
        list = exe / "Script/auto.wnx";
        // The cfg names the archive and the selection list the /ORLIMET run works on, with CRLF
        // line ends between its sections.
        exe.write("Orlimet.cfg", "[Archive]\r\nAuto_Arch=" + archive +
                                     "\r\n[Script]\r\nAuto_Script=" + list +
                                     "\r\n[Execute]\r\nAuto_Exec=1\r\n");
        k = work.write("docs/k.txt", "premier fichier");
        m = work.write("docs/m.txt", "second fichier, celui que l'on cherche");
        // The archive of k then m, written by the unattended run itself.
        WriteArchive(archive, {});
        Unattended({k, m});
    }

    void TearDown() override {
        platform::ui::CancelModalActions();
        MainFixture::TearDown();
    }

    // The other program: "Vandrel /ORLIMET" adding the files of the list to the archive.
    void Unattended(const std::vector<std::string>& files) {
        // The list must be written before the process starts, since the run reads it. The
        // offscreen Qt platform lets the second process run without a display. The wait is bounded
        // by kHangGuardMs so a hung run fails instead of blocking the suite.
        WriteSelectionList(list, files);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess run;
        ASSERT_TRUE(StartProgram(run, program, env, {QStringLiteral("/ORLIMET")}));
        ASSERT_TRUE(run.waitForFinished(kHangGuardMs)) << "the unattended run did not end";
        ASSERT_EQ(run.exitStatus(), QProcess::NormalExit);
        // A nonzero exit code is taken as the archive not having been updated, as the message
        // says.
        ASSERT_EQ(run.exitCode(), 0) << "the unattended run did not update the archive";
    }

    void Open() {
        // Loads the archive as the window itself would. The fresh listing must count as unchanged,
        // so later ListChanged checks see only the test's own edits.
        Window().SetArchiveFile(archive);
        LoadArchive(Window().Context(), false, &Window());
        ASSERT_FALSE(Window().ListChanged());
    }

    // The archive's members by full path, with their data as stored.
    std::map<std::string, std::string> Members() const {
        platform::FileStream in(archive, platform::OpenMode::Read);
        std::map<std::string, std::string> out;
        TArchiveEntry record;
        // Each member's stored bytes start kArchiveEntrySize bytes after its record's position and
        // span PackedSize bytes. They are read raw, so comparing two maps shows whether a member
        // was carried over byte for byte. Returning true keeps the walk going to the last record.
        WalkMembers(in, record, [&](std::int64_t position, const TArchiveEntry& e) {
            std::string data(static_cast<std::size_t>(e.PackedSize()), '\0');
            in.ReadAt(position + static_cast<std::int64_t>(kArchiveEntrySize), data.data(),
                      data.size());
            out[e.FullPath()] = data;
            return true;
        });
        return out;
    }

    void Select(const std::set<std::string>& paths) {
        TArchiveListing& listing = Window().Listing();
        // Each row's selection is set from whether its full path is in paths. Rows not named are
        // unselected rather than left as they were, and an empty set clears the whole selection.
        for (int i = 0; i < listing.Count(); ++i)
            listing.Row(i).SetSelected(paths.count(TArchiveListing::FullPath(listing.Row(i))) > 0);
    }

    // Presses "Démarrer" once the progress dialog is up.
    void StartWhenProgressShows(QWidget* after = nullptr) {
        // Queues one action for the next modal: it must be the window's progress dialog, and
        // clicking Démarrer starts the work. The after argument is passed on to ActOnNextModal.
        // The restore test passes the restore dialog there, because the progress dialog opens from
        // inside it.
        platform::ui::ActOnNextModal(
            [this](QWidget* modal) {
                ASSERT_EQ(modal, &Window().FormProgress());
                Window().FormProgress().ButtonDemarre->click();
            },
            after);
    }

    std::string ChangedMessage() const {
        // Shown when the window finds the archive changed on disk. The \r splits the box into two
        // lines, and only the archive's file name appears, not its folder.
        return "L'archive < partage.qmz > a été modifiée par un autre programme,\r"
               "sa liste va être rechargée.";
    }

    // Path of the installed program; left empty when InstallProgram does not find it, which skips
    // the test.
    std::string program;
    std::string archive;
    std::string list;
    std::string k;
    std::string m;
};

} // namespace

TEST_F(SharedArchive, UpdateFromAnOldListingKeepsTheOtherProgramsMembersAndTheUsersChanges) {
    // The listing is four rows old (k, m, gone, dropped) when the merge starts. The user adds
    // added and deletes dropped, then the other program adds other. The local copies of other and
    // gone are removed, so only the archive holds their data. The update must end with k, m, gone,
    // other and added, that is five rows.
    const std::string gone = work.write("docs/disparu.txt", "sa seule copie est dans l'archive");
    const std::string dropped = work.write("docs/retire.txt", "à retirer de l'archive");
    Unattended({gone, dropped});
    Open();
    ASSERT_EQ(Window().Listing().Count(), 4);
    // The user adds a file and takes a member out.
    const std::string added = work.write("ajoute/nouveau.txt", "ajouté par l'utilisateur");
    Window().WMDropFiles(*Urls({added}));
    Select({dropped});
    // This Yes answers the delete confirmation that DellFile_ArchExecute asks, the first of the
    // two expected box texts.
    boxes.Answer(platform::ModalResult::Yes);
    Window().DellFile_ArchExecute();
    ASSERT_TRUE(Window().ListChanged());

    // Meanwhile the other program adds a file, whose only copy then is the archive's.
    const std::string other = work.write("docs/autre.txt", "écrit par l'autre programme");
    Unattended({other});
    // Captured before the source file is removed, to check that the update copies the stored bytes
    // of other's member rather than packing the file again.
    const std::string otherData = Members().at(other);
    std::filesystem::remove(other);
    std::filesystem::remove(gone);

    // The OK answers the changed-archive box that the update shows before its progress dialog.
    boxes.Answer(platform::ModalResult::OK);
    StartWhenProgressShows();
    Window().SpeedBArchive->click();

    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Supprimer le(s) fichier(s) sélectionné(s) ?",
                                                    ChangedMessage()}));
    const std::map<std::string, std::string> members = Members();
    std::set<std::string> paths;
    for (const auto& [path, data] : members)
        paths.insert(path);
    EXPECT_EQ(paths, (std::set<std::string>{k, m, gone, other, added}));
    EXPECT_EQ(members.at(other), otherData) << "the other program's member was not kept as is";
    EXPECT_FALSE(Window().ListChanged());
    EXPECT_EQ(Window().Listing().Count(), 5);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SharedArchive, RestoreOfSelectedRowsReadsTheMembersWhereTheArchiveHasThemNow) {
    // Storing a 50000-byte k pushes m's member further into the archive. A restore using offsets
    // from the old listing would then read the wrong bytes. Deleting the local k and m means the
    // restored contents show exactly where each was read from.
    Open();
    Select({k, m});
    // The other program stores a larger k: m's member moves further into the archive.
    work.write("docs/k.txt", std::string(50000, 'k') + " nouvelle version");
    Unattended({k});
    std::filesystem::remove(k);
    std::filesystem::remove(m);

    boxes.Answer(platform::ModalResult::OK);
    platform::ui::ActOnNextModal([this](QWidget* modal) {
        ASSERT_EQ(modal, &Window().FormRestaure());
        // The restore dialog must open with CheckDir ticked. The progress action is queued from
        // inside it, so the dialog that Button1 opens gets started.
        ASSERT_TRUE(Window().FormRestaure().CheckDir->isChecked());
        StartWhenProgressShows(modal);
        Window().FormRestaure().Button1->click();
    });
    Window().SpeedBRestaure->click();

    EXPECT_EQ(BoxTexts(), std::vector<std::string>{ChangedMessage()});
    EXPECT_EQ(ReadWholeFile(k), std::string(50000, 'k') + " nouvelle version");
    EXPECT_EQ(ReadWholeFile(m), "second fichier, celui que l'on cherche");
    // After the listing is reloaded, both rows must still be selected.
    EXPECT_EQ(Window().Listing().SelCount(), 2) << "the selection was not kept";
    EXPECT_TRUE(errors.empty());
}

TEST_F(SharedArchive, ViewerShowsTheMemberWhereTheArchiveHasItNow) {
    Open();
    // Only m is selected. The larger k moves m's member, so the viewer shows m's text only if it
    // reads at the member's current place.
    Select({m});
    work.write("docs/k.txt", std::string(50000, 'k'));
    Unattended({k});

    boxes.Answer(platform::ModalResult::OK);
    std::string shown;
    // Copies the viewer's text before closing it, so the check below runs after the modal has
    // gone.
    platform::ui::ActOnNextModal([&shown](QWidget* modal) {
        auto* view = qobject_cast<TFormView*>(modal);
        ASSERT_NE(view, nullptr);
        shown = view->RichEditView->toPlainText().toStdString();
        view->close();
    });
    Window().ToolB_Voir->click();

    EXPECT_EQ(BoxTexts(), std::vector<std::string>{ChangedMessage()});
    EXPECT_EQ(shown, "second fichier, celui que l'on cherche");
    EXPECT_TRUE(errors.empty());
}

TEST_F(SharedArchive, HeaderRewriteAfterTheOtherProgramKeepsItsMembersAndTheTypedComment) {
    // The comment is typed before the other program writes, so the header rewrite must reload the
    // listing and still keep the typed text. The check is that the members are unchanged byte for
    // byte and the listing has three rows (k, m, other).
    Open();
    Window().SetCommentText("Mon commentaire");
    const std::string other = work.write("docs/autre.txt", "écrit par l'autre programme");
    Unattended({other});
    const std::map<std::string, std::string> before = Members();

    // The first OK answers the changed-archive box, the second answers the box confirming the
    // header was rewritten.
    boxes.Answer(platform::ModalResult::OK);
    boxes.Answer(platform::ModalResult::OK);
    Window().ModiEnTeteExecute();

    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{ChangedMessage(), "L'en-tête du fichier a été modifiée"}));
    EXPECT_EQ(Members(), before);
    platform::FileStream in(archive, platform::OpenMode::Read);
    EXPECT_EQ(ReadArchiveHeader(in).Comment(), "Mon commentaire");
    EXPECT_EQ(Window().Listing().Count(), 3);
    EXPECT_EQ(Window().CommentText(), "Mon commentaire");

    // The window's own rewrite is no change by another program.
    boxes.Answer(platform::ModalResult::OK);
    // A second rewrite adds only its confirmation box, three in all, so the window's own write is
    // not taken as another program's change.
    Window().ModiEnTeteExecute();
    EXPECT_EQ(BoxTexts().back(), "L'en-tête du fichier a été modifiée");
    EXPECT_EQ(BoxTexts().size(), 3u);
}

TEST_F(SharedArchive, SelfExtractorAfterTheOtherProgramListsWhatItBuildsFrom) {
    // Skipped when the sfx.bin stub is missing, since the self-extractor cannot be built without
    // it.
    if (InstallProgram("sfx.bin", exe.path()).empty())
        GTEST_SKIP() << "the stub sfx.bin is not built";
    Open();
    const std::string other = work.write("docs/autre.txt", "écrit par l'autre programme");
    Unattended({other});
    const std::string target = work / "sortie.exe";

    // Three answers in order: OK to the changed-archive box, the target path to the file dialog,
    // and OK to the success box.
    boxes.Answer(platform::ModalResult::OK);
    dialogs.Answer(target);
    boxes.Answer(platform::ModalResult::OK);
    Window().SelfExtractorExecute();

    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{
                  ChangedMessage(), "L'archive auto-extractible a été construite avec succès."}));
    // Three rows (k, m, other) show the listing was reloaded before the build, so it matches what
    // the build reads.
    EXPECT_EQ(Window().Listing().Count(), 3) << "the listing stands for an old archive";
    EXPECT_FALSE(Window().ListChanged());
    EXPECT_TRUE(errors.empty());
}
