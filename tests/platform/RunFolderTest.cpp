#include "platform/RunFolder.h"
#include "common/HangGuard.h"
#include "common/OtherUser.h"
#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/SignalCleanup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::RunFolder;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string NameOf(const RunFolder& run) {
    const std::string& path = run.Path();
    return fs::path(path.substr(0, path.size() - 1)).filename().string();
}

// A forked child that makes a run folder with a few files and then waits: for its parent to
// write to release (the run then ends as usual), or to be killed.
class ChildRun {
public:
    explicit ChildRun(const std::string& work) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            std::string name;
            {
                // A slot of the signal handler freed once the folder is registered: the files
                // registered next come before the folder in the handler's table.
                auto earlier = std::make_unique<platform::RemoveOnSignal>(work + "absent");
                RunFolder run(work);
                earlier.reset();
                run.CreateFile("tempQMZ.tmp").Write("données", 8);
                run.Folder("view");
                run.CreateFile("view/membre.txt").Write("x", 1);
                name = NameOf(run);
                (void)!::write(ready[1], name.data(), name.size());
                ::close(ready[1]);
                char c = 0;
                (void)!::read(release[0], &c, 1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char buffer[64];
        const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
        ::close(ready[0]);
        if (n > 0)
            m_name.assign(buffer, static_cast<std::size_t>(n));
    }
    ~ChildRun() {
        if (m_pid > 0)
            Kill(SIGKILL);
        if (m_release >= 0)
            ::close(m_release);
    }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    // The child's run folder name, empty when it did not start.
    const std::string& Name() const { return m_name; }

    // The status the child ended with.
    int Kill(int sig) {
        ::kill(m_pid, sig);
        return Wait();
    }
    int Release() {
        const char c = 1;
        (void)!::write(m_release, &c, 1);
        return Wait();
    }

private:
    int Wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

    pid_t m_pid = -1;
    int m_release = -1;
    std::string m_name;
};

// A folder as a run of ours leaves it, made by hand.
void MakeRunFolder(const std::string& path, bool withLock, const std::set<std::string>& files) {
    fs::create_directory(path);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    if (withLock)
        std::ofstream(path + "/" + std::string(RunFolder::kLockName));
    for (const std::string& f : files)
        std::ofstream(path + "/" + f) << "reste";
}

} // namespace

