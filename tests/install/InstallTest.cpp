// Installs the built tree into a temporary prefix with cmake --install, then checks the program
// folder, the desktop entries and the installed archiver run from there.
#include "common/HangGuard.h"
#include "common/TempDir.h"
#include "platform/Shell.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Outcome {
    std::optional<int> code; // none when it had to be killed
    std::string output;
};

// Starts a program in that folder with these variables added, output and errors to one file;
// its process id, or -1 when it could not start.
pid_t StartProgram(const std::vector<std::string>& args, const std::string& folder,
                   const std::map<std::string, std::string>& vars, const std::string& log) {
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!vars.count(entry.substr(0, entry.find('='))))
            envStore.push_back(entry);
    }
    for (const auto& [name, value] : vars)
        envStore.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore(args);
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    const int err = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? child : -1;
}

// Runs a program in that folder with these variables added, output and errors to one file,
// killed after the limit: a guard against a hang, minutes long.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& folder,
                   const std::map<std::string, std::string>& vars, const std::string& log,
                   int limitSeconds = 240) {
    const pid_t child = StartProgram(args, folder, vars, log);
    if (child < 0)
        return {std::nullopt, "cannot start " + args[0]};

    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int status = 0;
    Outcome outcome;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            outcome.output = ReadWholeFile(log);
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.output = ReadWholeFile(log);
    return outcome;
}

bool Executable(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// The keys of the [Desktop Entry] group, values with the string escapes undone.
std::map<std::string, std::string> ReadDesktopEntry(const std::string& file) {
    std::map<std::string, std::string> keys;
    std::istringstream in(ReadWholeFile(file));
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inGroup || eq == std::string::npos)
            continue;
        std::string value;
        const std::string raw = line.substr(eq + 1);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\' || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            const char c = raw[++i];
            value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        }
        keys[line.substr(0, eq)] = value;
    }
    return keys;
}

// An Exec value split into its arguments: double quotes group, and inside them a backslash
// takes the next character; "%%" is a percent sign, other field codes stay as they are.
std::vector<std::string> ExecArguments(const std::string& exec) {
    std::vector<std::string> args;
    std::string current;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < exec.size())
                current += exec[++i];
            else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%')
                current += exec[++i];
            else
                current += c;
        } else if (c == ' ') {
            if (inWord)
                args.push_back(current);
            current.clear();
            inWord = false;
        } else if (c == '"') {
            quoted = inWord = true;
        } else {
            current += c;
            inWord = true;
        }
    }
    if (inWord)
        args.push_back(current);
    return args;
}

std::string FoundOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && Executable(fs::path(dir) / name))
            return (fs::path(dir) / name).string();
    return {};
}

// The entries of a 64-bit ELF file's run path (DT_RUNPATH or DT_RPATH), read from its section
// headers; nullopt when the file cannot be read as one.
std::optional<std::vector<std::string>> RunPathOf(const std::string& file) {
    const std::string b = ReadWholeFile(file);
    Elf64_Ehdr eh;
    if (b.size() < sizeof eh || b.compare(0, SELFMAG, ELFMAG) != 0 || b[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    std::memcpy(&eh, b.data(), sizeof eh);
    const auto section = [&](std::size_t i) {
        Elf64_Shdr sh{};
        const std::size_t at = eh.e_shoff + i * eh.e_shentsize;
        if (i < eh.e_shnum && at + sizeof sh <= b.size())
            std::memcpy(&sh, b.data() + at, sizeof sh);
        return sh;
    };
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr dyn = section(i);
        if (dyn.sh_type != SHT_DYNAMIC)
            continue;
        const Elf64_Shdr strings = section(dyn.sh_link);
        for (std::size_t at = dyn.sh_offset;
             at + sizeof(Elf64_Dyn) <= dyn.sh_offset + dyn.sh_size &&
             at + sizeof(Elf64_Dyn) <= b.size();
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            std::memcpy(&d, b.data() + at, sizeof d);
            if (d.d_tag != DT_RUNPATH && d.d_tag != DT_RPATH)
                continue;
            const std::size_t start = strings.sh_offset + d.d_un.d_val;
            if (start >= b.size())
                return std::nullopt;
            std::string path(b.c_str() + start);
            for (std::size_t from = 0;;) {
                const std::size_t colon = path.find(':', from);
                entries.push_back(path.substr(from, colon - from));
                if (colon == std::string::npos)
                    break;
                from = colon + 1;
            }
        }
    }
    return entries;
}

struct EntryCase {
    const char* file;
    const char* program;
    const char* icon;
};
constexpr EntryCase kEntries[] = {
    {"vandrel.desktop", "Vandrel", "vandrel"},
    {"orlimet.desktop", "Orlimet", "orlimet"},
};

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        // Blanks, a dollar and a percent sign: each needs its own quoting in an Exec line.
        prefix = (fs::path(root.path()) / "Mes programmes $HOME 100%" / "vandrel").string();
        const Outcome installed =
            RunProgram({VANDREL_CMAKE, "--install", VANDREL_BUILD_DIR, "--prefix", prefix},
                       root.path(), {}, root / "install.log");
        ASSERT_TRUE(installed.code.has_value()) << "the install did not end";
        ASSERT_EQ(*installed.code, 0) << installed.output;
    }

    fs::path In(const std::string& name) const { return fs::path(prefix) / name; }

    TempFolder root;
    std::string prefix;
};

} // namespace

