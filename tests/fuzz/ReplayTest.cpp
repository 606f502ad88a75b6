// Every saved input of the fuzz targets (the seed corpus and the inputs that once broke a rule)
// goes through its check again, each in a child process: a check that finds a broken rule
// aborts, and the case names the file.
#include "Checks.h"

#include "common/HangGuard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Target {
    const char* name;
    int (*check)(const std::uint8_t*, std::size_t);
};

const Target kTargets[] = {
    {"archive_walks", CheckArchiveWalks}, {"load_archive", CheckLoadArchive},
    {"restore_all", CheckRestoreAll},     {"self_extractor", CheckSelfExtractor},
    {"settings_file", CheckSettingsFile}, {"selection_list", CheckSelectionList},
    {"rich_text", CheckRichText},
};

void PrintTo(const Target& target, std::ostream* out) {
    *out << target.name;
}

std::vector<fs::path> SavedInputs(const std::string& target) {
    std::vector<fs::path> files;
    for (const char* folder : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(FUZZ_INPUTS_DIR) / folder / target;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.is_regular_file())
                files.push_back(e.path());
    }
    return files;
}

// The check's outcome in a child: "" when it kept every rule, else what the child ended by.
std::string RunInChild(const Target& target, const std::string& bytes) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        target.check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        std::fflush(nullptr);
        ::_exit(0);
    }
    if (pid < 0)
        return "fork failed";
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "";
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "exit " + std::to_string(WEXITSTATUS(status));
}

class SavedFuzzInputs : public ::testing::TestWithParam<Target> {};

TEST_P(SavedFuzzInputs, KeepEveryRule) {
    const Target& target = GetParam();
    const std::vector<fs::path> files = SavedInputs(target.name);
    // The seed corpus is part of the repository: an empty folder means it was lost.
    ASSERT_FALSE(files.empty()) << "no saved input for " << target.name;
    const HangGuard guard(240);
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        EXPECT_EQ(RunInChild(target, bytes), "") << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, SavedFuzzInputs, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
