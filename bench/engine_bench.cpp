// Times the engine against zip and unzip on a copy of a real source tree, and the load of a
// large archive. Run by hand: ./build/bench/engine_bench [tree] [--keep]
#include "BenchArchive.h"
#include "tests/engine/FakeHost.h"

#include "engine/ArchiveFormat.h"
#include "engine/UtilArchive.h"
#include "platform/FileStream.h"
#include "platform/Mounts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Wall time and processor time of a step. The processor time (user + system, of this process
// or of the children it waited for) stays meaningful on a machine busy with other work.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

double CpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

Timing TimeIt(const std::function<void()>& run) {
    // The write-back of the step before must not be charged to this one.
    ::sync();
    const double cpu = CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    run();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN) - cpu};
}

// Runs a program without a shell, so that no path is ever parsed as a command.
int RunProgram(const std::vector<std::string>& args, const std::string& folder) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct TreeSummary {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
};

TreeSummary Summarize(const std::string& folder) {
    TreeSummary s;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) {
            ++s.files;
            s.bytes += e.file_size();
        }
    return s;
}

double MB(std::uintmax_t bytes) {
    return static_cast<double>(bytes) / 1e6;
}

void Verdict(const char* what, double ratio, double target) {
    std::printf("  %-34s %6.3f   target <= %.2f   %s\n", what, ratio, target,
                ratio <= target ? "met" : "MISSED");
}

void PrintStep(const char* what, const Timing& t) {
    std::printf("  %-10s %8.2f s wall %8.2f s cpu\n", what, t.wall, t.cpu);
}

} // namespace

int main(int argc, char** argv) {
    std::string source = "/usr/include";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else
            source = argv[i];
    }
    std::string rootTemplate = platform::TempPath() + "engine-bench-XXXXXX";
    if (!::mkdtemp(rootTemplate.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = rootTemplate + "/";
    const std::string tree = root + "tree/";
    const std::string out = root + "out/";
    fs::create_directories(out);
    fs::create_directories(root + "work");

    // A private copy keeps the input stable while the system updates its own files; links are
    // left out, so that both sides archive the same regular files.
    std::printf("copying %s ...\n", source.c_str());
    const double copyTime =
        TimeIt([&] {
            fs::create_directories(tree);
            fs::copy(source, tree + "include",
                     fs::copy_options::recursive | fs::copy_options::skip_symlinks);
        }).wall;
    const TreeSummary input = Summarize(tree);
    std::printf("  %zu files, %.1f MB, copied in %.2f s\n", input.files, MB(input.bytes), copyTime);

    FakeHost host;
    host.tempDir = root + "work/";
    host.archiveFile = out + "bench.qmz";
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(tree))
        if (e.is_regular_file())
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        TListingRow row;
        row.Caption = f.filename().string();
        row.SubItems[TListingRow::Folder] = f.parent_path().string() + "/";
        row.SubItems[TListingRow::TypeName] = "Fichier";
        row.ImageIndex = TListingRow::New;
        host.listing.Add(std::move(row));
    }
    {
        // The unattended update works on an archive that exists: start from an empty one.
        platform::FileStream empty(host.archiveFile, platform::OpenMode::Create);
        WriteArchiveHeader(empty, "");
        empty.Close();
    }

    const Timing updateTime = TimeIt([&] { AutoUpdateArchive(host); });
    const std::uintmax_t archiveSize = fs::file_size(host.archiveFile);

    const Timing zipTime = TimeIt([&] {
        if (RunProgram({"zip", "-q", "-6", "-r", out + "bench.zip", "include"}, tree) != 0)
            std::fprintf(stderr, "zip failed\n");
    });
    const std::uintmax_t zipSize = fs::file_size(out + "bench.zip");

    RestoreMode = 0;
    RestoreToOrigin = false;
    RestoreRebuildTree = true;
    RestoreFolder = root + "restore/";
    host.progressMax = static_cast<int>(files.size());
    const Timing restoreTime = TimeIt([&] { RestoreFiles(host); });
    const TreeSummary restored = Summarize(RestoreFolder);

    const Timing unzipTime = TimeIt([&] {
        if (RunProgram({"unzip", "-q", out + "bench.zip", "-d", root + "unzip"}, root) != 0)
            std::fprintf(stderr, "unzip failed\n");
    });

    constexpr int kMembers = 100000;
    WriteBenchArchive(out + "many.qmz", kMembers);
    host.archiveFile = out + "many.qmz";
    host.listing.Clear();
    const Timing loadTime = TimeIt([&] { LoadArchive(host, false, nullptr); });

    std::printf("\n");
    PrintStep("update", updateTime);
    PrintStep("zip", zipTime);
    PrintStep("restore", restoreTime);
    PrintStep("unzip", unzipTime);
    PrintStep("load", loadTime);
    std::printf("  archive %.2f MB, zip %.2f MB; restored %zu files, %.1f MB%s; %d rows loaded; %d "
                "boxes\n\n",
                MB(archiveSize), MB(zipSize), restored.files, MB(restored.bytes),
                restored.files == input.files && restored.bytes == input.bytes
                    ? ""
                    : " (DIFFERS FROM INPUT)",
                host.listing.Count(), static_cast<int>(host.boxes.size()));
    for (const std::string& text : host.BoxTexts())
        std::fprintf(stderr, "box: %s\n", text.c_str());
    Verdict("update / zip, wall time", updateTime.wall / zipTime.wall, 1.10);
    Verdict("update / zip, processor time", updateTime.cpu / zipTime.cpu, 1.10);
    Verdict("archive size / zip size",
            static_cast<double>(archiveSize) / static_cast<double>(zipSize), 1.02);
    Verdict("restore / unzip, wall time", restoreTime.wall / unzipTime.wall, 1.20);
    Verdict("restore / unzip, processor time", restoreTime.cpu / unzipTime.cpu, 1.20);
    std::printf("  %-34s %6.3f s target well under 1 s\n", "load of 100 000 members",
                loadTime.wall);

    if (!keep)
        fs::remove_all(root);
    else
        std::printf("\nkept %s\n", root.c_str());
    return 0;
}
