// The temporary files of updates and restores: where they live, who can read them, and what
// is left of them when a run is killed.
#include "common/EngineRecorder.h"
#include "common/HangGuard.h"
#include "common/OtherUser.h"
#include "common/ScopedEnvVar.h"
#include "common/TempDir.h"
#include "engine/ArchiveFormat.h"
#include "engine/ArchiveLock.h"
#include "engine/UtilArchive.h"
#include "EngineGzip.h"
#include "PackerSeams.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/RunFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Puts a space after each name, so {"x","y"} gives "x y " and an empty set gives "". It serves
// only to list a folder's entries in a failure message.
std::string Joined(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
        out += n + " ";
    return out;
}

// Uses lstat, so a symbolic link reports itself and not its target. A failed call records a test
// failure naming the path and returns the zero-filled stat.
struct stat LstatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The stored data of a member, by its full path; empty when the archive has none.
std::string MemberData(const std::string& archive, const std::string& fullPath) {
    const std::string bytes = ReadWholeFile(archive);
    std::size_t pos = kArchiveHeaderSize;
    // Entries lie end to end after the header, each record followed by its packed data. With
    // header H, record size E and a first member packed to 30 bytes, the second record starts at
    // H+E+30. The loop stops once less than a whole record remains.
    while (pos + kArchiveEntrySize <= bytes.size()) {
        TArchiveEntry entry;
        // Copies the raw record into the entry's byte buffer, which its accessors read from.
        std::copy_n(bytes.data() + pos, kArchiveEntrySize,
                    reinterpret_cast<char*>(entry.Bytes.data()));
        const auto packed = static_cast<std::size_t>(entry.PackedSize());
        if (entry.FullPath() == fullPath)
            return bytes.substr(pos + kArchiveEntrySize, packed);
        pos += kArchiveEntrySize + packed;
    }
    return {};
}

// NewArchive and Update both call UpdateArchive. They differ only in whether Prepare leaves an
// archive on disk.
enum class Op { NewArchive, Update, Unattended, Restore };

// Gives the labels used in SCOPED_TRACE and in failure reports. The empty string is returned only
// for a value outside the four enumerators.
const char* NameOf(Op op) {
    switch (op) {
    case Op::NewArchive:
        return "interactive update building a new archive";
    case Op::Update:
        return "interactive update";
    case Op::Unattended:
        return "unattended update";
    case Op::Restore:
        return "restore";
    }
    return "";
}

// A child that runs fn and then ends; its status, or -1 when it could not start.
int InChild(const std::function<void()>& fn) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    // The child runs fn, then _exit(0) ends it without running exit handlers. A child ended by a
    // signal reports that signal in the status instead of 0.
    if (pid == 0) {
        fn();
        ::_exit(0);
    }
    // The result of waitpid is not checked; status stays 0 if the wait fails.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Each test gets a fresh TempFolder with work, arch, src and restored inside it. A recorder host
// has its temp folder set to work and its archive to arch/backup.qmz. There are two sources: a
// short text a and a 200000-byte b.
class RunFilesTest : public ::testing::Test {
protected:
    RunFilesTest() {
        // Other users may enter the test's folders, as they may /tmp: only the run's own
        // folder keeps them out.
        for (const std::string folder : {"", "work", "arch", "src", "restored"}) {
            fs::create_directories(dir / folder);
            // Mode 0711, replacing any other bits: others may pass through a folder but not list
            // it or write in it.
            fs::permissions(dir / folder,
                            fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::replace);
        }
        work = dir / "work/";
        host.session.SetTempDir(work);
        host.session.SetArchiveFile(dir / "arch/backup.qmz");
        a = dir.write("src/a.txt", "première version de a");
        b = dir.write("src/b.txt", std::string(200000, 'b'));
        // These restore settings are not fixture members, so each test resets them. RestoreMode
        // goes back to 0, return to origin and tree rebuilding are off, and the destination is the
        // restored folder. StopRequested is cleared so an earlier stop cannot cut this run short.
        RestoreMode = 0;
        RestoreToOrigin = false;
        RestoreRebuildTree = false;
        RestoreFolder = dir / "restored/";
        StopRequested = false;
    }
    PackerSeams packer;
    // Tests install write hooks that capture their locals by reference, so the hook is cleared
    // before those locals go.
    ~RunFilesTest() override {
        platform::SetWriteFaultHook({});
        RestoreFolder.clear();
        // A run ended by a signal leaves the update's lock file; it holds no lock.
        fs::remove(ArchiveLock::LockFileFor(host.session.ArchiveFile()));
    }

