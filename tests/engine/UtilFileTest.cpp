/*
 * Tests the engine's file helpers against real files in a temporary folder: folder checks, sizes
 * (including 32-bit truncation), free-space checks, stream copies, atomic replacement, desktop
 * shortcuts, shell rename and open errors, and XDG folder lookup. ScopedFreeSpace and
 * ScopedWriteFault install process-wide hooks for the life of a scope and clear them on
 * destruction, so each test's faults stop at its closing brace. Error boxes must go to the
 * EngineRecorder host; a ScriptedMessageService installed globally catches any box that bypasses
 * it.
 */
#include "engine/UtilFile.h"
#include "common/EngineRecorder.h"
#include "common/ScopedEnvVar.h"
#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/MessageService.h"
#include "platform/Mounts.h"
#include "platform/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>

using namespace platform;

namespace {

// While alive, every free-space query returns the given byte count whatever path is asked.
// Resetting to nullptr in the destructor brings back real measurement for later cases.
class ScopedFreeSpace {
public:
    explicit ScopedFreeSpace(std::int64_t bytes) {
        SetFreeSpaceOverride(
            [bytes](const std::string&) { return std::optional<std::int64_t>(bytes); });
    }
    ~ScopedFreeSpace() { SetFreeSpaceOverride(nullptr); }
};

// The hook's nonzero return, an errno such as ENOSPC, makes that write fail; returning 0 lets the
// write through.
class ScopedWriteFault {
public:
    explicit ScopedWriteFault(WriteFaultHook hook) { SetWriteFaultHook(std::move(hook)); }
    ~ScopedWriteFault() { SetWriteFaultHook(nullptr); }
};

// Sparse: a large size costs no disk.
std::string sparseFile(const TempFolder& dir, const std::string& name, std::uintmax_t size) {
    const std::string path = dir.write(name, "");
    std::filesystem::resize_file(path, size);
    return path;
}

} // namespace

// A symlink to a folder counts as a folder, but a trailing slash rejects even an existing folder,
// which is why "/" is false; an empty path is false too.
TEST(IsDirectory, OnlyAnExistingFolderNamedWithoutTrailingSlash) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory_symlink(dir / "sub", dir / "link");
    const struct {
        std::string path;
        bool folder;
    } cases[] = {
        {dir / "sub", true},
        {dir / "link", true},
        {dir / "sub/", false},
        {"/", false},
        {dir.write("file", "x"), false},
        {dir / "missing", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDirectory(c.path), c.folder) << c.path;
}

// The mask is matched without regard to case ("?.TXT" finds b.txt), folders are skipped, and one
// file's size is returned rather than a total: "*.txt" gives 3. Missing, unmatched, empty, folder
// and trailing-slash paths all give 0, so 0 cannot tell them apart.
TEST(FileSizeByName, FilesMasksAndWhatCountsZero) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "a.txt"); // a folder that the mask matches: skipped
    dir.write("b.txt", "123");
    dir.write("c.txt", "1234567");
    dir.write("empty", "");
    const struct {
        std::string path;
        std::int32_t size;
    } cases[] = {
        {dir / "c.txt", 7},   {dir / "*.txt", 3},  {dir / "?.TXT", 3},
        {dir / "c*", 7},      {dir / "*.none", 0}, {dir / "a.txt", 0},
        {dir / "missing", 0}, {dir / "empty", 0},  {dir / "b.txt/", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSizeByName(c.path), c.size) << c.path;
}

// FileSizeByName keeps the low 32 bits as a signed value: 0x80000000 reads as INT32_MIN and
// 0x100000005 as 5. FileSizeByName64 returns the whole size.
TEST(FileSizeByName, LargeFilesKeepTheLowBitsAndTheWholeSizeIsAvailable) {
    TempFolder dir;
    const struct {
        std::uintmax_t size;
        std::int32_t low;
    } cases[] = {
        {0x7FFFFFFFull, INT32_MAX},
        {0x80000000ull, INT32_MIN},
        {0x100000005ull, 5},
    };
    for (const auto& c : cases) {
        const std::string path = sparseFile(dir, "big" + std::to_string(c.size), c.size);
        EXPECT_EQ(FileSizeByName(path), c.low) << c.size;
        EXPECT_EQ(FileSizeByName64(path), static_cast<std::int64_t>(c.size));
    }
}

