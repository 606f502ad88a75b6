/*
 * Tests the shell layer: starting detached programs, opening documents and links through a
 * replaceable opener, and the shell codes and French texts for failures. It also covers writing
 * desktop entries, renames that never replace, and XDG base and user folders. Started programs are
 * detached, so scripts record their working folder and arguments into a file renamed into place,
 * and waitForFile polls for it. BeginOpenDocument returns a ShellOpening that is decided later, by
 * ReadReport or AwaitVerdict, or at once when the outcome is known before anything runs.
 * ScopedOpener and ScopedVerdictWait change a process-wide setting and restore the default ("" or
 * 0) when they go.
 */
#include "platform/Shell.h"
#include "common/HangGuard.h"
#include "common/HeldOpener.h"
#include "common/ScopedEnvVar.h"
#include "common/TempDir.h"
#include "platform/XdgDirs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

// perms replaces the file's permissions; the default owner_all makes the script executable.
std::string writeScript(const TempFolder& dir, const std::string& name, const std::string& body,
                        std::filesystem::perms perms = std::filesystem::perms::owner_all) {
    const std::string path = dir.write(name, body);
    std::filesystem::permissions(path, perms);
    return path;
}

// A detached program finishes on its own time: wait for the file it renames into place (two
// minutes at most, a guard against a hang).
std::string waitForFile(const std::string& path) {
    // 12000 tries of 10 ms gives the two minutes; past that, the read of a missing file makes the
    // test fail instead of hang.
    for (int i = 0; i < 12000 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ReadWholeFile(path);
}

// Records its working folder and arguments, one per line, into out.
std::string recorderScript(const TempFolder& dir, const std::string& name, const std::string& out) {
    // Writing to a ".part" file and renaming it means waitForFile never reads a half-written
    // record. The brackets show each argument's exact bounds, spaces included.
    return writeScript(
        dir, name,
        "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" + out +
            ".part' && mv '" + out + ".part' '" + out + "'\n");
}

// An empty program puts the default opener back.
class ScopedOpener {
public:
    explicit ScopedOpener(const std::string& program) { SetDocumentOpener(program); }
    ~ScopedOpener() { SetDocumentOpener(""); }
};

} // namespace

// Quotes, $ and backquotes must arrive as written, which shows no shell parses the arguments. The
// first line of the record is the working folder.
TEST(StartProgram, RunsDetachedInTheFolderWithItsArgumentsVerbatim) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "work");
    const std::string prog = recorderScript(dir, "prog", dir / "out");

    EXPECT_EQ(StartProgram(prog, {"/ORLIMET", "a b", "$HOME", "it's \"q\"", "`id`"}, dir / "work"),
              ShellOk);
    EXPECT_EQ(waitForFile(dir / "out"),
              dir / "work" + "\n[/ORLIMET]\n[a b]\n[$HOME]\n[it's \"q\"]\n[`id`]\n");
    // Not our child: nothing is left for us to reap.
    int status = 0;
    // Only a process with no children at all gets -1 and ECHILD; a running or unreaped child would
    // give 0 or its pid.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A script without the execute bit, an executable that is not a program, and a folder all give