TEST_F(Install, PutsTheProgramsTheStubAndTheHelpSideBySideAtThePrefix) {
    for (const char* program : {"Vandrel", "Orlimet", "sfx.bin"})
        EXPECT_TRUE(Executable(In(program))) << program;
    // Every page the build copies beside the programs is installed, unchanged.
    const fs::path built = fs::path(VANDREL_BUILD_DIR) / "bin/Help";
    ASSERT_FALSE(NamesIn(built.string()).empty());
    EXPECT_EQ(NamesIn(In("Help").string()), NamesIn(built.string()));
    EXPECT_TRUE(NamesIn(In("Help").string()).count("index.htm"));
    for (const std::string& page : NamesIn(built.string()))
        EXPECT_EQ(ReadWholeFile(In("Help/" + page)), ReadWholeFile((built / page).string()))
            << page;
    // Nothing of the build's own folders comes along.
    for (const char* absent : {"tests", "bench", "bin"})
        EXPECT_FALSE(fs::exists(In(absent))) << absent;
}

// The loader reads an empty or relative run path entry against the current folder, so any
// folder the program is started in could hand it its libraries.
TEST_F(Install, NoProgramLooksForLibrariesInTheFolderItIsStartedIn) {
    for (const std::string& folder : {std::string(VANDREL_BUILD_DIR) + "/bin", prefix}) {
        for (const char* program : {"Vandrel", "Orlimet", "sfx.bin"}) {
            const std::string file = folder + "/" + program;
            SCOPED_TRACE(file);
            const std::optional<std::vector<std::string>> runPath = RunPathOf(file);
            ASSERT_TRUE(runPath.has_value()) << "not read as an ELF program";
            for (const std::string& entry : *runPath)
                EXPECT_TRUE(entry.starts_with('/') || entry.starts_with("$ORIGIN"))
                    << "run path entry \"" << entry << "\"";
        }
    }
}

TEST_F(Install, EachDesktopEntryStartsTheInstalledProgramWithAnInstalledIcon) {
    for (const EntryCase& c : kEntries) {
        SCOPED_TRACE(c.file);
        const std::string file = In(std::string("share/applications/") + c.file);
        ASSERT_TRUE(fs::exists(file));
        const std::map<std::string, std::string> keys = ReadDesktopEntry(file);
        EXPECT_EQ(keys.count("Type") ? keys.at("Type") : "", "Application");
        EXPECT_FALSE(keys.count("Name") ? keys.at("Name").empty() : true);
        EXPECT_FALSE(keys.count("Comment") ? keys.at("Comment").empty() : true);
        const std::vector<std::string> args =
            ExecArguments(keys.count("Exec") ? keys.at("Exec") : "");
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(args[0], In(c.program).string());
        EXPECT_TRUE(Executable(args[0]));
        EXPECT_EQ(keys.count("Icon") ? keys.at("Icon") : "", c.icon);
        EXPECT_TRUE(
            fs::exists(In(std::string("share/icons/hicolor/scalable/apps/") + c.icon + ".svg")));
    }
}

