/*
 * Runs the self-extractor command end to end in a temporary folder holding a program folder with
 * sfx.bin and an archive in docs, with scripted answers for the save dialog and the message boxes.
 * The expected output is the stub bytes, then the archive bytes, then the stub size as four
 * little-endian bytes. The tests check that layout, the dialog settings and the boxes shown. They
 * also check that cancels, failures and a target naming the archive itself leave every file on
 * disk as it was. TearDown clears any write-fault hook and checks that the busy cursor ended
 * switched off.
 */
#include "DialogTestFixture.h"

#include "archiver/dialogs/Prompts.h"
#include "archiver/dialogs/SelfExtractor.h"
#include "common/TempDir.h"
#include "engine/ArchiveFormat.h"
#include "platform/FileStream.h"
#include "platform/MessageService.h"
#include "platform/ui/FileDialogs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using platform::ModalResult;
using platform::MsgType;

namespace {

// Expected box texts, compared whole, including their \r line breaks.
const std::string kSuccess = "L'archive auto-extractible a été construite avec succès.";
const std::string kFailed = "Impossible de créer l'archive autoextractible!";
const std::string kStubMissing = "Impossible de créer une archive autoextractible,\r"
                                 "le fichier sfx.bin est absent, réinstallez le programme\r"
                                 "afin de remédier à ce problème.";
const std::string kArchiveFirst =
    "Le contenue de la liste a changé,\rvoulez-vous archiver les changements ?";

// Least significant byte first. For the 3000-byte stub this gives 0xB8, 0x0B, 0x00, 0x00, the
// trailer expected after the archive.
std::string LittleEndian32(std::uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

class SelfExtractorTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Bytes of every value, NULs included, so that a text-mode copy would show.
        for (int i = 0; i < 3000; ++i)
            stub += static_cast<char>((i * 7) & 0xFF);
        // The archive is a header from MakeArchiveHeader followed by arbitrary member bytes, so
        // the command sees a well-formed archive file.
        const TArchiveHeader header = MakeArchiveHeader("test");
        archive.assign(reinterpret_cast<const char*>(header.Bytes.data()), header.Bytes.size());
        // The explicit length of 19 keeps the leading NUL, which construction from a plain C
        // string would stop at.
        archive += std::string("\0\x01\x02 member bytes \xff", 19);
        // The program folder ends with a slash and holds sfx.bin;
        // MissingStubLeavesTheChosenFileAlone removes that file.
        host.session.SetExeDir(tmp / "bin/");
        tmp.write("bin/sfx.bin", stub);
        host.session.SetArchiveFile(tmp.write("docs/sauvegarde.qmz", archive));
    }
    void TearDown() override {
        // The hook is cleared before the base teardown so that later tests write normally.
        platform::SetWriteFaultHook({});
        DialogTest::TearDown();
        // Every busy-on must have been followed by a busy-off, including on the failure and cancel
        // paths.
        EXPECT_FALSE(host.busy);
    }

    // The command with the host's archive, program folder and cursor.
    void Execute(bool listChanged, const std::function<void()>& archiverExecute) {
        SelfExtractorExecute(
            host, host.session.ExeDir(), saveDialog,
            [&] { return AskArchiveFirst(listChanged, archiverExecute); },
            [this](bool busy) {
                host.SetBusyCursor(busy);
                ++busyCalls;
            });
    }
    void Execute(bool listChanged = false) {
        // By default the archive run only counts itself and leaves the archive file unchanged.
        Execute(listChanged, [this] { ++archiveRuns; });
    }

    std::string Expected() const {
        return stub + archive + LittleEndian32(static_cast<std::uint32_t>(stub.size()));
    }

    TempFolder tmp;
    // Handed to the command by reference; after a request it holds that request's settings for the
    // next command.
    platform::ui::FileDialogRequest saveDialog;
    std::string stub;
    std::string archive;
    int archiveRuns = 0;
    int busyCalls = 0;
};