// The rule is free > size + 100. A 50-byte file needs 151 bytes free, and 150 fails. A missing
// file counts as size 0, so 101 passes and 100 does not. A free count of -1 is never enough.
TEST(EnoughDiskSpace, NeedsMoreThanTheSizePlusAHundredBytes) {
    TempFolder dir;
    const std::string file = dir.write("new.qmz", std::string(50, 'x'));
    const std::string big = sparseFile(dir, "big.qmz", 3ull << 30);
    const struct {
        std::string file;
        std::int64_t free;
        bool enough;
    } cases[] = {
        {dir / "missing", 101, true},
        {dir / "missing", 100, false},
        {file, 150, false},
        {file, 151, true},
        {file, -1, false},
        // Its low 32 bits read as signed are negative; the whole size is what counts.
        {big, 1ll << 30, false},
        {big, (3ll << 30) + 101, true},
    };
    for (const auto& c : cases) {
        // A new override for each case, dropped at the end of each loop pass.
        ScopedFreeSpace space(c.free);
        EXPECT_EQ(EnoughDiskSpace(c.file, dir / "target/archive.qmz"), c.enough)
            << c.file << " " << c.free;
    }
}

// Without an override the real free space is measured. A target whose folders do not exist yet
// still gets an answer, and an empty target gives false.
TEST(EnoughDiskSpace, MeasuresTheTargetsFileSystem) {
    TempFolder dir;
    const std::string file = dir.write("small", "abc");
    EXPECT_TRUE(EnoughDiskSpace(file, dir / "not/yet/there.qmz"));
    EXPECT_FALSE(EnoughDiskSpace(file, ""));
}

// An empty source still creates the destination. A short source copied over a longer file must
// truncate it, leaving "short" and nothing more.
TEST(CopyFileByStream, DestinationEndsExactlyAsTheSource) {
    TempFolder dir;
    const std::string empty = dir.write("empty", "");
    const std::string src = dir.write("src", "short");
    const std::string longer = dir.write("longer", std::string(1000, 'z'));

    CopyFileByStream(empty, dir / "copy-of-empty");
    EXPECT_TRUE(std::filesystem::exists(dir / "copy-of-empty"));
    EXPECT_EQ(ReadWholeFile(dir / "copy-of-empty"), "");

    CopyFileByStream(src, longer);
    EXPECT_EQ(ReadWholeFile(longer), "short");
}

TEST(CopyFileByStream, FailuresRaiseAndAMissingSourceLeavesTheDestination) {
    TempFolder dir;
    const std::string src = dir.write("src", "data");
    const std::string dst = dir.write("dst", "keep me");

    // A missing source fails before the destination is opened, so dst keeps its text.
    EXPECT_THROW(CopyFileByStream(dir / "missing", dst), FileOpenError);
    EXPECT_EQ(ReadWholeFile(dst), "keep me");

    {
        // Another holder of the source: the exclusive open refuses.
        FileStream holder(src, OpenMode::Read, Share::DenyWrite);
        // The exclusive open of the source conflicts with the holder's share mode; dst stays as it
        // was.
        EXPECT_THROW(CopyFileByStream(src, dst), FileOpenError);
        EXPECT_EQ(ReadWholeFile(dst), "keep me");
    }

    // A missing destination folder raises FileCreateError, not FileOpenError.
    EXPECT_THROW(CopyFileByStream(src, dir / "no/folder/dst"), FileCreateError);

    // Only writes to dst fail, and the errno the hook returns must come back through sysError().
    ScopedWriteFault full([&](const std::string& path, std::int64_t, std::size_t) {
        return path == dst ? ENOSPC : 0;
    });
    try {
        CopyFileByStream(src, dst);
        FAIL() << "a failing write must raise";
    } catch (const StreamWriteError& e) {
        EXPECT_EQ(e.sysError(), ENOSPC);
    }
}

// The copy goes to a temporary sibling whose name contains ".dst.bin.", and the fault targets that
// name. After a failed write or a missing source, the target keeps "keep" and no temporary file is
// left behind.
TEST(CopyFileIntoPlace, ReplacesOnlyWhenWhole) {
    TempFolder dir;
    const std::string source = dir.write("src.bin", std::string(100000, 'z'));
    const std::string target = dir.write("dst.bin", "keep");
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    {
        ScopedWriteFault fault([](const std::string& path, std::int64_t, std::size_t) {
            return path.find(".dst.bin.") != std::string::npos ? ENOSPC : 0;
        });
        EXPECT_THROW(CopyFileIntoPlace(source, target), Error);
    }
    EXPECT_EQ(ReadWholeFile(target), "keep");
    EXPECT_EQ(names(), (std::vector<std::string>{"dst.bin", "src.bin"}));

    EXPECT_THROW(CopyFileIntoPlace(dir / "none", target), Error);
    EXPECT_EQ(ReadWholeFile(target), "keep");
    EXPECT_EQ(names(), (std::vector<std::string>{"dst.bin", "src.bin"}));

    CopyFileIntoPlace(source, target);
    EXPECT_EQ(ReadWholeFile(target), std::string(100000, 'z'));
    // The source was made as an ordinary new file, so its others_read bit stands for a new file's
    // mode.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::others_read,
              std::filesystem::status(source).permissions() & std::filesystem::perms::others_read)
        << "the copy gets the mode of a new file, not the private mode of a temporary one";
}

