/*
 * Runs every routine that must replace a file whole through one table of writers and checks each
 * against what it promises. Each entry gives the bytes the target must end with, whether a
 * temporary is written beside the target, the mode left on the target and whether the owner
 * survives. Before each writer, the fixture empties its folder and makes a target of mode 0640.
 * Beside it go two links and one plain file under the names a temporary beside the target could
 * take; the links name a file in a second folder, and each test checks afterwards that they are as
 * planted. The write-fault hook and the copy-only switch are process-wide, so the fixture
 * destructor resets both.
 */
#include "common/TempDir.h"
#include "engine/ArchiveReplace.h"
#include "engine/SelfExtractorFile.h"
#include "engine/UtilFile.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/TextFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Every writer of a file that must appear whole: the settings files, the journal and the
// selection lists (ReplaceFileWhole), save as and move (CopyFileIntoPlace), the self-extractor,
// and the archive's replacement by either route.

namespace fs = std::filesystem;

namespace {

// kOld is the target's content before any write; kVictim is the content of the planted file and of
// the file the links name, so any change to kVictim shows a write where none belongs.
const std::string kOld = "ancien contenu";
const std::string kVictim = "à ne pas toucher";

// The tests read their expectations from these fields; ALinkAsTarget also relies on Writers()
// keeping the order of its own table.
struct Writer {
    const char* what;
    // Writes target from files it makes in `sources`; returns the content target must get.
    std::function<std::string(const TempFolder& sources, const std::string& target)> write;
    // Whether it writes beside the target, where a full disk can stop it.
    bool writesBeside;
    // The mode the result has, for a target of mode 0640.
    std::function<mode_t()> mode;
    // Whether the target's owner and group stay.
    bool keepsOwner;
};

std::vector<Writer> Writers() {
    // Writers that keep the target's mode report 0640; the others report the mode a fresh file
    // gets under the process umask.
    const auto keep = [] { return mode_t{0640}; };
    return {
        {"ReplaceFileWhole",
         [](const TempFolder&, const std::string& target) {
             const std::string bytes = "[S]\r\nk=nouveau\r\n";
             // ReplaceFileWhole reports failure as a returned code rather than by throwing; the
             // wrapper throws it as FileCreateError with that code, so every entry fails the same
             // way for the full-disk test.
             if (const int err = platform::ReplaceFileWhole(target, bytes))
                 throw platform::FileCreateError(target, err);
             return bytes;
         },
         true, keep, true},
        {"CopyFileIntoPlace",
         [](const TempFolder& sources, const std::string& target) {
             const std::string bytes(200000, 'c');
             CopyFileIntoPlace(sources.write("copie.qmz", bytes), target);
             return bytes;
         },
         true, [] { return platform::UmaskedMode(0666); }, false},
        {"BuildSelfExtractor",
         [](const TempFolder& sources, const std::string& target) {
             const std::string stub(3000, 's');
             const std::string archive(100000, 'a');
             BuildSelfExtractor(sources.write("sfx.bin", stub), sources.write("a.qmz", archive),
                                target);
             // The result is the stub, then the archive, then a fixed four-byte trailer.
             return stub + archive + std::string("\xb8\x0b\0\0", 4);
         },
         true, [] { return platform::UmaskedMode(0777); }, false},
        {"ReplaceArchiveFile by rename",
         [](const TempFolder& sources, const std::string& target) {
             const std::string bytes(150000, 'r');
             // The copy-only switch is process-wide; false picks the rename route, which writes
             // nothing beside the target, hence writesBeside is false below.
             SetReplaceByCopyOnly(false);
             ReplaceArchiveFile(sources.write("neuve.qmz", bytes), target, sources.path());
             return bytes;
         },
         false, keep, true},
        {"ReplaceArchiveFile by copy",
         [](const TempFolder& sources, const std::string& target) {
             const std::string bytes(150000, 'k');
             SetReplaceByCopyOnly(true);
             ReplaceArchiveFile(sources.write("neuve.qmz", bytes), target, sources.path());
             // Restored here on success; if the call throws, the fixture destructor restores it.
             SetReplaceByCopyOnly(false);
             return bytes;
         },
         true, keep, true},
    };
}

struct Owner {
    uid_t uid;
    gid_t gid;
    bool operator==(const Owner&) const = default;
};

// EXPECT rather than ASSERT lets the helper return a value; a failed stat is recorded and the
// zeroed struct yields 0:0.
Owner OwnerOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid};
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask keeps the permission, set-id and sticky bits and drops the file-type bits.
    return st.st_mode & 07777;
}