TEST(RunFolder, PrivateUnguessableFolderRemovedWholeAtItsEnd) {
    TempFolder work;
    TempFolder outside;
    fs::permissions(work.path(), fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    const std::string victim = outside.write("victim", "à garder");
    const std::regex pattern("vandrel-[A-Za-z0-9]{10}");
    const mode_t mask = ::umask(0);
    std::string first;
    {
        RunFolder run(work.path());
        RunFolder other(work.path());
        first = NameOf(run);
        for (const RunFolder* r : {&run, &other}) {
            const std::string name = NameOf(*r);
            EXPECT_TRUE(std::regex_match(name, pattern)) << name;
            EXPECT_EQ(name.find(std::to_string(::getpid())), std::string::npos) << name;
            EXPECT_EQ(r->Path(), work.path() + name + "/");
            EXPECT_EQ(ModeOf(r->Path()), 0700u);
        }
        EXPECT_NE(run.Path(), other.Path());

        platform::FileStream made = run.CreateFile("tempQMZ.tmp");
        EXPECT_EQ(ModeOf(run.Path() + "tempQMZ.tmp"), 0600u);
        made.Write("secret", 6);
        made.Close();
        // Made anew: an earlier file of the run under the name goes, a link is not followed.
        fs::remove(run.Path() + "tempQMZ.tmp");
        fs::create_symlink(victim, run.Path() + "tempQMZ.tmp");
        run.CreateFile("tempQMZ.tmp").Write("neuf", 4);
        EXPECT_EQ(ReadWholeFile(victim), "à garder");
        EXPECT_EQ(run.File("backup.qmz.new"), run.Path() + "backup.qmz.new");
        EXPECT_FALSE(fs::exists(run.Path() + "backup.qmz.new"));
        EXPECT_EQ(run.Folder("view"), run.Path() + "view/");
        EXPECT_EQ(ModeOf(run.Path() + "view"), 0700u);
        run.CreateFile("view/membre.txt").Write("m", 1);
        // What other code puts there goes too; links are removed, never followed.
        std::ofstream(run.Path() + "view/.part") << "p";
        fs::create_symlink(victim, run.Path() + "lien");
        fs::create_directory_symlink(outside.path(), run.Path() + "view/dossier");
        EXPECT_EQ(NamesIn(work.path()).size(), 2u);

        if (CanRunAsOtherUser()) {
            const std::string folder = run.Path();
            EXPECT_EQ(AsOtherUser([&] {
                          std::string failures;
                          if (::access(work.path().c_str(), X_OK) != 0)
                              failures += "work folder closed; ";
                          for (const std::string& p :
                               {folder, folder + "tempQMZ.tmp", folder + "view/membre.txt"})
                              if (::open(p.c_str(), O_RDONLY) >= 0 || errno != EACCES)
                                  failures += p + " opened; ";
                          if (::open((folder + "x").c_str(), O_WRONLY | O_CREAT, 0666) >= 0)
                              failures += "file made in the folder; ";
                          return failures;
                      }),
                      "");
        }
    }
    ::umask(mask);
    EXPECT_TRUE(NamesIn(work.path()).empty());
    EXPECT_EQ(ReadWholeFile(victim), "à garder");
    EXPECT_EQ(NamesIn(outside.path()), std::set<std::string>{"victim"});

    // A later run has another name.
    RunFolder later(work.path());
    EXPECT_NE(NameOf(later), first);
}

TEST(RunFolder, NamesThatWouldLeaveTheFolderOrTakeTheLocksAreRefused) {
    TempFolder work;
    RunFolder run(work.path());
    for (const std::string& name :
         std::vector<std::string>{"", "/etc/passwd", "../x", "a/../../x", ".", "..", "a//b", "a/",
                                  std::string(RunFolder::kLockName), std::string("a\0b", 3)}) {
        EXPECT_THROW(run.File(name), platform::FileCreateError) << name;
        EXPECT_THROW(run.CreateFile(name), platform::FileCreateError) << name;
        EXPECT_THROW(run.Folder(name), platform::FileCreateError) << name;
    }
    EXPECT_EQ(NamesIn(work.path()).size(), 1u);
    EXPECT_EQ(NamesIn(run.Path()), std::set<std::string>{std::string(RunFolder::kLockName)});
}

TEST(RunFolder, LeftoversOfEndedRunsGoThoseOfLiveRunsStay) {
    const HangGuard guard;
    TempFolder work;
    TempFolder outside;
    const std::string w = work.path();
    const std::string victim = outside.write("victim", "à garder");
    outside.write("dossier/fichier", "à garder aussi");

    // A run of this process, one of another process, and one of a process killed since.
    RunFolder mine(w);
    ChildRun live(w);
    ASSERT_FALSE(live.Name().empty());
    ChildRun killed(w);
    ASSERT_FALSE(killed.Name().empty());
    const int status = killed.Kill(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(NamesIn(w + killed.Name()),
              (std::set<std::string>{std::string(RunFolder::kLockName), "tempQMZ.tmp", "view"}));

    // Ended runs: a free lock, or things in the folder but no lock (ended by a signal while it
    // held a file the handler did not know). Links in them go, their targets stay.
    MakeRunFolder(w + "vandrel-AAAAAAAAAA", true, {"tempQMZ.tmp", "backup.qmz.new"});
    fs::create_symlink(victim, w + "vandrel-AAAAAAAAAA/lien");
    fs::create_directory_symlink(outside / "dossier", w + "vandrel-AAAAAAAAAA/dossier");
    MakeRunFolder(w + "vandrel-BBBBBBBBBB", false, {"membre.txt"});
    // Not to be touched: a folder being made (no lock yet, empty); names not ours; a link to a
    // folder; a plain file; another user's folder; a folder holding what no run of ours makes.
    MakeRunFolder(w + "vandrel-CCCCCCCCCC", false, {});
    MakeRunFolder(w + "vandrel-short", true, {"a"});
    MakeRunFolder(w + "vandrel-DDDDDDDDDDD", true, {"a"});
    MakeRunFolder(w + "vandrel-EEEE-EEEEE", true, {"a"});
    MakeRunFolder(w + "autre-FFFFFFFFFF", true, {"a"});
    MakeRunFolder(outside / "cible", true, {"a"});
    fs::create_directory_symlink(outside / "cible", w + "vandrel-GGGGGGGGGG");
    std::ofstream(w + "vandrel-HHHHHHHHHH") << "fichier";
    MakeRunFolder(w + "vandrel-IIIIIIIIII", true, {"a"});
    ASSERT_EQ(::chown((w + "vandrel-IIIIIIIIII").c_str(), kOtherUid, kOtherGid), 0);
    MakeRunFolder(w + "vandrel-JJJJJJJJJJ", true, {"a"});
    ASSERT_EQ(::mkfifo((w + "vandrel-JJJJJJJJJJ/tube").c_str(), 0600), 0);
    MakeRunFolder(w + "vandrel-KKKKKKKKKK", true, {"a", "autre"});
    ASSERT_EQ(::chown((w + "vandrel-KKKKKKKKKK/autre").c_str(), kOtherUid, kOtherGid), 0);

    const std::set<std::string> before = NamesIn(w);
    RunFolder next(w);

    std::set<std::string> expected = before;
    expected.erase(killed.Name());
    expected.erase("vandrel-AAAAAAAAAA");
    expected.erase("vandrel-BBBBBBBBBB");
    expected.insert(NameOf(next));
    EXPECT_EQ(NamesIn(w), expected);
    EXPECT_EQ(NamesIn(w + live.Name()),
              (std::set<std::string>{std::string(RunFolder::kLockName), "tempQMZ.tmp", "view"}));
    EXPECT_EQ(NamesIn(mine.Path()), std::set<std::string>{std::string(RunFolder::kLockName)});
    EXPECT_EQ(NamesIn(w + "vandrel-short"),
              (std::set<std::string>{std::string(RunFolder::kLockName), "a"}));
    EXPECT_EQ(NamesIn(outside / "cible"),
              (std::set<std::string>{std::string(RunFolder::kLockName), "a"}));
    EXPECT_EQ(NamesIn(w + "vandrel-IIIIIIIIII"),
              (std::set<std::string>{std::string(RunFolder::kLockName), "a"}));
    // Their files go; the pipe, another user's file and the locks stay, so that a later run
    // may try again.
    EXPECT_EQ(NamesIn(w + "vandrel-JJJJJJJJJJ"),
              (std::set<std::string>{std::string(RunFolder::kLockName), "tube"}));
    EXPECT_EQ(NamesIn(w + "vandrel-KKKKKKKKKK"),
              (std::set<std::string>{std::string(RunFolder::kLockName), "autre"}));
    EXPECT_EQ(ReadWholeFile(victim), "à garder");
    EXPECT_EQ(ReadWholeFile(outside / "dossier/fichier"), "à garder aussi");

    // The live run ends as usual and takes its folder with it.
    const int liveStatus = live.Release();
    EXPECT_TRUE(WIFEXITED(liveStatus) && WEXITSTATUS(liveStatus) == 0);
    EXPECT_FALSE(fs::exists(w + live.Name()));
}

TEST(RunFolder, TerminatingSignalsRemoveTheFolder) {
    const HangGuard guard;
    TempFolder work;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ChildRun child(work.path());
        ASSERT_FALSE(child.Name().empty());
        const int status = child.Kill(sig);
        // Ended by the signal itself, as without the clean-up, and nothing left.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_TRUE(NamesIn(work.path()).empty()) << sig;
    }

    // A file the handler did not know keeps the folder; the next run removes it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        RunFolder run(work.path());
        std::ofstream(run.Path() + "inconnu") << "x";
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(NamesIn(work.path()).size(), 1u);
    RunFolder::RemoveLeftovers(work.path());
    EXPECT_TRUE(NamesIn(work.path()).empty());
}

TEST(RunFolder, WorkFolderThatCannotTakeItGivesAClearError) {
    TempFolder dir;
    const std::string file = dir.write("fichier", "x");
    const struct {
        std::string work;
        int err;
    } cases[] = {
        {dir / "absent/", ENOENT},
        {file + "/", ENOTDIR},
    };
    for (const auto& c : cases) {
        try {
            RunFolder run(c.work);
            ADD_FAILURE() << c.work;
        } catch (const platform::RunFolderError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Impossible de créer un dossier dans le dossier temporaire < " + c.work +
                          " > :\r" + platform::SystemErrorText(c.err));
            EXPECT_EQ(e.sysError(), c.err);
        }
    }

    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "a folder another user cannot write needs root to switch users";
    fs::create_directory(dir / "fermé");
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(dir / "fermé",
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    const std::string closed = dir / "fermé/";
    EXPECT_EQ(AsOtherUser([&]() -> std::string {
                  try {
                      RunFolder run(closed);
                  } catch (const platform::RunFolderError& e) {
                      return e.sysError() == EACCES ? "" : e.what();
                  }
                  return "made";
              }),
              "");
    EXPECT_TRUE(NamesIn(closed).empty());
}