TEST_F(Install, TheDesktopEntriesValidate) {
    const std::string validator = FoundOnPath("desktop-file-validate");
    if (validator.empty())
        GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
    for (const EntryCase& c : kEntries) {
        const Outcome checked =
            RunProgram({validator, In(std::string("share/applications/") + c.file).string()},
                       root.path(), {}, root / "validate.log");
        ASSERT_TRUE(checked.code.has_value());
        EXPECT_EQ(*checked.code, 0) << c.file << ": " << checked.output;
        // It also reports hints on success; a warning or an error is a fault.
        EXPECT_EQ(checked.output.find("error:"), std::string::npos) << checked.output;
        EXPECT_EQ(checked.output.find("warning:"), std::string::npos) << checked.output;
    }
}

// Started from another folder, the installed archiver finds its settings beside itself, runs
// the unattended update they name and ends by itself.
TEST_F(Install, TheInstalledArchiverRunsItsUnattendedUpdateFromItsOwnFolder) {
    HangGuard guard(280);
    TempFolder data;
    TempFolder runtime;
    data.write("docs/a.txt", "contenu de a");
    // An archive without members: a 102-byte header, its signature and its comment.
    const std::string signature = std::string(1, '\x11') + "[File Vandrel V1]";
    std::string header(102, '\0');
    header.replace(0, signature.size(), signature);
    const std::string comment = "Sauvegarde";
    header[19] = static_cast<char>(comment.size());
    header.replace(20, comment.size(), comment);
    const std::string archive = data.write("sauvegarde.qmz", header);
    const std::string list = In("Script/auto.wnx").string();
    fs::create_directories(In("Script"));
    std::ofstream(list, std::ios::binary) << data / "docs/a.txt";
    std::ofstream(In("Orlimet.cfg"), std::ios::binary)
        << "[Archive]\r\nAuto_Arch=" + archive + "\r\n[Script]\r\nAuto_Script=" + list +
               "\r\n[Execute]\r\nAuto_Exec=1\r\n"
               "[Periode]\r\nFJour=0\r\n[Heure]\r\nFHeure=20:00\r\n";
    const std::set<std::string> dataBefore = NamesIn(data.path());

    const Outcome run = RunProgram(
        {In("Vandrel").string(), "/ORLIMET"}, data.path(),
        {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", runtime.path()}}, root / "run.log");
    ASSERT_TRUE(run.code.has_value()) << "Vandrel did not end by itself: " << run.output;
    EXPECT_EQ(*run.code, 0) << run.output;

    // The member's record follows the header: its name, then its folder.
    const std::string written = ReadWholeFile(archive);
    EXPECT_EQ(written.substr(0, signature.size()), signature);
    ASSERT_GT(written.size(), header.size() + 416) << "nothing was added";
    EXPECT_EQ(written.substr(header.size(), 6), std::string(1, '\x05') + "a.txt");
    EXPECT_TRUE(fs::exists(In("Vandrel.cfg"))) << "settings not written beside the program";
    EXPECT_EQ(NamesIn(data.path()), dataBefore) << "the run wrote into its current folder";
}

namespace {

// Every file below a folder, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& folder) {
    std::set<std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.insert(fs::relative(entry.path(), folder).string());
    return files;
}

// The width and height a PNG file's header gives; nullopt when it is no PNG.
std::optional<std::pair<int, int>> PngSize(const std::string& file) {
    const std::string b = ReadWholeFile(file);
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR"))
        return std::nullopt;
    const auto be32 = [&](std::size_t at) {
        int v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        return v;
    };
    return std::pair{be32(16), be32(20)};
}

// The install script run on what is built, and the uninstall, in a home of their own: nothing
// of the developer's desktop is read or written.
class UserInstall : public ::testing::Test {
protected:
    Outcome Script(const char* name, const std::vector<std::string>& args = {},
                   std::map<std::string, std::string> vars = {}) {
        std::vector<std::string> command{std::string(VANDREL_SOURCE_DIR) + "/scripts/" + name};
        command.insert(command.end(), args.begin(), args.end());
        vars.insert({{"HOME", home.path()},
                     {"XDG_DATA_HOME", data.string()},
                     {"XDG_CONFIG_HOME", (fs::path(home.path()) / ".config").string()},
                     {"BUILD_DIR", VANDREL_BUILD_DIR}});
        return RunProgram(command, home.path(), vars, home / (std::string(name) + ".log"));
    }

    TempFolder home;
    fs::path data = fs::path(home.path()) / ".local/share";
    fs::path prefix = fs::path(home.path()) / ".local/opt/vandrel";
};

constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

} // namespace

TEST_F(UserInstall, TheDesktopKnowsTheArchivesAndTheUninstallTakesBackAllItWrote) {
    HangGuard guard(280);
    fs::create_directories(data / "applications");
    std::ofstream(data / "applications/autre.desktop") << "[Desktop Entry]\nType=Application\n";

    const Outcome installed = Script("install-built.sh");
    ASSERT_TRUE(installed.code.has_value()) << "the install did not end";
    ASSERT_EQ(*installed.code, 0) << installed.output;
    for (const char* program : {"Vandrel", "Orlimet", "sfx.bin"})
        EXPECT_TRUE(Executable(prefix / program)) << program;

    // A double click on an archive starts the archiver with it.
    const std::map<std::string, std::string> keys =
        ReadDesktopEntry((data / "applications/vandrel.desktop").string());
    EXPECT_EQ(keys.count("MimeType") ? keys.at("MimeType") : "", "application/x-vandrel-archive;");
    const std::vector<std::string> exec = ExecArguments(keys.count("Exec") ? keys.at("Exec") : "");
    EXPECT_EQ(exec, (std::vector<std::string>{(prefix / "Vandrel").string(), "%f"}));
    EXPECT_NE(ReadWholeFile((data / "applications/mimeinfo.cache").string())
                  .find("application/x-vandrel-archive=vandrel.desktop;"),
              std::string::npos);
    // The type, its French comment, and the database built from it.
    const std::string type = ReadWholeFile((data / "mime/packages/vandrel-archive.xml").string());
    EXPECT_NE(type.find("<comment xml:lang=\"fr\">Archive Vandrel</comment>"), std::string::npos);
    EXPECT_NE(
        ReadWholeFile((data / "mime/globs2").string()).find("application/x-vandrel-archive:*.qmz"),
        std::string::npos);
    const std::string gio = FoundOnPath("gio");
    const std::string xdgMime = FoundOnPath("xdg-mime");
    if (!gio.empty() && !xdgMime.empty()) {
        std::ofstream(fs::path(home.path()) / "sauvegarde.qmz") << "\x11[File Vandrel V1]";
        const Outcome queried =
            RunProgram({xdgMime, "query", "filetype", home / "sauvegarde.qmz"}, home.path(),
                       {{"HOME", home.path()},
                        {"XDG_DATA_HOME", data.string()},
                        {"XDG_CURRENT_DESKTOP", "GNOME"}},
                       home / "query.log");
        EXPECT_EQ(queried.output, "application/x-vandrel-archive\n");
        fs::remove(fs::path(home.path()) / "sauvegarde.qmz");
    }
    // A PNG of each usual size beside the SVG.
    for (const char* icon : {"vandrel", "orlimet"}) {
        EXPECT_TRUE(
            fs::exists(data / "icons/hicolor/scalable/apps" / (std::string(icon) + ".svg")));
        for (const int size : kIconSizes) {
            const std::string dir = std::to_string(size) + "x" + std::to_string(size);
            const auto png =
                PngSize(data / "icons/hicolor" / dir / "apps" / (std::string(icon) + ".png"));
            EXPECT_EQ(png, (std::pair{size, size})) << icon << " " << dir;
        }
    }
    if (!FoundOnPath("gtk-update-icon-cache").empty()) {
        EXPECT_TRUE(fs::exists(data / "icons/hicolor/icon-theme.cache"));
    }
    // The list the uninstall reads names exactly the files written.
    std::set<std::string> listed;
    std::istringstream manifest(ReadWholeFile((prefix / "installed-files.txt").string()));
    for (std::string line; std::getline(manifest, line);)
        listed.insert(line);
    for (const std::string& file : FilesBelow(prefix))
        EXPECT_TRUE(listed.count((prefix / file).string())) << file << " is not listed";
    for (const std::string& file : listed)
        EXPECT_TRUE(fs::exists(file)) << file;

    // What the programs and the user write meanwhile stays theirs.
    std::ofstream(prefix / "Vandrel.cfg") << "[Window]\r\n";
    fs::create_directories(prefix / "Script");
    std::ofstream(prefix / "Script/liste.wnx") << "/home/u/docs/*.*\r\n";
    const fs::path autostart =
        fs::path(home.path()) / ".config/autostart/Automate de Vandrel.desktop";
    fs::create_directories(autostart.parent_path());
    std::ofstream(autostart)
        << "[Desktop Entry]\nType=Application\nName=Automate de Vandrel\nExec=\""
        << (prefix / "Orlimet").string() << "\"\n";

    const Outcome removed = Script("uninstall.sh");
    ASSERT_TRUE(removed.code.has_value()) << "the uninstall did not end";
    ASSERT_EQ(*removed.code, 0) << removed.output;
    // Left: the user's files, and the menu cache refreshed for the entry that stays.
    std::set<std::string> left{".local/opt/vandrel/Script/liste.wnx",
                               ".local/opt/vandrel/Vandrel.cfg",
                               ".local/share/applications/autre.desktop",
                               ".local/share/applications/mimeinfo.cache",
                               "install-built.sh.log",
                               "uninstall.sh.log"};
    if (!gio.empty() && !xdgMime.empty())
        left.insert("query.log");
    EXPECT_EQ(FilesBelow(home.path()), left);
    EXPECT_EQ(ReadWholeFile((data / "applications/mimeinfo.cache").string()).find("vandrel"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(data / "mime"));
    EXPECT_FALSE(fs::exists(data / "icons"));

    // Nothing installed there any more: said, and nothing touched.
    const Outcome again = Script("uninstall.sh");
    ASSERT_TRUE(again.code.has_value());
    EXPECT_NE(*again.code, 0);
    EXPECT_TRUE(fs::exists(prefix / "Vandrel.cfg"));
}

namespace {

// Every folder below a folder, as paths relative to it.
std::set<std::string> FoldersBelow(const fs::path& folder) {
    std::set<std::string> folders;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_directory())
            folders.insert(fs::relative(entry.path(), folder).string());
    return folders;
}

// A scheduler started for the test, ended with it whatever happened.
struct RunningScheduler {
    pid_t pid = -1;
    ~RunningScheduler() {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0)
            ::waitpid(pid, nullptr, 0);
    }
    // Whether it runs on: it has not ended, nor been ended.
    bool Runs() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
    // Whether it ends by itself; two minutes, a guard against a hang only.
    bool Ended() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid = -1;
        return WIFEXITED(status);
    }
};

} // namespace