class WholeFileWriters : public ::testing::Test {
protected:
    ~WholeFileWriters() override {
        platform::SetWriteFaultHook({});
        SetReplaceByCopyOnly(false);
    }

    // The target, of mode 0640 (and as root owned by 1234:1234), with links and a file under
    // every name the earlier writers used beside it.
    std::string Prepare(const std::string& name) {
        // One folder serves every writer in a loop, and create_symlink throws when the name
        // exists, so entries left by the previous writer must go first.
        for (const auto& e : fs::directory_iterator(dir.path()))
            fs::remove(e.path());
        const std::string target = dir.write(name, kOld);
        ::chmod(target.c_str(), 0640);
        // Only root can hand the file to 1234:1234; the owner checks run only then.
        if (::getuid() == 0) {
            EXPECT_EQ(::chown(target.c_str(), 1234, 1234), 0);
        }
        const std::string pid = std::to_string(::getpid());
        // Both links name the file in the other folder, so a writer that opened either name and
        // followed it would change kVictim.
        fs::create_symlink(victim, dir / ("." + name + "." + pid + ".tmp"));
        fs::create_symlink(victim, dir / ("." + name + ".XXXXXX"));
        // A plain file under the third name; a writer that took this name would overwrite or
        // remove it.
        dir.write("." + name + "." + pid + ".new", kVictim);
        return target;
    }

    // The planted names are as they were planted, and the file they name untouched.
    void ExpectPlantedUntouched(const std::string& name) {
        const std::string pid = std::to_string(::getpid());
        for (const std::string& link : {"." + name + "." + pid + ".tmp", "." + name + ".XXXXXX"}) {
            EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
            EXPECT_EQ(fs::read_symlink(dir / link), victim) << link;
        }
        EXPECT_EQ(ReadWholeFile(dir / ("." + name + "." + pid + ".new")), kVictim);
        EXPECT_EQ(ReadWholeFile(victim), kVictim);
    }

    TempFolder dir;
    TempFolder outside;
    // outside is declared before this member, so it already exists when victim is written.
    const std::string victim = outside.write("victime", kVictim);
};

} // namespace

TEST_F(WholeFileWriters, SuccessReplacesTheTargetWholeAndLeavesNothingElse) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.what);
        TempFolder sources;
        const std::string name = "cible.dat";
        const std::string target = Prepare(name);
        const Owner before = OwnerOf(target);
        // The snapshot is taken after Prepare, so equality afterwards means no temporary is left
        // and nothing planted was removed.
        const std::set<std::string> entries = NamesIn(dir.path());

        const std::string expected = w.write(sources, target);

        EXPECT_EQ(ReadWholeFile(target), expected);
        EXPECT_EQ(NamesIn(dir.path()), entries)
            << "no temporary file left, nothing planted removed";
        ExpectPlantedUntouched(name);
        EXPECT_EQ(ModeOf(target), w.mode());
        // Writers without keepsOwner make a new file, which belongs to the process, so only the
        // others are held to the old owner.
        if (::getuid() == 0 && w.keepsOwner) {
            EXPECT_EQ(OwnerOf(target), before);
        }
        fs::remove(target);
    }
}

TEST_F(WholeFileWriters, AFullDiskLeavesTheTargetAsItWasAndNoTemporaryFile) {
    // Any write under the target's folder fails with ENOSPC and every other path succeeds, so the
    // sources the writers make in their own folder are still written.
    platform::SetWriteFaultHook([this](const std::string& path, std::int64_t, std::size_t) {
        return path.starts_with(dir.path()) ? ENOSPC : 0;
    });
    for (const Writer& w : Writers()) {
        // The rename route writes nothing in the target's folder, so the hook never fires and no
        // error can be expected.
        if (!w.writesBeside)
            continue;
        SCOPED_TRACE(w.what);
        TempFolder sources;
        const std::string name = "cible.dat";
        const std::string target = Prepare(name);
        const std::set<std::string> entries = NamesIn(dir.path());

        try {
            w.write(sources, target);
            // Reached only when the writer reported no failure.
            ADD_FAILURE() << "no error";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.sysError(), ENOSPC);
        }

        EXPECT_EQ(ReadWholeFile(target), kOld);
        EXPECT_EQ(ModeOf(target), 0640u);
        EXPECT_EQ(NamesIn(dir.path()), entries);
        ExpectPlantedUntouched(name);
        fs::remove(target);
    }
}

