#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace platform;

TEST(FileStream, CreateWriteReadBack)
{
    TempFolder dir;
    {
        FileStream f(dir / "a.bin", OpenMode::Create);
        f.Write("hello", 5);
        EXPECT_EQ(f.Size(), 5);
    }
    FileStream f(dir / "a.bin", OpenMode::Read);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 8), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_THROW(f.ReadExact(buf, 1), StreamReadError);
}

TEST(FileStream, OpenErrorsCarryTheFrenchText)
{
    TempFolder dir;
    try {
        FileStream f(dir / "missing", OpenMode::Read);
        FAIL();
    } catch (const FileOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Impossible d'ouvrir le fichier " + (dir / "missing"));
        EXPECT_EQ(e.sysError(), ENOENT);
    }
    EXPECT_THROW(FileStream(dir / "no/such/folder/x", OpenMode::Create), FileCreateError);
    EXPECT_THROW(FileStream(dir.path(), OpenMode::Read), FileOpenError);
}

TEST(FileStream, ExclusiveShareRefusesASecondLockHolder)
{
    TempFolder dir;
    const std::string p = dir.write("x", "abc");
    FileStream first(p, OpenMode::ReadWrite, Share::Exclusive);
    EXPECT_THROW(FileStream(p, OpenMode::Read, Share::DenyWrite), FileOpenError);
    // A create that cannot get the lock must not empty the file.
    EXPECT_THROW(FileStream(p, OpenMode::Create, Share::Exclusive), FileCreateError);
    EXPECT_EQ(first.Size(), 3);
    FileStream unlocked(p, OpenMode::Read);
    EXPECT_EQ(unlocked.Size(), 3);
}

TEST(FileStream, WriteFaultHookSimulatesAFullDisk)
{
    TempFolder dir;
    SetWriteFaultHook([](const std::string&, std::int64_t offset, std::size_t n) {
        return offset + static_cast<std::int64_t>(n) > 4 ? ENOSPC : 0;
    });
    FileStream f(dir / "full", OpenMode::Create);
    f.Write("abcd", 4);
    EXPECT_THROW(f.Write("e", 1), StreamWriteError);
    SetWriteFaultHook({});
    f.Write("e", 1);
    EXPECT_EQ(f.Size(), 5);
}