    // Builds a row marked New for a full path, with the file name as caption and the path part as
    // folder.
    void AddRow(const std::string& full) {
        TListingRow row;
        row.Caption = platform::ExtractFileName(full);
        row.Folder = platform::ExtractFilePath(full);
        row.TypeName = "Document texte";
        row.ImageIndex = TListingRow::New;
        host.listing.Add(std::move(row));
    }

    // The archive of a and b, loaded into the listing as an update leaves it.
    void MakeArchive() {
        host.listing.Clear();
        AddRow(a);
        AddRow(b);
        UpdateArchive(host, nullptr);
        // A box is a message the run showed, so an empty list means the update went through. Two
        // rows means both members are in the listing.
        ASSERT_TRUE(host.boxes.empty());
        ASSERT_EQ(host.listing.Count(), 2);
        host.boxes.clear();
    }

    void Run(Op op) {
        switch (op) {
        case Op::NewArchive:
        case Op::Update:
            UpdateArchive(host, nullptr);
            break;
        case Op::Unattended:
            AutoUpdateArchive(host);
            break;
        case Op::Restore:
            RestoreFiles(host);
            break;
        }
    }

    // Prepares the run: the archive exists unless a new one is built, and a has changed.
    void Prepare(Op op) {
        // The archive is removed first so every op starts alike. The first text of a is written
        // before MakeArchive, so the archive holds "première version de a". The later rewrite then
        // gives the update a change to pack and the restore an older version to bring back.
        fs::remove(host.session.ArchiveFile());
        dir.write("src/a.txt", "première version de a");
        if (op == Op::NewArchive) {
            host.listing.Clear();
            AddRow(a);
            AddRow(b);
        } else {
            MakeArchive();
        }
        dir.write("src/a.txt", "seconde version de a");
    }

    // The temporary files the run is writing: the path is in the work folder.
    bool InWorkFolder(const std::string& path) const { return path.starts_with(work); }

    // Gives the gzip of content as the engine produces it, for a byte-for-byte comparison with a
    // member's stored data.
    std::string Gzipped(const std::string& content) { return EngineGzipped(dir, content); }

    TempFolder dir;
    std::string work;
    std::string a;
    std::string b;
    EngineRecorder host;
};

const Op kOps[] = {Op::NewArchive, Op::Update, Op::Unattended, Op::Restore};

} // namespace