// ".desktop" is appended unless the link already ends in it, in any case; Name is the link's file
// name without that suffix, while ".lnk" stays. Exec wraps the target in double quotes and writes
// each inner quote as two backslashes and a quote; spaces and single quotes pass as they are.
TEST(CreateShortcut, WritesADesktopEntryNamedAfterTheLink) {
    TempFolder dir;
    const struct {
        std::string link;
        std::string file;
        std::string name;
    } cases[] = {
        {dir / "autostart/Automate de Vandrel", dir / "autostart/Automate de Vandrel.desktop",
         "Automate de Vandrel"},
        {dir / "autostart/Kept.DESKTOP", dir / "autostart/Kept.DESKTOP", "Kept"},
        {dir / "autostart/old.lnk", dir / "autostart/old.lnk.desktop", "old.lnk"},
    };
    const std::string target = "/opt/my \"apps\"/it's/Orlimet";
    for (const auto& c : cases) {
        CreateShortcut(target, c.link);
        EXPECT_EQ(ReadWholeFile(c.file), "[Desktop Entry]\nType=Application\nName=" + c.name +
                                             "\nExec=\"/opt/my \\\\\"apps\\\\\"/it's/Orlimet\"\n")
            << c.link;
    }
}

// Renaming onto an existing file is refused: one Error box with OK, reading "Impossible de
// renommer <source> :\r" plus the system text for EEXIST, with both files unchanged.
TEST(ShellRenameFile, RefusesAnExistingTargetWithOneErrorBox) {
    TempFolder dir;
    const std::string a = dir.write("a.wnx", "A"), b = dir.write("b.wnx", "B");
    // Nothing may reach the program-wide service behind the host's back.
    ScriptedMessageService global;
    ScopedMessageService use(&global);
    EngineRecorder host;

    EXPECT_FALSE(ShellRenameFile(host, a, b));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].type, MsgType::Error);
    EXPECT_EQ(host.boxes[0].buttons, mbOK);
    EXPECT_EQ(host.boxes[0].text, "Impossible de renommer " + a + " :\r" + SystemErrorText(EEXIST));
    EXPECT_EQ(ReadWholeFile(a), "A");
    EXPECT_EQ(ReadWholeFile(b), "B");

    host.boxes.clear();
    // A free target succeeds silently, and the global service must also stay empty.
    EXPECT_TRUE(ShellRenameFile(host, a, dir / "c.wnx"));
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(ReadWholeFile(dir / "c.wnx"), "A");
    EXPECT_TRUE(global.Boxes().empty());
}

// Covers three failures in order: a missing file in an existing folder, a missing folder, and an
// opener that exits with 3. Each must give its own Error box with OK on the host alone.
TEST(ShellOpenFile, FailuresShowTheirMessageInAnErrorBox) {
    TempFolder dir;
    dir.write("Help/page.htm", "<html>");
    const std::string noHandler = dir.write("opener", "#!/bin/sh\nexit 3\n");
    // owner_all makes the script executable, so it runs and fails by its exit code.
    std::filesystem::permissions(noHandler, std::filesystem::perms::owner_all);
    ScriptedMessageService global;
    ScopedMessageService use(&global);
    EngineRecorder host;

    ShellOpenFile(host, "absent.htm", dir / "Help");
    ShellOpenFile(host, "page.htm", dir / "NoHelp");
    SetDocumentOpener(noHandler);
    ShellOpenFile(host, "page.htm", dir / "Help");
    SetDocumentOpener("");

    const std::vector<std::string> expected = {
        "Impossible de trouver le fichier absent.htm",
        "Le chemin d'accès n'est pas valide " + dir / "NoHelp",
        "Aucune extension n'est associée à ce fichier",
    };
    ASSERT_EQ(host.boxes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(host.boxes[i].text, expected[i]);
        EXPECT_EQ(host.boxes[i].type, MsgType::Error);
        EXPECT_EQ(host.boxes[i].buttons, mbOK);
    }
    EXPECT_TRUE(global.Boxes().empty());
}

TEST(GetShellFolder, StartupIsTheAutostartFolderWithoutTrailingSlash) {
    TempFolder dir;
    // XDG_CONFIG_HOME points at cfg, so user-dirs.dirs is read from there.
    ScopedEnvVar config("XDG_CONFIG_HOME", dir / "cfg");
    dir.write("cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/data/Bureau\"\n");
    const struct {
        const char* name;
        std::string folder;
    } cases[] = {
        {"STARTUP", dir / "cfg/autostart"},
        {"Startup", dir / "cfg/autostart"},
        {"Desktop", "/data/Bureau"},
        {"AppData", dir / "cfg"},
        {"My Music", ""},
        {"NoSuchFolder", ""},
    };
    // Names match without regard to case. AppData is the config folder itself. A folder not
    // defined in user-dirs.dirs, or an unknown name, gives an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(GetShellFolder(c.name), c.folder) << c.name;
}