// ShellBadFormat. A missing working folder gives ShellPathNotFound, and "true" is found on the
// PATH.
TEST(StartProgram, FailuresGiveTheShellCodes) {
    TempFolder dir;
    const std::string plain =
        writeScript(dir, "plain.sh", "#!/bin/sh\nexit 0\n",
                    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string garbage = writeScript(dir, "garbage", "not a program\n");
    std::filesystem::create_directory(dir / "folder");
    const struct {
        std::string program;
        std::string folder;
        int code;
    } cases[] = {
        {dir / "missing", "", ShellFileNotFound},
        {"no-such-program-on-the-path", "", ShellFileNotFound},
        {plain, "", ShellBadFormat},
        {garbage, "", ShellBadFormat},
        {dir / "folder", "", ShellBadFormat},
        {"/bin/true", dir / "no-folder", ShellPathNotFound},
        {"true", dir.path(), ShellOk},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StartProgram(c.program, {}, c.folder), c.code) << c.program;
}

// Both an executable bit and program content are needed: run.sh passes, while text.sh lacks the
// bit and page.html, though executable, is not a program.
TEST(IsProgramFile, ExecutableBinariesAndScriptsOnly) {
    TempFolder dir;
    const auto rw = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    const struct {
        std::string path;
        bool program;
    } cases[] = {
        {"/bin/sh", true},
        {writeScript(dir, "run.sh", "#!/bin/sh\n"), true},
        {writeScript(dir, "text.sh", "#!/bin/sh\n", rw), false},
        {writeScript(dir, "page.html", "<html>"), false},
        {dir.path(), false},
        {dir / "missing", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsProgramFile(c.path), c.program) << c.path;
}

// Exit 0 maps to ShellOk, 2 to ShellFileNotFound, and 1, 3 and 4 to ShellNoAssociation. An opener
// that does not exist also gives ShellNoAssociation.
TEST(OpenDocument, OpenerExitCodesMapToShellCodes) {
    TempFolder dir;
    const struct {
        int exit;
        int code;
    } cases[] = {{0, ShellOk},
                 {1, ShellNoAssociation},
                 {2, ShellFileNotFound},
                 {3, ShellNoAssociation},
                 {4, ShellNoAssociation}};
    const std::string doc = dir.write("doc.txt", "x");
    for (const auto& c : cases) {
        const std::string opener = writeScript(dir, "opener" + std::to_string(c.exit),
                                               "#!/bin/sh\nexit " + std::to_string(c.exit) + "\n");
        ScopedOpener fake(opener);
        EXPECT_EQ(OpenDocument(doc, ""), c.code) << "exit " << c.exit;
    }
    ScopedOpener missing(dir / "no-opener");
    EXPECT_EQ(OpenDocument(doc, ""), ShellNoAssociation);
}

TEST(OpenDocument, TheDesktopOpenerReportsAMissingFile) {
    // Checks through the shell that the desktop opener is on the PATH before relying on it.
    if (std::system("command -v xdg-open >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdg-open is not installed";
    EXPECT_EQ(OpenDocument("/no/such/file/anywhere.htm", ""), ShellFileNotFound);
}

// Nothing to read yet: the opener has not reported.
bool nothingToRead(const ShellOpening& opening) {
    // A zero timeout makes poll return 0 at once when the opening's descriptor has nothing to
    // read.
    pollfd p{opening.Fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

// True only when every child has been reaped; see the waitpid rule above.
bool noChildLeft() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// 0 restores the default wait for a verdict.
class ScopedVerdictWait {
public:
    explicit ScopedVerdictWait(int ms) { SetOpenerVerdictMs(ms); }
    ~ScopedVerdictWait() { SetOpenerVerdictMs(0); }
};

// Each document's number matches the exit-code mapping above: 2 gives ShellFileNotFound, 0
// ShellOk, 4 ShellNoAssociation. Three openings run at once and each is decided by its own
// opener's end.
TEST(BeginOpenDocument, ReturnsWhileTheOpenerRunsAndEachOpeningGetsItsOwnVerdict) {
    HangGuard guard;
    TempFolder dir;
    HeldOpener opener(dir);
    const std::string missing = opener.Document("missing.txt", 2);
    const std::string shown = opener.Document("shown.txt", 0);
    const std::string refused = opener.Document("refused.txt", 4);

    ShellOpening first = BeginOpenDocument(missing, "");
    ShellOpening second = BeginOpenDocument(shown, "");
    ShellOpening third = BeginOpenDocument(refused, "");
    // No opener has been released yet, so nothing may be decided.
    for (ShellOpening* o : {&first, &second, &third}) {
        ASSERT_FALSE(o->Decided());
        EXPECT_TRUE(nothingToRead(*o));
        // A read that finds nothing leaves the opening undecided instead of blocking.
        o->ReadReport();
        EXPECT_FALSE(o->Decided());
    }
    // The openers' ends in another order than their starts.
    opener.Release(refused);
    EXPECT_EQ(AwaitVerdict(third), ShellNoAssociation);
    EXPECT_FALSE(first.Decided());
    opener.Release(shown);
    EXPECT_EQ(AwaitVerdict(second), ShellOk);
    opener.Release(missing);
    EXPECT_EQ(AwaitVerdict(first), ShellFileNotFound);
    // A decided opening has given up its descriptor.
    EXPECT_EQ(first.Fd(), -1);
    // Every opener's process has been reaped by its verdict.
    EXPECT_TRUE(noChildLeft());
}

// Exit 3 would map to ShellNoAssociation. With a 50 ms wait, though, the held opener is still
// running at the deadline, which counts as showing the file, and its later exit changes nothing.
TEST(BeginOpenDocument, AnOpenerStillBusyAtTheDeadlineIsShowingTheFile) {
    HangGuard guard;
    TempFolder dir;
    HeldOpener opener(dir);
    const std::string doc = opener.Document("page.htm", 3);
    const ScopedVerdictWait shortWait(50);

    ShellOpening opening = BeginOpenDocument(doc, "");
    EXPECT_EQ(AwaitVerdict(opening), ShellOk);
    EXPECT_FALSE(opener.Ended(doc));
    // Its late failure reaches nobody.
    opener.Release(doc);
    EXPECT_EQ(opening.Code(), ShellOk);
    EXPECT_TRUE(noChildLeft());
}

// Each case is decided before anything needs waiting for: a missing file, a missing folder, an
// empty name, and a program, which is started without waiting for its end.
TEST(BeginShellOpen, WhatIsKnownAtOnceIsDecidedAtOnce) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "help");
    const std::string record = dir / "started";
    recorderScript(dir, "help/tool", record);
    HeldOpener opener(dir);
    const struct {
        std::string file;
        std::string folder;
        int code;
    } cases[] = {
        {"missing.htm", dir / "help", ShellFileNotFound},
        {"page.htm", dir / "nowhere", ShellPathNotFound},
        {"", dir / "help", ShellFileNotFound},
        // A program runs without waiting for its end.
        {"tool", dir / "help", ShellOk},
    };
    for (const auto& c : cases) {
        const ShellOpening opening = BeginShellOpen(c.file, {}, c.folder);
        ASSERT_TRUE(opening.Decided()) << c.file;
        EXPECT_EQ(opening.Code(), c.code) << c.file;
    }
    // tool was started in help with no arguments.
    EXPECT_EQ(waitForFile(record), dir / "help" + "\n");
    {
        // An opener that is not on the path is refused before anything runs.
        ScopedOpener none("no-such-opener-on-the-path");
        // The opener's absence is found before any process starts, so the opening is already
        // decided.
        const ShellOpening opening = BeginShellOpen("https://example.invalid/", {}, "");
        ASSERT_TRUE(opening.Decided());
        EXPECT_EQ(opening.Code(), ShellNoAssociation);
    }
}

// The recorder plays the opener, so each record shows the folder the opener ran in and the exact
// argument it got.
TEST(ShellOpen, DocumentsGoToTheOpenerAndProgramsAreStarted) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "help");
    dir.write("help/page.htm", "<html>");
    const std::string record = dir / "opened";
    ScopedOpener fake(recorderScript(dir, "opener", record));

    // A relative name is the folder's file, and the opener runs in the folder.
    EXPECT_EQ(ShellOpen("page.htm", {}, dir / "help"), ShellOk);
    EXPECT_EQ(waitForFile(record), dir / "help" + "\n[" + dir / "help/page.htm" + "]\n");
    std::filesystem::remove(record);

    // A name that begins with "-" must not reach the opener as an option.
    dir.write("help/-v", "x");
    // "-v" is passed as "./-v", so the opener sees a file, not an option.
    EXPECT_EQ(OpenDocument("-v", dir / "help"), ShellOk);
    EXPECT_EQ(waitForFile(record), dir / "help" + "\n[./-v]\n");
    std::filesystem::remove(record);

    // A link is passed unchanged, space included, without being looked for as a file.
    EXPECT_EQ(ShellOpen("https://example.invalid/a b", {}, dir / "help"), ShellOk);
    EXPECT_EQ(waitForFile(record), dir / "help" + "\n[https://example.invalid/a b]\n");
    std::filesystem::remove(record);

    // A program named without folder, as the scheduler starts the archiver.
    recorderScript(dir, "help/Vandrel", dir / "started");
    // A program found in the given folder is started there with its own arguments rather than
    // handed to the opener.
    EXPECT_EQ(ShellOpen("Vandrel", {"/ORLIMET"}, dir / "help"), ShellOk);
    EXPECT_EQ(waitForFile(dir / "started"), dir / "help" + "\n[/ORLIMET]\n");

    // Failures are decided without running the opener, so no record appears.
    EXPECT_EQ(ShellOpen("missing.htm", {}, dir / "help"), ShellFileNotFound);
    EXPECT_EQ(ShellOpen("page.htm", {}, dir / "nowhere"), ShellPathNotFound);
    EXPECT_FALSE(std::filesystem::exists(record));
}

// Several codes share a text (0 and 8; 28, 29 and 32; 27 and 31), and codes without a text give
// "". The file name follows the code 0, 2 and 8 texts, the path follows code 3.
TEST(ShellErrorText, FrenchMessagesOfTheCodes) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "Mémoire insuffisante pour ouvrir le fichier a.htm"},
        {2, "Impossible de trouver le fichier a.htm"},
        {3, "Le chemin d'accès n'est pas valide /h/"},
        {8, "Mémoire insuffisante pour ouvrir le fichier a.htm"},
        {11, "Le programme ne peut être lancé"},
        {26, "Violation d'accès"},
        {27, "Aucune extension n'est associée à ce fichier"},
        {28, "La transaction DDE à échouée"},
        {29, "La transaction DDE à échouée"},
        {30, "Une autre application DDE utilise ce fichier"},
        {31, "Aucune extension n'est associée à ce fichier"},
        {32, "La transaction DDE à échouée"},
        {1, ""},
        {5, ""},
        {25, ""},
        {ShellOk, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShellErrorText(c.code, "a.htm", "/h/"), c.text) << c.code;
}