TEST_F(RunFilesTest, TemporaryFilesArePrivateFromTheirCreationInAFolderOfTheRunsOwn) {
    // A run folder's name is "vandrel-" followed by exactly ten letters or digits.
    const std::regex pattern("vandrel-[A-Za-z0-9]{10}");
    std::set<std::string> runFolders;
    // Whatever the umask: the files were once made 0666 less the umask.
    const mode_t mask = ::umask(0);
    for (const Op op : kOps) {
        SCOPED_TRACE(NameOf(op));
        Prepare(op);
        std::set<std::string> written;
        std::string otherUser = "not asked";
        // The hook sees each write with its path, offset and size, and returns 0 in every branch.
        // It acts only on writes into the work folder, which happen while the run's files exist.
        platform::SetWriteFaultHook([&](const std::string& path, std::int64_t, std::size_t) {
            if (!InWorkFolder(path))
                return 0;
            written.insert(path);
            // Nothing else in the work folder than the run's folder, 0700, and in it our files.
            const std::set<std::string> names = NamesIn(work);
            // The work folder must hold exactly one entry, and that entry must be a directory: the
            // run's folder.
            if (names.size() != 1 || !fs::is_directory(work + *names.begin())) {
                ADD_FAILURE() << "the work folder holds " << Joined(names);
                return 0;
            }
            const std::string folder = work + *names.begin() + "/";
            EXPECT_EQ(platform::ExtractFilePath(path), folder);
            runFolders.insert(*names.begin());
            // lstat means a link put in the folder's place fails S_ISDIR. Masking with 07777 keeps
            // the setuid, setgid and sticky bits, so the mode must be exactly 0700.
            const struct stat st = LstatOf(folder);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_EQ(st.st_uid, ::geteuid());
            for (const std::string& name : NamesIn(folder)) {
                const struct stat file = LstatOf(folder + name);
                EXPECT_TRUE(S_ISREG(file.st_mode)) << name;
                // The restore's gzip file is made by the restore itself; the folder guards it.
                if (op != Op::Restore || name != kTempGzName) {
                    EXPECT_EQ(file.st_mode & 07777, 0600u) << name;
                }
            }
            // The other user is asked once per op, at the first write; after that otherUser holds
            // the answer and is no longer "not asked".
            if (otherUser == "not asked" && CanRunAsOtherUser()) {
                std::vector<std::string> files{folder};
                for (const std::string& name : NamesIn(folder))
                    files.push_back(folder + name);
                otherUser = AsOtherUser([files] {
                    std::string opened;
                    for (const std::string& f : files)
                        if (::open(f.c_str(), O_RDONLY) >= 0 || errno != EACCES)
                            opened += f + " ";
                    return opened;
                });
            }
            return 0;
        });

        Run(op);

        platform::SetWriteFaultHook({});
        // gtest evaluates the streamed message only on failure, so front() is reached only when
        // boxes is not empty.
        EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
        if (op == Op::Restore) {
            EXPECT_EQ(ReadWholeFile(dir / "restored/a.txt"), "première version de a");
        } else {
            EXPECT_EQ(MemberData(host.session.ArchiveFile(), a), Gzipped("seconde version de a"));
        }
        // The restore expands each member straight from the archive: nothing of it goes there.
        EXPECT_EQ(written.empty(), op == Op::Restore);
        if (op != Op::Restore) {
            // The one path is the new archive; packed members go straight into it.
            EXPECT_EQ(written.size(), 1u) << "the new archive, packed members going straight in";
        }
        if (CanRunAsOtherUser() && op != Op::Restore) {
            EXPECT_EQ(otherUser, "");
        }
        // When the run ends, its folder is gone from the work folder.
        EXPECT_TRUE(NamesIn(work).empty());
    }
    ::umask(mask);
    // Each run its own folder, named by chance, not by the process.
    EXPECT_EQ(runFolders.size(), std::size(kOps) - 1u);
    for (const std::string& name : runFolders) {
        EXPECT_TRUE(std::regex_match(name, pattern)) << name;
        // The name must not contain the pid, so it cannot be predicted from the process.
        EXPECT_EQ(name.find(std::to_string(::getpid())), std::string::npos) << name;
    }
}

