/*
 * Tests where RuntimeFolder and RuntimeSocketPath put the program's private runtime files, in a
 * sandbox. Each test has a HOME of its own, with XDG_RUNTIME_DIR and XDG_CACHE_HOME unset unless
 * the test sets them. The session folder must be a real folder of this user, closed to all others,
 * to be used. Otherwise the answer falls back to a cache road under HOME, made or tightened to
 * 0700. Entries are inspected with lstat so that links show as links. Cases that need root to hand
 * entries to another user print a skip or call GTEST_SKIP instead.
 */
#include "common/OtherUser.h"
#include "common/ScopedEnvVar.h"
#include "common/TempDir.h"
#include "platform/XdgDirs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using platform::RuntimeFolder;
using platform::RuntimeSocketPath;

namespace {

namespace fs = std::filesystem;

// A snapshot taken by lstat, so a link reports itself rather than its target; a failed lstat gives
// the default, with exists false.
struct Entry {
    bool exists = false;
    mode_t mode = 0;
    uid_t owner = 0;
    bool link = false;
};

// The mode is masked with 07777, keeping the setuid, setgid and sticky bits, so a folder made
// 01777 compares as 01777.
Entry EntryAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    return {true, st.st_mode & 07777, st.st_uid, S_ISLNK(st.st_mode)};
}