// The scheduler runs from the program folder, started at log-in by the entry the archiver's
// options wrote; the uninstall closes it through its window class and takes the entry back,
// whatever the folder's name holds, and leaves those of another folder alone.
TEST_F(UserInstall, TheUninstallClosesTheFoldersSchedulerAndTakesBackItsStartUpEntry) {
    HangGuard guard(280);
    // The uninstall's session, and another session of the same user.
    const fs::path runtime = fs::path(home.path()) / "run";
    const fs::path otherRuntime = fs::path(home.path()) / "run2";
    for (const fs::path& f : {runtime, otherRuntime}) {
        fs::create_directories(f);
        fs::permissions(f, fs::perms::owner_all);
    }
    const std::string socketName = "TFormOrlimet-" + std::to_string(::getuid());
    const fs::path entry = fs::path(home.path()) / ".config/autostart/Automate de Vandrel.desktop";
    // Characters the entry's quoting or the shell would take for their own.
    const fs::path folder =
        fs::path(home.path()) / ".local/opt/Logiciels $perso \"à\" `b` 100%" / "vandrel";
    // Started from where it runs, as the autostart entry starts it, in that session.
    const auto startScheduler = [&](const fs::path& program, const fs::path& session,
                                    RunningScheduler& running) {
        running.pid = StartProgram({program.string()}, program.parent_path().string(),
                                   {{"HOME", home.path()},
                                    {"QT_QPA_PLATFORM", "offscreen"},
                                    {"XDG_RUNTIME_DIR", session.string()}},
                                   home / "orlimet.log");
        ASSERT_GT(running.pid, 0);
        // Listening on its name: the session's scheduler from then on.
        while (!fs::exists(fs::symlink_status(session / socketName))) {
            ASSERT_TRUE(running.Runs()) << ReadWholeFile(home / "orlimet.log");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    const auto uninstall = [&] {
        return Script("uninstall.sh", {folder.string()}, {{"XDG_RUNTIME_DIR", runtime.string()}});
    };

    const Outcome installed = Script("install-built.sh", {folder.string()});
    ASSERT_TRUE(installed.code.has_value()) << "the install did not end";
    ASSERT_EQ(*installed.code, 0) << installed.output;
    ASSERT_TRUE(Executable(folder / "Orlimet"));

    // In the uninstall's session the scheduler of another folder holds the name, while the
    // folder's own runs in another session: the one reached is not closed, nor its entry taken.
    const fs::path other = fs::path(home.path()) / "autre/Orlimet";
    fs::create_directories(other.parent_path());
    fs::copy_file(folder / "Orlimet", other);
    {
        RunningScheduler otherFolders, elsewhere;
        startScheduler(other, runtime, otherFolders);
        startScheduler(folder / "Orlimet", otherRuntime, elsewhere);
        ASSERT_EQ(platform::WriteDesktopEntry(entry.string(), "Automate de Vandrel", other), 0);

        const Outcome kept = uninstall();
        ASSERT_TRUE(kept.code.has_value()) << "the uninstall did not end";
        ASSERT_EQ(*kept.code, 0) << kept.output;
        EXPECT_TRUE(otherFolders.Runs()) << "the scheduler of another folder was closed";
        EXPECT_TRUE(fs::exists(entry)) << "the start-up entry of another folder was removed";
    }
    fs::remove_all(other.parent_path());
    for (const fs::path& f : {runtime, otherRuntime})
        fs::remove(f / socketName);

    // The folder's scheduler, started by the folder's entry, in the uninstall's session.
    const Outcome again = Script("install-built.sh", {folder.string()});
    ASSERT_EQ(again.code, 0) << again.output;
    ASSERT_EQ(
        platform::WriteDesktopEntry(entry.string(), "Automate de Vandrel", folder / "Orlimet"), 0);
    RunningScheduler itsOwn;
    startScheduler(folder / "Orlimet", runtime, itsOwn);

    const Outcome removed = uninstall();
    ASSERT_TRUE(removed.code.has_value()) << "the uninstall did not end";
    ASSERT_EQ(*removed.code, 0) << removed.output;
    EXPECT_TRUE(itsOwn.Ended()) << "the folder's scheduler was not closed";
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime / socketName)));
    EXPECT_FALSE(fs::exists(entry));
    // Nothing is left of what the install made, ~/.local/opt/ and ~/.local/ included; the
    // autostart folder is the archiver's.
    EXPECT_EQ(FoldersBelow(home.path()),
              (std::set<std::string>{".config", ".config/autostart", "run", "run2"}));
    EXPECT_EQ(FilesBelow(home.path()),
              (std::set<std::string>{"install-built.sh.log", "orlimet.log", "uninstall.sh.log"}));
}