TEST_F(RunFilesTest, FormerNamesPlantedByAnotherUserInASharedWorkFolderChangeNothing) {
    // Both the planting and the owner's runs switch users, so the test needs that ability.
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "the runs and the planting need two other users, so root to switch";
    // The user whose runs these are, and the work folder shared with everybody, as /tmp is.
    const uid_t owner = 65533;
    // Mode 1777, as on /tmp: anyone may create entries, and the sticky bit lets only an entry's
    // owner remove or rename it.
    fs::permissions(work, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    fs::create_directory(dir / "gz");
    // The folders and sources belong to the owner, so the runs made as the owner can read and
    // write them.
    for (const std::string folder : {"arch", "src", "restored", "gz"})
        ASSERT_EQ(::chown((dir / folder).c_str(), owner, owner), 0);
    for (const std::string& f : {a, b})
        ASSERT_EQ(::chown(f.c_str(), owner, owner), 0);
    const std::string precious = dir.write("arch/précieux", "à ne pas toucher");
    ASSERT_EQ(::chown(precious.c_str(), owner, owner), 0);

    // Links to the owner's file and files open to all, under the names of the next pids.
    const int first = ::getpid();
    constexpr int kPids = 3000;
    ASSERT_EQ(
        AsOtherUser([&] {
            for (int pid = first; pid < first + kPids; ++pid) {
                const std::string p = std::to_string(pid);
                if (::symlink(precious.c_str(), (work + "tempQMZ." + p + ".tmp").c_str()) != 0)
                    return std::string("cannot plant");
                const int fd =
                    ::open((work + "backup.qmz." + p + ".new").c_str(), O_WRONLY | O_CREAT, 0666);
                if (fd < 0)
                    return std::string("cannot plant");
                ::fchmod(fd, 0666);
                ::close(fd);
            }
            return std::string();
        }),
        "");
    // The planted names are kept to compare with the work folder after the runs.
    const std::set<std::string> planted = NamesIn(work);

    // The runs are made as the owner, and every failed check comes back as text in the report.
    const std::string report = AsOtherUser(
        [&] {
            if (::getpid() < first || ::getpid() >= first + kPids)
                return std::string("the run's pid is not among the planted ones");
            std::string failures;
            // Appends the label of each check that is false, so the report names every failure.
            const auto check = [&](const char* what, bool ok) {
                if (!ok)
                    failures += std::string(what) + "; ";
            };
            for (const Op op : kOps) {
                host.boxes.clear();
                try {
                    Prepare(op);
                    Run(op);
                } catch (const std::exception& e) {
                    failures += std::string(NameOf(op)) + ": " + e.what() + "; ";
                    continue;
                }
                check(NameOf(op), host.boxes.empty());
                if (op == Op::Restore)
                    check("restored",
                          ReadWholeFile(dir / "restored/a.txt") == "première version de a");
                else
                    check("archived", MemberData(host.session.ArchiveFile(), a) ==
                                          Gzipped("seconde version de a"));
                // The owner's file must come through every op untouched.
                check("precious file", ReadWholeFile(precious) == "à ne pas toucher");
            }
            return failures;
        },
        owner, owner);

    EXPECT_EQ(report, "");
    // Not ours: neither written through nor removed.
    EXPECT_EQ(NamesIn(work), planted);
    // The link still points at precious, and the planted file is still empty: neither was written
    // through.
    EXPECT_EQ(fs::read_symlink(work + "tempQMZ." + std::to_string(first) + ".tmp"), precious);
    EXPECT_EQ(fs::file_size(work + "backup.qmz." + std::to_string(first) + ".new"), 0u);
}

TEST_F(RunFilesTest, AKilledRunsFilesAreRemovedByTheNextRunALiveRunsAreLeftAlone) {
    const HangGuard guard;
    // A run of another process that goes on meanwhile.
    int liveReady[2];
    int liveRelease[2];
    ASSERT_EQ(::pipe(liveReady), 0);
    ASSERT_EQ(::pipe(liveRelease), 0);
    const pid_t live = ::fork();
    ASSERT_GE(live, 0);
    // The child closes its copy of the release write end, so only the parent holds it. The inner
    // scope ends the RunFolder before _exit.
    if (live == 0) {
        ::close(liveRelease[1]);
        {
            platform::RunFolder run(work);
            run.CreateFile(kTempGzName).Write("en cours", 8);
            (void)!::write(liveReady[1], "r", 1);
            char c = 0;
            (void)!::read(liveRelease[0], &c, 1);
        }
        ::_exit(0);
    }
    ::close(liveRelease[0]);
    char c = 0;
    ASSERT_EQ(::read(liveReady[0], &c, 1), 1);
    // The live run's folder is the only entry in the work folder at this point.
    const std::set<std::string> liveFolder = NamesIn(work);
    ASSERT_EQ(liveFolder.size(), 1u);
    const std::string liveName = *liveFolder.begin();

    for (const Op op : kOps) {
        SCOPED_TRACE(NameOf(op));
        Prepare(op);
        const std::string before =
            fs::exists(host.session.ArchiveFile()) ? ReadWholeFile(host.session.ArchiveFile()) : "";
        // An update killed half-way, while it writes the gzip file of b.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t killed = ::fork();
        ASSERT_GE(killed, 0);
        // Whatever op the loop is on, this child runs UpdateArchive. It closes its copy of the
        // release write end, so only the parent holds it.
        if (killed == 0) {
            ::close(liveRelease[1]);
            std::atomic<bool> atB = false;
            // Once b is opened for packing, the next write into the work folder reports ready and
            // pauses. The SIGKILL therefore lands mid-write, when no cleanup can run.
            PackerSeams::OnOpened([&](const std::string& file) {
                if (file == b)
                    atB = true;
            });
            platform::SetWriteFaultHook([&](const std::string& path, std::int64_t, std::size_t) {
                if (InWorkFolder(path) && atB) {
                    (void)!::write(ready[1], "r", 1);
                    ::pause();
                }
                return 0;
            });
            UpdateArchive(host, nullptr);
            ::_exit(0);
        }
        ::close(ready[1]);
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::kill(killed, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(killed, &status, 0), killed);
        // The work folder now holds two folders: the live one and the killed one.
        ASSERT_EQ(NamesIn(work).size(), 2u);
        if (op != Op::NewArchive) {
            // The killed update has left the existing archive unchanged.
            ASSERT_EQ(ReadWholeFile(host.session.ArchiveFile()), before);
        }

        // Any op, run now, must remove the killed run's folder and leave the live one alone.
        Run(op);

        EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
        EXPECT_EQ(NamesIn(work), std::set<std::string>{liveName});
        // The live folder still holds both its lock file and its gzip file.
        EXPECT_EQ(
            NamesIn(work + liveName),
            (std::set<std::string>{std::string(platform::RunFolder::kLockName), kTempGzName}));
        if (op == Op::Restore) {
            EXPECT_EQ(ReadWholeFile(dir / "restored/a.txt"), "première version de a");
        } else {
            EXPECT_EQ(MemberData(host.session.ArchiveFile(), a), Gzipped("seconde version de a"));
        }
    }

    // Releasing the live child ends its RunFolder scope, and the work folder is empty afterwards.
    ASSERT_EQ(::write(liveRelease[1], "r", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(live, &status, 0), live);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(NamesIn(work).empty());
}

namespace {

// The signal as an outside sender gives it, to the whole process. On a worker, which takes no
// terminating signal, the worker then waits for the end the main thread makes.
void SignalProcess(int sig) {
    // gettid equals getpid only on the main thread. On another thread the loop waits about 5 s, in
    // 1 ms sleeps.
    if (::gettid() == ::getpid()) {
        ::raise(sig);
        return;
    }
    ::kill(::getpid(), sig);
    for (int i = 0; i < 5000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TEST_F(RunFilesTest, TerminatingSignalHalfWayLeavesTheArchiveAsItWasAndNoFiles) {
    const HangGuard guard;
    // Each of SIGTERM, SIGINT and SIGHUP is sent to each op.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        for (const Op op : kOps) {
            SCOPED_TRACE(std::string(NameOf(op)) + ", signal " + std::to_string(sig));
            Prepare(op);
            // a.txt is removed so that its existence marks the point where the restore has
            // finished a.
            fs::remove_all(dir / "restored/a.txt");
            const bool existing = fs::exists(host.session.ArchiveFile());
            const std::string before = existing ? ReadWholeFile(host.session.ArchiveFile()) : "";
            // Stopped in the middle: b has been packed and the new archive is being written, or
            // a is restored and b is being expanded.
            const int status = InChild([&] {
                std::atomic<bool> bOpened = false;
                PackerSeams::OnOpened([&](const std::string& file) {
                    if (file == b)
                        bOpened = true;
                });
                platform::SetWriteFaultHook(
                    [&](const std::string& path, std::int64_t, std::size_t) {
                        // The restore counts as having reached b once a.txt exists; an update
                        // counts once b is opened.
                        const bool atB =
                            op == Op::Restore ? fs::exists(dir / "restored/a.txt") : bOpened.load();
                        // The restore writes b's hidden file beside it, not in the work folder.
                        const bool ours = op == Op::Restore ? path.starts_with(dir / "restored/")
                                                            : InWorkFolder(path);
                        // b expanded ahead of its turn, into a nameless file of the folder:
                        // the signal comes once a is in place.
                        if (ours && !atB && op == Op::Restore && path.ends_with("/b.txt")) {
                            // Waits until a.txt is in place, so the signal comes only after a is
                            // restored.
                            while (!fs::exists(dir / "restored/a.txt"))
                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            SignalProcess(sig);
                        }
                        if (ours && atB)
                            SignalProcess(sig);
                        return 0;
                    });
                Run(op);
            });

            // The child must end by that same signal, not by a normal exit.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            EXPECT_TRUE(NamesIn(work).empty());
            // NewArchive must still have no archive, and an existing archive must keep its bytes.
            EXPECT_EQ(fs::exists(host.session.ArchiveFile()), existing);
            if (existing) {
                EXPECT_EQ(ReadWholeFile(host.session.ArchiveFile()), before);
            }
            if (op == Op::Restore) {
                // b's hidden file is gone, and only the completed a.txt remains.
                EXPECT_EQ(NamesIn(dir / "restored"), std::set<std::string>{"a.txt"});
            }
            // The lock file a signalled run leaves behind is removed before the next op.
            fs::remove(ArchiveLock::LockFileFor(host.session.ArchiveFile()));
        }
    }
}

TEST_F(RunFilesTest, WorkFolderThatCannotSafelyHoldTheRunsFolderCountsAsMissing) {
    // Through TMPDIR, this folder is the system's temporary folder the run falls back to.
    const std::string system = dir / "systeme/";
    fs::create_directories(system);
    const ScopedEnvVar tmpdir("TMPDIR", system);
    const std::string open = dir / "ouvert/";
    const std::string sticky = dir / "collant/";
    for (const std::string& folder : {open, sticky})
        fs::create_directories(folder);
    // One folder is open to all writers at 0777; the other is 01777, with the sticky bit.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    // used says whether the run keeps the given folder. When it is false, the run falls back to
    // the TMPDIR folder.
    const struct {
        const char* what;
        std::string folder;
        bool used;
    } cases[] = {
        {"a virtual file system that takes no folder", "/proc/", false},
        {"another one", "/sys/", false},
        {"others may write in it", open, false},
        {"others may write in it, but the sticky bit holds", sticky, true},
    };
    for (const auto& c : cases) {
        for (const Op op : kOps) {
            SCOPED_TRACE(std::string(c.what) + ", " + NameOf(op));
            Prepare(op);
            const std::string before = fs::exists(host.session.ArchiveFile())
                                           ? ReadWholeFile(host.session.ArchiveFile())
                                           : std::string();
            fs::remove_all(dir / "restored");
            fs::create_directories(dir / "restored");
            host.session.SetTempDir(c.folder);
            host.boxes.clear();

            Run(op);

            EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
            // After the run the session's temp folder is either the given one or the fallback.
            EXPECT_EQ(host.session.TempDir(), c.used ? c.folder : system);
            if (op == Op::Restore) {
                EXPECT_EQ(ReadWholeFile(dir / "restored/a.txt"), "première version de a");
            } else {
                EXPECT_NE(ReadWholeFile(host.session.ArchiveFile()), before);
                EXPECT_EQ(MemberData(host.session.ArchiveFile(), a),
                          Gzipped("seconde version de a"));
            }
            // The fallback folder is left empty. Only folders inside the test folder are checked
            // for leftovers, which excludes /proc/ and /sys/.
            EXPECT_TRUE(NamesIn(system).empty());
            if (c.folder.starts_with(dir.path())) {
                EXPECT_TRUE(NamesIn(c.folder).empty());
            }
            // The work folder is put back before the next op.
            host.session.SetTempDir(work);
        }
    }

    // When the system's temporary folder takes none either, the run ends on the error, which
    // the application's box shows, the unattended run's too.
    const ScopedEnvVar none("TMPDIR", std::string("/proc/"));
    // NewArchive is left out: each op reads the existing archive beforehand.
    for (const Op op : {Op::Update, Op::Unattended, Op::Restore}) {
        SCOPED_TRACE(NameOf(op));
        Prepare(op);
        const std::string before = ReadWholeFile(host.session.ArchiveFile());
        host.session.SetTempDir("/proc/");
        host.boxes.clear();
        std::string error;
        try {
            Run(op);
        } catch (const platform::RunFolderError& e) {
            error = e.what();
        }
        // The error names the folder it could not use, here /proc/.
        EXPECT_TRUE(
            error.starts_with("Impossible de créer un dossier dans le dossier temporaire < /proc/"))
            << error;
        // The error leaves the run as an exception, so the recorder gets no box and the archive
        // keeps its bytes.
        EXPECT_TRUE(host.boxes.empty());
        EXPECT_EQ(ReadWholeFile(host.session.ArchiveFile()), before);
        host.session.SetTempDir(work);
    }
}

TEST_F(RunFilesTest, RunsFolderOrFilesChangedUnderTheRunFailAsAnError) {
    const std::string trap = dir / "piege/";
    fs::create_directories(trap);
    const std::string decoy = dir.write("piege/leurre", "à ne pas toucher");
    for (const bool fileOnly : {false, true}) {
        for (const Op op : kOps) {
            // The restore has no new archive to replace, so it runs only in the folder variant.
            if (fileOnly && op == Op::Restore)
                continue;
            SCOPED_TRACE(std::string(fileOnly ? "the new archive replaced by a link, "
                                              : "the folder replaced by a link, ") +
                         NameOf(op));
            Prepare(op);
            const bool existing = fs::exists(host.session.ArchiveFile());
            const std::string before =
                existing ? ReadWholeFile(host.session.ArchiveFile()) : std::string();
            fs::remove_all(dir / "restored");
            fs::create_directories(dir / "restored");
            host.boxes.clear();
            // At the run's first write, its folder, or the new archive in it, is renamed and a
            // link put in its place.
            std::atomic<bool> moved = false;
            // exchange returns the earlier value, so only the run's first write of its own makes
            // the swap.
            platform::SetWriteFaultHook([&](const std::string& path, std::int64_t, std::size_t) {
                const bool ours =
                    op == Op::Restore ? path.starts_with(dir / "restored/") : InWorkFolder(path);
                if (!ours || moved.exchange(true))
                    return 0;
                for (const std::string& name : NamesIn(work)) {
                    // The run's new archive inside its folder is backup.qmz.new.
                    const std::string newArch = work + name + "/backup.qmz.new";
                    if (!fileOnly) {
                        // The folder is moved to "deplace", and a link to the trap takes its name.
                        // In the other variant, the new archive is moved aside and replaced by a
                        // link to the decoy, when it exists.
                        fs::rename(work + name, work + "deplace");
                        fs::create_directory_symlink(trap, work + name);
                    } else if (fs::exists(newArch)) {
                        fs::rename(newArch, newArch + ".deplace");
                        fs::create_symlink(decoy, newArch);
                    }
                }
                return 0;
            });
            // The run must notice the swap and throw RunFolderChangedError rather than write
            // through the link.
            EXPECT_THROW(Run(op), platform::RunFolderChangedError);
            platform::SetWriteFaultHook({});
            EXPECT_TRUE(moved);
            EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
            // Nothing was written into the trap, and the decoy kept its text.
            EXPECT_EQ(NamesIn(trap), std::set<std::string>{"leurre"});
            EXPECT_EQ(ReadWholeFile(decoy), "à ne pas toucher");
            if (op != Op::Restore) {
                EXPECT_EQ(fs::exists(host.session.ArchiveFile()), existing);
                if (existing) {
                    EXPECT_EQ(ReadWholeFile(host.session.ArchiveFile()), before);
                }
            }
            // remove_all deletes the moved folder and the links, not what the links point to.
            for (const std::string& name : NamesIn(work))
                fs::remove_all(work + name);
            fs::remove(ArchiveLock::LockFileFor(host.session.ArchiveFile()));
        }
    }
}
