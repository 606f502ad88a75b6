#include "platform/FileSys.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

TEST(AbsolutePath, ResolvesByNameAgainstTheCurrentFolder) {
    char buf[PATH_MAX];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    const std::string cwd = buf;
    struct Case {
        const char* path;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"/", "/"},
        {"test.qmz", cwd + "/test.qmz"},
        {"./test.qmz", cwd + "/test.qmz"},
        {"/home/u//docs/./a.qmz", "/home/u/docs/a.qmz"},
        {"/home/u/docs/../a.qmz", "/home/u/a.qmz"},
        {"/../../a.qmz", "/a.qmz"},
        {"/home/u/", "/home/u"},
        {"/home/u/..", "/home"},
        // Names that only look like the special ones stay.
        {"/home/...qmz/.a", "/home/...qmz/.a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::AbsolutePath(c.path), c.expected) << c.path;
}