TEST(DesktopEntry, ExecArgumentCannotChangeTheCommand) {
    const struct {
        const char* arg;
        const char* exec;
    } cases[] = {
        {"/usr/bin/orlimet", R"("/usr/bin/orlimet")"},
        {"/opt/my app/Orlimet", R"("/opt/my app/Orlimet")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a$HOME", R"("/a\\$HOME")"},
        {"/a`id`", R"("/a\\`id\\`")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/100%u", R"("/100%%u")"},
        {"/it's; rm", R"("/it's; rm")"},
        {"/a\nb", R"("/a\nb")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopExecArgument(c.arg), c.exec) << c.arg;
    EXPECT_EQ(DesktopStringValue(" a\\b\tc"), R"(\sa\\b\tc)");
}

// The autostart folders are made as needed, and the $ of the path is escaped as
// DesktopExecArgument does.
TEST(DesktopEntry, WritesTheEntryCreatingItsFolder) {
    TempFolder dir;
    const std::string file = dir / "config/autostart/Automate de Vandrel.desktop";
    EXPECT_EQ(WriteDesktopEntry(file, "Automate de Vandrel", "/opt/v $1/Orlimet"), 0);
    const std::string expected = "[Desktop Entry]\nType=Application\nName=Automate de Vandrel\n"
                                 "Exec=\"/opt/v \\\\$1/Orlimet\"\n";
    EXPECT_EQ(ReadWholeFile(file), expected);

    // Replaced whole, not overwritten in place.
    EXPECT_EQ(WriteDesktopEntry(file, "A", "/b"), 0);
    EXPECT_EQ(ReadWholeFile(file), "[Desktop Entry]\nType=Application\nName=A\nExec=\"/b\"\n");

    dir.write("plainfile", "");
    // The parent is a plain file, so the folder cannot be made and a nonzero result comes back.
    EXPECT_NE(WriteDesktopEntry(dir / "plainfile/x.desktop", "A", "/b"), 0);
}

// Both ways return 0 on success and an errno value otherwise: EEXIST when the target exists,
// ENOENT when the source is missing.
TEST(RenameNoReplace, NeverReplacesAnExistingTarget) {
    using Rename = int (*)(const std::string&, const std::string&);
    const struct {
        const char* name;
        Rename rename;
    } ways[] = {{"renameat2", &RenameNoReplace}, {"link", &RenameNoReplaceByLink}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        TempFolder dir;
        const std::string a = dir.write("a", "A"), b = dir.write("b", "B");
        EXPECT_EQ(way.rename(a, b), EEXIST);
        EXPECT_EQ(ReadWholeFile(a), "A");
        EXPECT_EQ(ReadWholeFile(b), "B");

        EXPECT_EQ(way.rename(a, dir / "c"), 0);
        EXPECT_FALSE(std::filesystem::exists(a));
        EXPECT_EQ(ReadWholeFile(dir / "c"), "A");
        EXPECT_EQ(way.rename(dir / "missing", dir / "d"), ENOENT);

        // rename(2) would replace an empty folder.
        std::filesystem::create_directories(dir / "f1/inner");
        std::filesystem::create_directory(dir / "f2");
        EXPECT_EQ(way.rename(dir / "f1", dir / "f2"), EEXIST);
        EXPECT_TRUE(std::filesystem::exists(dir / "f1/inner"));
        EXPECT_EQ(way.rename(dir / "f1", dir / "f3"), 0);
        EXPECT_TRUE(std::filesystem::exists(dir / "f3/inner"));
    }
}

// An unset XDG_CONFIG_HOME gives HOME/.config/, an absolute one is kept with a slash added, and a
// relative one is ignored. The autostart folder is always the config folder plus "autostart/".
TEST(XdgDirs, BaseFoldersAndAutostart) {
    TempFolder dir;
    ScopedEnvVar home("HOME", dir / "home");
    const struct {
        std::optional<std::string> configHome;
        std::string expected;
    } cases[] = {
        {std::nullopt, dir / "home/.config/"},
        {std::string("/etc/xdg-user"), "/etc/xdg-user/"},
        {std::string("relative/cfg"), dir / "home/.config/"},
    };
    for (const auto& c : cases) {
        ScopedEnvVar config("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(ConfigHome(), c.expected);
        EXPECT_EQ(AutostartFolder(), c.expected + "autostart/");
    }
    // Unset, the data folder is HOME/.local/share/.
    ScopedEnvVar data("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(DataHome(), dir / "home/.local/share/");
}

// Without the file, every key is "". $HOME is expanded and escaped quotes lose their backslash.
// The relative "videos" is rejected, and an absent key gives "".
TEST(XdgDirs, UserFoldersFromUserDirsFile) {
    TempFolder dir;
    ScopedEnvVar home("HOME", dir / "home");
    ScopedEnvVar config("XDG_CONFIG_HOME", dir / "cfg");
    EXPECT_EQ(UserDir("DESKTOP"), "");
    dir.write("cfg/user-dirs.dirs", "# written by the desktop\n"
                                    "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                    "XDG_DOCUMENTS_DIR=\"/data/docs\"\n"
                                    "XDG_MUSIC_DIR=\"$HOME/Ma \\\"Musique\\\"\"\n"
                                    "XDG_VIDEOS_DIR=\"videos\"\n");
    const struct {
        const char* key;
        std::string folder;
    } cases[] = {
        {"DESKTOP", dir / "home/Bureau/"},
        {"DOCUMENTS", "/data/docs/"},
        {"MUSIC", dir / "home/Ma \"Musique\"/"},
        {"VIDEOS", ""},
        {"PICTURES", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserDir(c.key), c.folder) << c.key;
}
