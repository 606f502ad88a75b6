// Installs the built tree into a temporary prefix with cmake --install, then checks the program
// folder, the desktop entries and the installed archiver run from there.
#include "common/HangGuard.h"
#include "common/TempDir.h"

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

// Runs a program in that folder with these variables added, output and errors to one file,
// killed after the limit.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& folder,
                   const std::map<std::string, std::string>& vars, const std::string& log,
                   int limitSeconds = 120) {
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
    if (err != 0)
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
    HangGuard guard(180);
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

    const Outcome run =
        RunProgram({In("Vandrel").string(), "/ORLIMET"}, data.path(),
                   {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", runtime.path()}},
                   root / "run.log", 90);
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