// chmod runs after creation because mkdir's mode would be trimmed by the umask. Only the last
// component gets the mode; parents keep the umask default. The ASSERT_EQ returns from this helper
// only, not from the calling test.
void MakeFolder(const std::string& path, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Gives an entry to the other user; false when this process may not (not root).
bool GiveAway(const std::string& path) {
    // lchown hands over a link itself and leaves its target's owner alone.
    return ::lchown(path.c_str(), kOtherUid, kOtherGid) == 0;
}

// A listening socket at the path, as a program would leave it.
bool BindSocket(const std::string& path) {
    // A path that would not fit sun_path with its terminating NUL gives false before any bind.
    // Closing the descriptor leaves the socket file behind, as a program that ended without
    // unlinking would.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path)
        return false;
    // At most size minus one bytes are copied; the zero-initialised address supplies the NUL.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A home of the test's own, no session folder and no cache variable unless a test sets them.
class RuntimeFolderTest : public ::testing::Test {
protected:
    // The home exists, mode 0755, before any test body runs.
    RuntimeFolderTest() { MakeFolder(dir / "home", 0755); }

    // The fallback each test expects, with its trailing slash.
    std::string HomeRoad() const { return dir / "home/.cache/vandrel/run/"; }

    // Declared first so it exists when home is initialised from it. Members are destroyed in
    // reverse, so the variables are restored before the folder goes.
    TempFolder dir;
    ScopedEnvVar home{"HOME", dir / "home"};
    // nullopt unsets the variable for the test; the old value comes back when the member is
    // destroyed.
    ScopedEnvVar runtime{"XDG_RUNTIME_DIR", std::nullopt};
    ScopedEnvVar cache{"XDG_CACHE_HOME", std::nullopt};
};

} // namespace

// Both spellings of each session path must give the session folder, or else the home road, and
// must leave the folder's existence, mode and owner as they were.
TEST_F(RuntimeFolderTest, SessionFolderIsUsedOnlyWhenItIsARealPrivateFolderOfThisUser) {
    struct Case {
        const char* what;
        // Makes what $XDG_RUNTIME_DIR names; false skips the case.
        std::function<bool(const std::string&)> make;
        bool used;
    };
    // A make that returns false skips its case; only the another-user's case can, when GiveAway
    // fails without root.
    const Case cases[] = {
        {"private folder",
         [](const std::string& p) {
             MakeFolder(p, 0700);
             return true;
         },
         true},
        {"a link to a private folder",
         [this](const std::string& p) {
             // The target is private, yet the case expects rejection because the named path itself
             // is a link.
             MakeFolder(dir / "real", 0700);
             fs::create_directory_symlink(dir / "real", p);
             return true;
         },
         false},
        {"group can read it",
         [](const std::string& p) {
             MakeFolder(p, 0750);
             return true;
         },
         false},
        {"others can enter it",
         [](const std::string& p) {
             // Execute alone for others is already too open.
             MakeFolder(p, 0701);
             return true;
         },
         false},
        {"another user's",
         [](const std::string& p) {
             MakeFolder(p, 0700);
             return GiveAway(p);
         },
         false},
        {"a file",
         [this](const std::string& p) {
             // dir.write takes a path relative to dir, so the folder's prefix is cut off, which
             // leaves "session6".
             dir.write(p.substr(dir.path().size()), "x");
             return true;
         },
         false},
        {"missing", [](const std::string&) { return true; }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case, session1 and up, so no case sees what an earlier one made.
        const std::string session = dir / ("session" + std::to_string(++n));
        if (!c.make(session)) {
            std::printf("skipped \"%s\": cannot give a folder to another user\n", c.what);
            continue;
        }
        const Entry before = EntryAt(session);
        // With and without a trailing slash, the answer is the session path plus exactly one
        // slash.
        for (const std::string& named : {session, session + "/"}) {
            ScopedEnvVar set("XDG_RUNTIME_DIR", named);
            EXPECT_EQ(RuntimeFolder(), c.used ? session + "/" : HomeRoad());
        }
        // The session's folder is never changed here, whatever it is.
        const Entry after = EntryAt(session);
        EXPECT_EQ(after.exists, before.exists);
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.owner, before.owner);
    }
    // Relative paths are ignored by the base-directory rules.
    ScopedEnvVar relative("XDG_RUNTIME_DIR", "session1");
    EXPECT_EQ(RuntimeFolder(), HomeRoad());
}

// The umask is zero during the call, so the 0700 modes below must be set by the code, not produced
// by the umask.
TEST_F(RuntimeFolderTest, CacheRoadIsMadeWhenMissingClosedToEveryoneElse) {
    const mode_t oldMask = ::umask(0);
    const std::string folder = RuntimeFolder();
    ::umask(oldMask);
    EXPECT_EQ(folder, HomeRoad());
    // Each of the three levels made must be a real folder, 0700, owned by the effective user.
    for (const char* made : {"home/.cache", "home/.cache/vandrel", "home/.cache/vandrel/run"}) {
        SCOPED_TRACE(made);
        const Entry e = EntryAt(dir / made);
        EXPECT_TRUE(e.exists && !e.link);
        EXPECT_EQ(e.mode, 0700u);
        EXPECT_EQ(e.owner, ::geteuid());
    }
    // The cache variable decides where, when it is absolute.
    MakeFolder(dir / "cache", 0700);
    ScopedEnvVar set("XDG_CACHE_HOME", dir / "cache");
    EXPECT_EQ(RuntimeFolder(), dir / "cache/vandrel/run/");
    EXPECT_EQ(EntryAt(dir / "cache/vandrel/run").mode, 0700u);
}

// A run folder of ours left 0777, under a 0755 parent, is taken anyway. Both are tightened to
// 0700, and our own file survives. The socket and the lock-named link are handed to another user,
// and must then be gone; that half needs root, so the skip comes after the mode checks.
TEST_F(RuntimeFolderTest, TooOpenFolderOfOursIsClosedAndClearedOfWhatOthersPutThere) {
    MakeFolder(dir / "home/.cache/vandrel/run", 0777);
    ::chmod((dir / "home/.cache/vandrel").c_str(), 0755);
    const std::string mine = dir.write("home/.cache/vandrel/run/mine", "ours");
    const std::string squatted = dir / "home/.cache/vandrel/run/TFormOrlimet-0";
    ASSERT_TRUE(BindSocket(squatted));
    const std::string planted =
        dir / "home/.cache/vandrel/run/vandrel-update-0000000000000000.lock";
    // Removing the planted link must not touch its target, which is read back after the call.
    fs::create_symlink(mine, planted);
    // Short-circuits: when the first hand-over fails, the second is not tried.
    const bool foreign = GiveAway(squatted) && GiveAway(planted);

    EXPECT_EQ(RuntimeFolder(), HomeRoad());
    EXPECT_EQ(EntryAt(dir / "home/.cache/vandrel/run").mode, 0700u);
    EXPECT_EQ(EntryAt(dir / "home/.cache/vandrel").mode, 0700u);
    EXPECT_EQ(ReadWholeFile(mine), "ours");
    if (!foreign)
        GTEST_SKIP() << "cannot give entries to another user (not root)";
    EXPECT_FALSE(EntryAt(squatted).exists);
    EXPECT_FALSE(EntryAt(planted).exists);
}

// Every spoiled cache folder is passed over for the home road. The untouched check shows nothing
// was made in it or changed under it.
TEST_F(RuntimeFolderTest, CacheRoadThatIsNotOursIsPassedOverForTheHomeOne) {
    struct Case {
        const char* what;
        // Spoils the cache folder `c`; false skips the case.
        std::function<bool(const std::string& c)> spoil;
        // What must still be as it was made.
        std::function<bool(const std::string& c)> untouched;
    };
    const Case cases[] = {
        {"cache folder anyone can write to",
         [](const std::string& c) {
             // World-writable with the sticky bit, as for a shared temporary folder, is still
             // refused.
             MakeFolder(c, 01777);
             return true;
         },
         [](const std::string& c) { return fs::is_empty(c); }},
        {"cache folder of another user",
         [](const std::string& c) {
             MakeFolder(c, 0755);
             return GiveAway(c);
         },
         [](const std::string& c) { return fs::is_empty(c); }},
        {"vandrel is a link to a private folder",
         [this](const std::string& c) {
             MakeFolder(c, 0700);
             MakeFolder(dir / "elsewhere/run", 0700);
             // elsewhere/run is empty and private; it must stay empty, proving nothing was written
             // through the link.
             fs::create_directory_symlink(dir / "elsewhere", c + "/vandrel");
             return true;
         },
         [this](const std::string& c) {
             return EntryAt(c + "/vandrel").link && fs::is_empty(dir / "elsewhere/run");
         }},
        {"run is another user's",
         [](const std::string& c) {
             // vandrel itself is made 0700, so only run's owner is wrong. Its 0755 mode must not
             // be tightened, since it is not ours.
             MakeFolder(c + "/vandrel/run", 0755);
             ::chmod((c + "/vandrel").c_str(), 0700);
             return GiveAway(c + "/vandrel/run");
         },
         [](const std::string& c) {
             const Entry run = EntryAt(c + "/vandrel/run");
             return run.owner == kOtherUid && run.mode == 0755u && fs::is_empty(c + "/vandrel/run");
         }},
        {"run is a file",
         [this](const std::string& c) {
             MakeFolder(c + "/vandrel", 0700);
             // A plain file stands where the run folder should be; its content must survive.
             dir.write(c.substr(dir.path().size()) + "/vandrel/run", "x");
             return true;
         },
         [](const std::string& c) { return ReadWholeFile(c + "/vandrel/run") == "x"; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cacheFolder = dir / ("cache" + std::to_string(++n));
        if (!c.spoil(cacheFolder)) {
            std::printf("skipped \"%s\": cannot give a folder to another user\n", c.what);
            continue;
        }
        ScopedEnvVar set("XDG_CACHE_HOME", cacheFolder);
        EXPECT_EQ(RuntimeFolder(), HomeRoad());
        EXPECT_TRUE(c.untouched(cacheFolder));
    }
}

// Run as the other user with HOME still pointing at our home, no folder is better than a shared
// one. With HOME set to their own home, the usual road is made there.
TEST_F(RuntimeFolderTest, HomeOfAnotherUserGivesNoFolderRatherThanASharedOne) {
    // As under sudo with the caller's HOME: run as the other user, whose own home (in the
    // password database) does not exist, with a HOME that is not theirs.
    ::chmod(dir.path().c_str(), 0755);
    MakeFolder(dir / "theirs", 0755);
    // A failed hand-over is tolerated only when not root; as root it must succeed.
    ASSERT_TRUE(GiveAway(dir / "theirs") || ::geteuid() != 0);
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "cannot run as another user (not root)";
    const std::string report = AsOtherUser([this] {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("HOME", (dir / "home").c_str(), 1);
        std::string failures;
        // Both lookups must come back empty; a socket path would otherwise land in a shared place.
        if (!RuntimeFolder().empty() || !RuntimeSocketPath("TFormOrlimet-65534").empty())
            failures += "a folder with a HOME that is not theirs: " + RuntimeFolder() + "; ";
        // Refusing must not leave a cache folder behind in the HOME that is not theirs.
        if (fs::exists(dir / "home/.cache"))
            failures += "their cache made in another's HOME; ";
        // Their own home works as usual.
        ::setenv("HOME", (dir / "theirs").c_str(), 1);
        if (RuntimeFolder() != dir / "theirs/.cache/vandrel/run/")
            failures += "in their own home: " + RuntimeFolder();
        return failures;
    });
    EXPECT_EQ(report, "");
    // Made by the other user's process, so owned by them.
    EXPECT_EQ(EntryAt(dir / "theirs/.cache/vandrel/run").owner, kOtherUid);
}

// The name is 27 characters long. The long case grows the session path past 110 characters, so the
// name no longer fits a socket path directly and the answer goes through /proc/self/fd/.
TEST_F(RuntimeFolderTest, SocketPathsFitAndStayInThePrivateFolder) {
    const std::string name = "TMainVandrel2002-4294967294";
    const struct {
        const char* what;
        // The loop appends "/0123456789", 11 characters at a time, until the path is at least this
        // long; for 0 it never runs.
        std::size_t depth; // length of the session folder's path, about
        bool direct;
    } cases[] = {{"short folder", 0, true}, {"folder too long for the name", 110, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string session = dir / "s";
        // A trailing slash here would double; the appended pieces begin with one instead.
        while (session.size() < c.depth)
            session += "/0123456789";
        MakeFolder(session, 0700);
        ScopedEnvVar set("XDG_RUNTIME_DIR", session);

        // Asked twice below, so a server that binds and a client that connects agree on the path.
        const std::string path = RuntimeSocketPath(name);
        ASSERT_FALSE(path.empty());
        EXPECT_LE(path.size(), platform::MaxSocketPath);
        if (c.direct)
            EXPECT_EQ(path, session + "/" + name);
        else
            EXPECT_EQ(path.rfind("/proc/self/fd/", 0), 0u) << path;
        // The same path each time, so that a server is found and removed by the name it bound.
        EXPECT_EQ(RuntimeSocketPath(name), path);
        // Binding through the returned path, direct or by descriptor, must create the socket
        // inside the session folder.
        ASSERT_TRUE(BindSocket(path));
        const Entry bound = EntryAt(session + "/" + name);
        EXPECT_TRUE(bound.exists);
        ::unlink(path.c_str());
        // Unlinking through the same path removes that entry, so a server can clean up by the name
        // it bound.
        EXPECT_FALSE(EntryAt(session + "/" + name).exists);
    }
    // A name that alone fills MaxSocketPath fits no path, so the answer is empty.
    EXPECT_EQ(RuntimeSocketPath(std::string(platform::MaxSocketPath, 'x')), "");
}