namespace {

std::set<std::string> LinesOf(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.insert(line);
    return lines;
}

} // namespace

// Someone who only wants the programs gets no test, fuzz or desktop-driving tools: start.sh
// installs the packages of a plain run of install-deps.sh and configures without the tests,
// which then need neither GoogleTest nor Qt Test.
TEST(StartWithoutTestTools, NeedsNoTestPackageAndNoTestLibrary) {
    HangGuard guard(240);
    TempFolder work;
    const std::string deps = std::string(VANDREL_SOURCE_DIR) + "/scripts/install-deps.sh";
    const Outcome plain = RunProgram({deps, "--print"}, work.path(), {}, work / "plain.log");
    const Outcome all = RunProgram({deps, "--tests", "--print"}, work.path(), {}, work / "all.log");
    ASSERT_EQ(plain.code, 0) << plain.output;
    ASSERT_EQ(all.code, 0) << all.output;
    const std::set<std::string> forPrograms = LinesOf(plain.output);
    const std::set<std::string> forTests = LinesOf(all.output);
    for (const char* tool :
         {"libgtest-dev", "locales-all", "clang", "llvm", "libclang-rt-dev", "clang-format",
          "clang-tidy", "xvfb", "openbox", "xdotool", "trayer", "imagemagick"}) {
        EXPECT_FALSE(forPrograms.count(tool)) << tool;
        EXPECT_TRUE(forTests.count(tool)) << tool;
    }
    for (const std::string& package : forPrograms)
        EXPECT_TRUE(forTests.count(package)) << package;

    const Outcome configured =
        RunProgram({VANDREL_CMAKE, "-S", VANDREL_SOURCE_DIR, "-B", work / "build", "-G", "Ninja",
                    "-DBUILD_TESTING=OFF", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                    "-DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON"},
                   work.path(), {}, work / "configure.log");
    ASSERT_TRUE(configured.code.has_value());
    EXPECT_EQ(*configured.code, 0) << configured.output;
    const std::string start = ReadWholeFile(std::string(VANDREL_SOURCE_DIR) + "/scripts/start.sh");
    EXPECT_NE(start.find("./scripts/install-deps.sh\n"), std::string::npos);
}
