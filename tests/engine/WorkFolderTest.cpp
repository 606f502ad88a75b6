/*
 * Checks that ApplyWorkFolderRule keeps the session's temporary folder when it names an existing
 * folder, adding a missing final slash, and otherwise falls back to GetTempDirectory(). The
 * fallback applies to a missing path, a plain file and an empty string. Either way the result is
 * also stored back into the session.
 */
#include "common/EngineRecorder.h"
#include "common/TempDir.h"
#include "engine/UtilArchive.h"
#include "engine/UtilFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

TEST(WorkFolder, FallsBackToTheTemporaryFolderAndEndsInASlash) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "work");
    const std::string file = dir.write("file", "x");
    const struct {
        std::string tempDir;
        std::string expected;
    } cases[] = {
        {dir / "work/", dir / "work/"},
        {dir / "work", dir / "work/"},
        {dir / "missing/", GetTempDirectory()},
        {file, GetTempDirectory()},
        {"", GetTempDirectory()},
    };
    for (const auto& c : cases) {
        EngineRecorder host;
        host.session.SetTempDir(c.tempDir);
        EXPECT_EQ(ApplyWorkFolderRule(host), c.expected) << c.tempDir;
        EXPECT_EQ(host.session.TempDir(), c.expected) << c.tempDir;
    }
}