TEST_F(WholeFileWriters, ALinkAsTarget) {
    // The settings, the journal and the archive follow a link and replace the file it names;
    // save as and the self-extractor replace the link itself, never writing through it.
    const struct {
        const char* what;
        bool followed;
    } expectations[] = {{"ReplaceFileWhole", true},
                        {"CopyFileIntoPlace", false},
                        {"BuildSelfExtractor", false},
                        {"ReplaceArchiveFile by rename", true},
                        {"ReplaceArchiveFile by copy", true}};
    const std::vector<Writer> writers = Writers();
    for (std::size_t i = 0; i < writers.size(); ++i) {
        const Writer& w = writers[i];
        // Stops the test if Writers() and this table ever differ in order, since the loop pairs
        // them by index.
        ASSERT_STREQ(w.what, expectations[i].what);
        SCOPED_TRACE(w.what);
        TempFolder sources;
        const std::string real = Prepare("reel.dat");
        const std::string link = dir / "lien.dat";
        fs::create_symlink(real, link);

        const std::string expected = w.write(sources, link);

        EXPECT_EQ(ReadWholeFile(link), expected);
        // A writer that follows leaves the link in place; one that does not puts a regular file
        // where the link was.
        EXPECT_EQ(fs::is_symlink(link), expectations[i].followed);
        EXPECT_EQ(ReadWholeFile(real), expectations[i].followed ? expected : kOld);
        if (expectations[i].followed) {
            // Replacing through the link must keep the mode of the file the link names.
            EXPECT_EQ(ModeOf(real), 0640u);
        }
        fs::remove(link);
        fs::remove(real);
    }
}

namespace {

std::string AccessAcl(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
    // An empty string stands for no access ACL or an error, so two files without an ACL compare
    // equal.
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool SetFacl(const std::string& args) {
    // Output is discarded; the command runs through the shell, and a missing tool and a file
    // system without ACLs both give a nonzero exit.
    return std::system(("setfacl " + args + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

// A file each writer makes new (no target there yet) looks as one the user makes in that
// folder with open(2): the folder's group where it is set-group-id, its default ACL, or the
// umask. Where the work is made elsewhere and renamed in, the same is derived.
TEST_F(WholeFileWriters, ANewFileLooksAsOneTheUserMakesInItsFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder a group other than the process's";
    // With umask 022 the set-group-id case expects base & ~022, e.g. 0666 gives 0644 and 0777
    // gives 0755.
    const mode_t saved = ::umask(022);
    for (const bool acl : {false, true}) {
        const std::string folder = dir / (acl ? "acl/" : "setgid/");
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), 0, 1234), 0);
        // The set-group-id bit makes files made in the folder take its group 1234 rather than the
        // process's.
        ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
        // A default ACL with a named user and group gives every new file an extended access ACL,
        // and the umask then no longer applies.
        if (acl && !SetFacl("-d -m u::rw,g::rw,o::r,u:65534:rw,g:1235:r " + folder)) {
            ::umask(saved);
            GTEST_SKIP() << "no setfacl, or no ACLs on this file system";
        }
        for (const Writer& w : Writers()) {
            SCOPED_TRACE(std::string(w.what) + (acl ? ", default ACL" : ", set-group-id folder"));
            // The self-extractor makes its file with 0777, the others with 0666, matching their
            // mode functions in Writers().
            const mode_t base = std::string(w.what) == "BuildSelfExtractor" ? 0777 : 0666;
            const std::string reference = folder + "reference";
            fs::remove(reference);
            // The reference shows what the kernel gives a file made here with this mode, umask and
            // ACL.
            const int fd = ::open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL, base);
            ASSERT_GE(fd, 0);
            ::close(fd);
            TempFolder sources;
            const std::string target = folder + "nouveau.dat";
            fs::remove(target);

            w.write(sources, target);

            struct stat made {};
            struct stat want {};
            ASSERT_EQ(::stat(target.c_str(), &made), 0);
            ASSERT_EQ(::stat(reference.c_str(), &want), 0);
            EXPECT_EQ(made.st_mode & 07777, want.st_mode & 07777);
            EXPECT_EQ(made.st_gid, 1234u);
            EXPECT_EQ(AccessAcl(target), AccessAcl(reference));
            if (!acl) {
                // Only without an ACL does the umask alone settle the mode, so a fixed number can
                // be checked.
                EXPECT_EQ(made.st_mode & 07777, base & ~mode_t{022});
            }
        }
    }
    ::umask(saved);
}
