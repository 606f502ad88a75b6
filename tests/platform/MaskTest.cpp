/*
 * Checks file-name mask matching and the UTF-8 helpers under it against tables of expected
 * answers. Matching ignores case across UTF-8 letters, and "?" stands for one character rather
 * than one byte. The other tests cover timing with many stars, wildcard detection, cutting text at
 * a byte limit and comparing text without regard to case.
 */
#include "platform/Mask.h"
#include "platform/Utf8.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Mask, MatchesByTheWindowsRules) {
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    };
    // The rows pin down the edge cases: "*.*" and "readme.*" also match names with no dot, an
    // empty mask matches nothing, and "*" matches the empty name.
    const Case cases[] = {
        {"rapport.doc", "*.doc", true},
        {"RAPPORT.DOC", "*.doc", true},
        {"rapport.doc", "*.DOC", true},
        {"rapport.docx", "*.doc", false},
        {"rapport.doc.bak", "*.doc", false},
        {"archive.tar.gz", "*.gz", true},
        {"archive.tar.gz", "*.tar.*", true},
        {"readme", "*.*", true},
        {".bashrc", "*.*", true},
        {"a.b", "*.*", true},
        {"readme", "readme.*", true},
        {"readme.txt", "readme.*", true},
        {"readmex", "readme.*", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abbc", "a?c", false},
        {"abc", "abc", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"abc", "*", true},
        {"abc", "***", true},
        {"abc", "", false},
        {"", "*", true},
        {"mississippi", "*sip*", true},
        {"mississippi", "m*i*s*p*i", true},
        {"mississippi", "m*x*i", false},
        // UTF-8 names: letters folded, "?" is one character, not one byte.
        {"été.txt", "ÉTÉ.TXT", true},
        {"Ça.jpg", "ça.*", true},
        {"ПРИВЕТ.txt", "привет.txt", true},
        {"é.txt", "?.txt", true},
        {"é.txt", "??.txt", false},
        // Bytes that are no UTF-8 still compare as themselves.
        {"\xff.txt", "*.txt", true},
        {"\xff.txt", "?.txt", true},
        {"\xff", "\xfe", false},
        {"\xc3", "\xc3", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " / " << c.mask;
}

// Forty stars against 5000 letters: the miss must rule out every way of placing the stars, and the
// hit checks that the trailing "b" is still found.
TEST(Mask, ManyStarsOnALongNameEndQuickly) {
    // Plain backtracking takes exponential time on this pair.
    const std::string name(5000, 'a');
    std::string mask;
    for (int i = 0; i < 40; ++i)
        mask += "*a";
    EXPECT_FALSE(MatchesMask(name, mask + "*b"));
    EXPECT_TRUE(MatchesMask(name + "b", mask + "*b"));
}

TEST(Mask, HasWildcards) {
    EXPECT_TRUE(HasWildcards("*.txt"));
    EXPECT_TRUE(HasWildcards("/a/fich?er"));
    EXPECT_FALSE(HasWildcards("/a/fichier.txt"));
    EXPECT_FALSE(HasWildcards(""));
}

TEST(Utf8, CutNeverSplitsASequence) {
    // The sequences end at byte offsets 1, 3 and 6, so each cut is the largest of 0, 1, 3 and 6
    // that is not above max. For example, max 2 gives 1 and max 5 gives 3.
    const std::string s = "aé€"; // 1 + 2 + 3 bytes
    struct Case {
        std::size_t max;
        std::size_t cut;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {10, 6}};
    for (const Case& c : cases)
        EXPECT_EQ(Utf8CutLength(s, c.max), c.cut) << c.max;
    // A run of stray continuation bytes is no UTF-8: cut where asked.
    EXPECT_EQ(Utf8CutLength(std::string(8, '\x80'), 5), 5u);
}

TEST(Utf8, SameTextIgnoringCase) {
    EXPECT_TRUE(SameTextIgnoringCase("Archive", "ARCHIVE"));
    EXPECT_TRUE(SameTextIgnoringCase("Période", "PÉRIODE"));
    EXPECT_FALSE(SameTextIgnoringCase("Archive", "Archives"));
    // "e" and "é" differ as letters, so folding case must not drop accents.
    EXPECT_FALSE(SameTextIgnoringCase("e", "é"));
}