TEST_F(SelfExtractorTest, BuildsStubThenArchiveThenStubSize) {
    const std::string target = tmp / "out/prog.exe";
    fs::create_directories(tmp / "out");
    // The out folder exists with no prog.exe in it, so no overwrite question is asked and the only
    // box is the success box.
    files.Answer(target);

    Execute();

    ASSERT_EQ(files.Requests().size(), 1u);
    const auto& request = files.Requests().front();
    EXPECT_EQ(request.kind, platform::ui::FileDialogRequest::Kind::Save);
    EXPECT_EQ(request.title, "Enregistrer l'auto-extractible sous...");
    EXPECT_EQ(request.filter, "Fichier exe(*.exe)");
    EXPECT_EQ(request.defaultExt, "exe");
    // The offered name is the archive's own path with its .qmz extension replaced by .exe.
    EXPECT_EQ(request.fileName, tmp / "docs/sauvegarde.exe");
    // The dialog keeps these settings for the next command.
    EXPECT_EQ(saveDialog.title, request.title);

    const std::string built = ReadWholeFile(target);
    ASSERT_EQ(built.size(), stub.size() + archive.size() + 4);
    EXPECT_EQ(built, Expected());
    EXPECT_EQ(built.substr(stub.size(), archive.size()), archive);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kSuccess});
    EXPECT_EQ(messages.Boxes().front().type, MsgType::Information);
    // The built program is executable by its owner.
    EXPECT_NE(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::none);
    // Only the program is in out, with no leftover working file beside it.
    EXPECT_EQ(NamesIn(tmp / "out"), std::set<std::string>{"prog.exe"});
    // The source archive is left byte for byte as it was.
    EXPECT_EQ(ReadWholeFile(host.session.ArchiveFile()), archive);
    EXPECT_GT(busyCalls, 0);
}

TEST_F(SelfExtractorTest, ReplacesALargerExistingProgramWhole) {
    // The existing target is 100000 bytes, far larger than the result. Matching Expected() exactly
    // shows the old file was replaced whole, not overwritten in place over its start.
    const std::string target = tmp.write("out/prog.exe", std::string(100000, 'o'));
    files.Answer(target);
    // Answers the overwrite question.
    messages.Answer(ModalResult::Yes);

    Execute();

    ASSERT_EQ(messages.Boxes().size(), 2u);
    EXPECT_EQ(messages.Boxes()[0].text,
              "Le fichier < prog.exe > existe déjà,\rEcraser le fichier ?");
    EXPECT_EQ(messages.Boxes()[0].buttons, platform::mbYes | platform::mbCancel);
    EXPECT_EQ(messages.Boxes()[1].text, kSuccess);
    EXPECT_EQ(ReadWholeFile(target), Expected());
}

TEST_F(SelfExtractorTest, NothingHappensWithoutAnArchiveOnDisk) {
    // Covers an empty archive name and a name whose file does not exist. Both stop before any
    // dialog or box, even though listChanged is true.
    for (const std::string& archiveFile : {std::string(), tmp / "docs/absente.qmz"}) {
        SCOPED_TRACE(archiveFile);
        host.session.SetArchiveFile(archiveFile);
        Execute(true);
        EXPECT_TRUE(files.Requests().empty());
        EXPECT_TRUE(messages.Boxes().empty());
    }
}

TEST_F(SelfExtractorTest, RefusesTheArchiveItselfAsTarget) {
    fs::create_directory_symlink(tmp / "docs", tmp / "lien");
    // Four spellings of one file: as set, with a "." step, through a symlink to docs, and by
    // "out/.." (out is created so that this path resolves).
    const std::string spellings[] = {host.session.ArchiveFile(), tmp / "docs/./sauvegarde.qmz",
                                     tmp / "lien/sauvegarde.qmz",
                                     tmp / "out/../docs/sauvegarde.qmz"};
    fs::create_directories(tmp / "out");
    for (const std::string& target : spellings) {
        SCOPED_TRACE(target);
        messages.Clear();
        files.Answer(target);

        Execute(true);

        EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                                  "Le fichier de destination est identique au fichier source."});
        EXPECT_EQ(ReadWholeFile(host.session.ArchiveFile()), archive);
        // Only the refusal box appears and the archiver never runs, so the refusal comes before
        // the archive-first prompt.
        EXPECT_EQ(archiveRuns, 0);
    }
}

TEST_F(SelfExtractorTest, CancelAnywhereWritesNothing) {
    const std::string target = tmp.write("out/prog.exe", "ancien programme");
    struct Case {
        const char* what;
        bool dialogCancelled;
        std::vector<ModalResult> answers;
    };
    // Answers are consumed in order. The third case answers Yes to the overwrite question and
    // Cancel to the archive-first prompt, which shows the overwrite question comes first.
    const Case cases[] = {
        {"file dialog", true, {}},
        {"overwrite question", false, {ModalResult::Cancel}},
        {"archive-first prompt", false, {ModalResult::Yes, ModalResult::Cancel}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.Clear();
        files.Answer(c.dialogCancelled ? std::nullopt : std::optional<std::string>(target));
        for (ModalResult a : c.answers)
            messages.Answer(a);

        Execute(true);

        // The box count equals the number of scripted answers, so nothing is asked after the
        // cancelled step.
        EXPECT_EQ(messages.Boxes().size(), c.answers.size());
        EXPECT_EQ(ReadWholeFile(target), "ancien programme");
        EXPECT_EQ(NamesIn(tmp / "out"), std::set<std::string>{"prog.exe"});
    }
    EXPECT_EQ(archiveRuns, 0);
}

TEST_F(SelfExtractorTest, ArchiveFirstPromptRunsTheArchiveOnlyOnYes) {
    struct Case {
        bool listChanged;
        std::optional<ModalResult> answer;
        int runs;
    };
    const Case cases[] = {
        {false, std::nullopt, 0},
        {true, ModalResult::No, 0},
        {true, ModalResult::Yes, 1},
    };
    const std::string updated = archive + "nouveau membre";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runs);
        messages.Clear();
        archiveRuns = 0;
        // The archive and the target are reset each round because a Yes run rewrites the archive
        // and every round builds prog.exe.
        tmp.write("docs/sauvegarde.qmz", archive);
        const std::string target = tmp / "prog.exe";
        fs::remove(target);
        files.Answer(target);
        if (c.answer)
            messages.Answer(*c.answer);

        // The archive run rewrites the archive on disk; the program carries what it left there.
        Execute(c.listChanged, [&] {
            ++archiveRuns;
            tmp.write("docs/sauvegarde.qmz", updated);
        });

        EXPECT_EQ(archiveRuns, c.runs);
        std::vector<std::string> expectedBoxes;
        if (c.answer) {
            expectedBoxes.push_back(kArchiveFirst);
            EXPECT_EQ(messages.Boxes().front().type, MsgType::Confirmation);
            EXPECT_EQ(messages.Boxes().front().buttons, platform::mbYesNoCancel);
        }
        expectedBoxes.push_back(kSuccess);
        EXPECT_EQ(BoxTexts(), expectedBoxes);
        // After a Yes, the program carries the archive as the archive run left it; otherwise it
        // carries the original.
        const std::string carried = c.runs ? updated : archive;
        EXPECT_EQ(ReadWholeFile(target),
                  stub + carried + LittleEndian32(static_cast<std::uint32_t>(stub.size())));
    }
}

TEST_F(SelfExtractorTest, MissingStubLeavesTheChosenFileAlone) {
    fs::remove(tmp / "bin/sfx.bin");
    const std::string target = tmp.write("out/prog.exe", "ancien programme");
    files.Answer(target);
    // Yes to the overwrite question. The stub is found missing only after it, and the old file
    // survives.
    messages.Answer(ModalResult::Yes);

    Execute();

    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{
                  "Le fichier < prog.exe > existe déjà,\rEcraser le fichier ?", kStubMissing}));
    EXPECT_EQ(messages.Boxes().back().type, MsgType::Warning);
    EXPECT_EQ(ReadWholeFile(target), "ancien programme");
}

TEST_F(SelfExtractorTest, AFailedBuildLeavesNoHalfWrittenProgram) {
    const std::string target = tmp.write("out/prog.exe", "ancien programme");
    // The disk fills up once the stub is written: the archive's bytes cannot follow.
    platform::SetWriteFaultHook([&](const std::string& path, std::int64_t offset, std::size_t) {
        return path.starts_with(tmp / "out/") && offset >= static_cast<std::int64_t>(stub.size())
                   ? ENOSPC
                   : 0;
    });
    files.Answer(target);
    messages.Answer(ModalResult::Yes);

    Execute();

    EXPECT_EQ(BoxTexts().back(), kFailed);
    EXPECT_EQ(messages.Boxes().back().type, MsgType::Error);
    EXPECT_EQ(ReadWholeFile(target), "ancien programme");
    // The old program is kept whole, with no partial file left beside it.
    EXPECT_EQ(NamesIn(tmp / "out"), std::set<std::string>{"prog.exe"});
}

TEST_F(SelfExtractorTest, AFolderThatCannotTakeTheProgramIsReported) {
    files.Answer(tmp / "absent/prog.exe");

    Execute();

    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kFailed});
    // The command reports the failure and does not create the missing folder.
    EXPECT_FALSE(fs::exists(tmp / "absent"));
}

} // namespace
