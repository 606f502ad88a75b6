/*
 * Checks the archive listing's row model: the French selection summary line, case-insensitive
 * stable sorting by column, selection commands, deletion and row access, the cached selected
 * count, observer notifications and the text each row shows per column. AddRow builds rows with
 * fixed column values, so each test varies only what it checks. Captions and RecountSelected read
 * the listing back row by row. RecountSelected is the independent count that SelCount must match.
 * Recorder turns each observer call into a short string, so a whole notification sequence can be
 * compared at once.
 */
#include "engine/ArchiveListing.h"
#include "platform/TestTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// French thousands separator, U+202F.
const std::string kSep = "\xE2\x80\xAF";

// Appends a row and fills every column with fixed values, so rows differ only in name, folder,
// size and selection. SetSelected is called on the row already in the listing, so the listing's
// selected count includes it. The returned reference points into the listing.
TListingRow& AddRow(TArchiveListing& listing, const std::string& name,
                    const std::string& folder = "/d/", std::optional<std::int64_t> size = 100,
                    bool selected = false) {
    TListingRow& row = listing.Add();
    row.Caption = name;
    row.Folder = folder;
    row.Size = size;
    row.FileDate = PackedTime(2003, 2, 1, 4, 5);
    row.TypeName = "Texte";
    row.ImageIndex = TListingRow::New;
    row.SetSelected(selected);
    return row;
}

// Row captions in listing order, so a whole order can be compared in one expectation.
std::vector<std::string> Captions(const TArchiveListing& listing) {
    std::vector<std::string> out;
    for (int i = 0; i < listing.Count(); ++i)
        out.push_back(listing.Row(i).Caption);
    return out;
}

// Counts the selected rows one by one, independently of the listing's own SelCount, which the
// tests compare against it.
int RecountSelected(const TArchiveListing& listing) {
    int n = 0;
    for (int i = 0; i < listing.Count(); ++i)
        n += listing.Row(i).Selected() ? 1 : 0;
    return n;
}

// Records every notification as a short text.
class Recorder : public TListingObserver {
public:
    // One entry per notification, in call order. A trailing question mark marks the about-to
    // notice and ranges read first-last, so inserting row 0 records "ins? 0-0" then "ins 0-0".
    std::vector<std::string> Events;
    void RowsAboutToBeInserted(int f, int l) override { Add("ins?", f, l); }
    void RowsInserted(int f, int l) override { Add("ins", f, l); }
    void RowsAboutToBeRemoved(int f, int l) override { Add("rem?", f, l); }
    void RowsRemoved(int f, int l) override { Add("rem", f, l); }
    void AboutToReset() override { Events.push_back("reset?"); }
    void Reset() override { Events.push_back("reset"); }
    void AboutToSort() override { Events.push_back("sort?"); }
    void Sorted() override { Events.push_back("sort"); }
    void SelectionChanged(int f, int l) override { Add("sel", f, l); }

private:
    void Add(const char* what, int f, int l) {
        Events.push_back(std::string(what) + " " + std::to_string(f) + "-" + std::to_string(l));
    }
};

} // namespace

// Each case fills a fresh listing and compares the whole summary text. The sizes show that the
// total is bytes divided by 1000 with two decimals: 1000 + 2000 + 500 = 3500 bytes gives "3,50
// Ko", and 1000 + 10 gives "1,01 Ko". Only an empty listing gives an empty text.
TEST(ArchiveListing, SelectionSummary) {
    struct RowSpec {
        std::optional<std::int64_t> size;
        bool selected;
    };
    // A row with an empty size is neither counted nor summed, but a negative size is both: -500 +
    // 1500 = 1000 gives two rows and "1,00 Ko". 2147483647 × 2 + 6 = 4294967300 bytes must not
    // wrap, and gives 4 294 967,30 Ko with kSep between thousands groups.
    const struct {
        const char* what;
        std::vector<RowSpec> rows;
        std::string expected;
    } cases[] = {
        {"empty listing", {}, ""},
        {"rows without selection", {{1000, false}, {2000, false}}, " 0 sélectionné(s) 0,00 Ko"},
        {"three selected", {{1000, true}, {2000, true}, {500, true}}, " 3 sélectionné(s) 3,50 Ko"},
        {"unselected rows left out",
         {{1000, true}, {7777, false}, {10, true}},
         " 2 sélectionné(s) 1,01 Ko"},
        {"empty sizes neither counted nor summed",
         {{1000, true}, {std::nullopt, true}},
         " 1 sélectionné(s) 1,00 Ko"},
        {"only empty sizes", {{std::nullopt, true}}, " 0 sélectionné(s) 0,00 Ko"},
        {"total past 2^31",
         {{2147483647, true}, {2147483647, true}, {6, true}},
         " 3 sélectionné(s) 4" + kSep + "294" + kSep + "967,30 Ko"},
        {"a file size past 32 bits",
         {{3000000000, true}},
         " 1 sélectionné(s) 3" + kSep + "000" + kSep + "000,00 Ko"},
        {"negative size of a damaged member",
         {{-500, true}, {1500, true}},
         " 2 sélectionné(s) 1,00 Ko"},
        {"a row without a size among sized ones",
         {{std::nullopt, true}, {2000, true}},
         " 1 sélectionné(s) 2,00 Ko"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TArchiveListing listing;
        for (const RowSpec& r : c.rows)
            AddRow(listing, "f", "/d/", r.size, r.selected);
        EXPECT_EQ(SelectionSummary(listing), c.expected);
    }
}

// Column 1 sorts by caption and column 2 by folder, both ignoring case and keeping rows with equal
// keys in their previous order. By name, "A" stays before "a" because it was added first. By
// folder, /x/, /y/, /Y/, /Z/ gives c, A, a, b.
TEST(ArchiveListing, SortByNameOrFolderIgnoresCaseAndKeepsEqualRowsInOrder) {
    TArchiveListing listing;
    AddRow(listing, "b", "/Z/");
    AddRow(listing, "A", "/y/", 1, true);
    AddRow(listing, "c", "/x/");
    AddRow(listing, "a", "/Y/");

    listing.AlphaSort(ColumnCompare(1));
    EXPECT_EQ(Captions(listing), (std::vector<std::string>{"A", "a", "b", "c"}));
    // ItemIndex follows the selected row "A" wherever the sort puts it: index 0 by name, index 1
    // by folder.
    EXPECT_EQ(listing.ItemIndex(), 0);

    listing.AlphaSort(ColumnCompare(2));
    EXPECT_EQ(Captions(listing), (std::vector<std::string>{"c", "A", "a", "b"}));
    EXPECT_EQ(listing.Selected()->Caption, "A");
    EXPECT_EQ(listing.ItemIndex(), 1);

    // A SortColumn no command produces sorts by name.
    listing.AlphaSort(ColumnCompare(7));
    EXPECT_EQ(Captions(listing), (std::vector<std::string>{"A", "a", "b", "c"}));
}

// AlphaSort reorders only the rows present at the time. Later rows are appended after them
// unsorted, so x with folder /0/ lands third although it would sort first.
TEST(ArchiveListing, RowsAppendedAfterASortStayAtTheEnd) {
    TArchiveListing listing;
    AddRow(listing, "z", "/b/");
    AddRow(listing, "y", "/a/");
    listing.AlphaSort(ColumnCompare(2));
    AddRow(listing, "x", "/0/");
    AddRow(listing, "w", "/c/");
    EXPECT_EQ(Captions(listing), (std::vector<std::string>{"y", "z", "x", "w"}));
}

// The third comparison call throws. The listing must still hold all four rows in their original
// order, and the observer must still get the closing sort notice after the opening one.
TEST(ArchiveListing, ThrowingComparisonLosesNoRow) {
    TArchiveListing listing;
    for (const char* name : {"d", "c", "b", "a"})
        AddRow(listing, name);
    Recorder rec;
    listing.AddObserver(&rec);
    int calls = 0;
    EXPECT_THROW(listing.AlphaSort([&](const TListingRow& a, const TListingRow& b) {
        if (++calls == 3)
            throw std::runtime_error("collator");
        return CompareTextIgnoreCase(a.Caption, b.Caption);
    }),
                 std::runtime_error);
    EXPECT_EQ(Captions(listing), (std::vector<std::string>{"d", "c", "b", "a"}));
    EXPECT_EQ(rec.Events, (std::vector<std::string>{"sort?", "sort"}));
}

// Starting with a and c selected, inverting leaves only b: SelCount is 1 and ItemIndex is b's
// index 1. Inverting a full selection leaves none, so Selected() becomes null and ItemIndex -1.
// The summary then shows zeros, not an empty text, because rows remain.
TEST(ArchiveListing, SelectAllNoneAndInvert) {
    TArchiveListing listing;
    AddRow(listing, "a", "/d/", 1, true);
    AddRow(listing, "b");
    AddRow(listing, "c", "/d/", 1, true);

    listing.InvertSelection();
    EXPECT_EQ(listing.SelCount(), 1);
    EXPECT_EQ(listing.ItemIndex(), 1);

    listing.SelectAll();
    EXPECT_EQ(listing.SelCount(), 3);
    listing.InvertSelection();
    EXPECT_EQ(listing.SelCount(), 0);
    EXPECT_EQ(listing.Selected(), nullptr);
    EXPECT_EQ(listing.ItemIndex(), -1);
    EXPECT_EQ(SelectionSummary(listing), " 0 sélectionné(s) 0,00 Ko");

    // SelectNone must also clear a selection set directly on a row, checked by both the recount
    // and the cached count.
    listing.Row(2).SetSelected(true);
    listing.SelectNone();
    EXPECT_EQ(RecountSelected(listing), 0);
    EXPECT_EQ(listing.SelCount(), 0);
}

// Row references stay valid while a thousand more rows are appended, so b can be compared by
// address after the growth. FullPath joins folder and caption.
TEST(ArchiveListing, DeleteClearAndRowAccess) {
    TArchiveListing listing;
    AddRow(listing, "a", "/d/", 1, true);
    TListingRow& b = AddRow(listing, "b", "/home/u/", 1, true);
    AddRow(listing, "c");
    // Rows keep their address as others are added.
    for (int i = 0; i < 1000; ++i)
        AddRow(listing, "more");
    EXPECT_EQ(TArchiveListing::FullPath(b), "/home/u/b");

    // Deleting the selected first row leaves b as the only selected row and shifts c from index 2
    // to 1.
    listing.Delete(0);
    EXPECT_EQ(listing.SelCount(), 1);
    EXPECT_EQ(listing.Selected(), &b);
    EXPECT_EQ(listing.Row(1).Caption, "c");
    // Delete rejects Count(), which is one past the end, and Row rejects a negative index, both
    // with std::out_of_range.
    EXPECT_THROW(listing.Delete(listing.Count()), std::out_of_range);
    EXPECT_THROW(listing.Row(-1), std::out_of_range);

    // Clear empties the rows and the selection together and resets ItemIndex to -1.
    listing.Clear();
    EXPECT_EQ(listing.Count(), 0);
    EXPECT_EQ(listing.SelCount(), 0);
    EXPECT_EQ(listing.ItemIndex(), -1);
}

// The selected count follows rows, not copies. Add(detached) copies a selected row into the
// listing (count 1). Assigning it over a listed row copies its selection too (count 2). Assigning
// a default row clears both selection and caption (count 1).
TEST(ArchiveListing, CopiedRowsKeepTheSelectedCountExact) {
    TArchiveListing listing;
    TListingRow detached;
    detached.Caption = "libre";
    detached.SetSelected(true);

    TListingRow& added = listing.Add(detached);
    EXPECT_EQ(listing.SelCount(), 1);
    TListingRow& other = AddRow(listing, "autre");
    other = added;
    EXPECT_EQ(listing.SelCount(), 2);
    // A copy taken out of the listing is no longer part of it.
    TListingRow copy = other;
    copy.SetSelected(false);
    EXPECT_EQ(listing.SelCount(), 2);
    other = TListingRow();
    EXPECT_EQ(listing.SelCount(), 1);
    EXPECT_EQ(listing.Row(1).Caption, "");
}

// Rows are added as c, a, b, and sorting by name makes Row(2) the c row. Selecting it twice
// notifies once, so only real changes are reported. Deleting row 0 moves c to index 1, and
// deselecting it reports 1-1. SelectNone with nothing selected reports nothing. SelectAll and
// InvertSelection each report the range 0-1. Clear sends a reset pair, not removals.
TEST(ArchiveListing, ObserversSeeEveryChangeWithTheRowsItConcerns) {
    TArchiveListing listing;
    Recorder rec;
    listing.AddObserver(&rec);
    AddRow(listing, "c");
    AddRow(listing, "a");
    AddRow(listing, "b");
    listing.AlphaSort(ColumnCompare(1));
    // The row now at index 2 was appended first: its index follows the sort.
    listing.Row(2).SetSelected(true);
    listing.Row(2).SetSelected(true);
    listing.Delete(0);
    listing.Row(1).SetSelected(false);
    listing.SelectNone();
    listing.SelectAll();
    listing.InvertSelection();
    listing.Clear();
    // Once removed, the observer hears nothing about the last append.
    listing.RemoveObserver(&rec);
    AddRow(listing, "unseen");

    EXPECT_EQ(rec.Events, (std::vector<std::string>{"ins? 0-0", "ins 0-0", "ins? 1-1", "ins 1-1",
                                                    "ins? 2-2", "ins 2-2", "sort?", "sort",
                                                    "sel 2-2", "rem? 0-0", "rem 0-0", "sel 1-1",
                                                    "sel 0-1", "sel 0-1", "reset?", "reset"}));
}

// The fixed seed makes the 3000 random steps the same on every run, so a failing step number can
// be replayed. After each step the cached SelCount must equal a fresh recount.
TEST(ArchiveListing, SelectedCountStaysExactThroughMixedOperations) {
    TArchiveListing listing;
    std::mt19937 random(12345);
    for (int step = 0; step < 3000; ++step) {
        const int n = listing.Count();
        // Adding takes two of the seven cases and the default case clears only one time in twenty,
        // so the listing gets long enough for deletes, inversions and sorts to matter.
        switch (random() % 7) {
        case 0:
        case 1:
            AddRow(listing, std::to_string(random() % 100), "/d/", 1, random() % 2 == 0);
            break;
        case 2:
            if (n > 0)
                listing.Delete(static_cast<int>(random() % n));
            break;
        case 3:
            if (n > 0)
                listing.Row(static_cast<int>(random() % n)).SetSelected(random() % 2 == 0);
            break;
        case 4:
            listing.InvertSelection();
            break;
        case 5:
            listing.AlphaSort(ColumnCompare(1));
            break;
        default:
            if (random() % 20 == 0)
                listing.Clear();
            break;
        }
        ASSERT_EQ(listing.SelCount(), RecountSelected(listing)) << "step " << step;
    }
}

// Only the sign of the result is checked, so any negative or positive value passes. The cases show
// that letters compare without case, a shorter prefix comes first, and underscore sorts before
// "a".
TEST(ArchiveListing, CompareTextIgnoreCase) {
    const struct {
        std::string a, b;
        int sign;
    } cases[] = {
        {"abc", "ABC", 0},    {"a", "b", -1}, {"B", "a", 1},
        {"ab", "abc", -1},    {"", "", 0},    {"Z", "a", 1},
        {"\xC3\xA9", "e", 1}, {"_", "a", -1}, {"\xC3\x89", "\xC3\xA9", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        const int r = CompareTextIgnoreCase(c.a, c.b);
        // (r > 0) - (r < 0) maps any result to -1, 0 or 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

// Every subitem is compared in column order: folder, size, packed size, date, type name, position.
// An empty optional shows as empty text. Numbers show as plain decimals with no separators,
// including negative and 64-bit ones. Dates show as day/month/year hours:minutes.
TEST(ArchiveListing, RowTextsAreTheNumbersInDecimalAndTheDateAsListed) {
    constexpr std::int64_t kMax32 = 2147483647; // 2 GiB - 1, the largest size a record holds
    const struct {
        const char* what;
        std::optional<std::int64_t> size, packedSize, position;
        std::optional<std::int32_t> fileDate;
        std::string sizeText, packedText, positionText, dateText;
    } cases[] = {
        {"a row not filled", {}, {}, {}, {}, "", "", "", ""},
        {"a file added from disk",
         7,
         {},
         {},
         PackedTime(2021, 3, 15, 14, 30),
         "7",
         "",
         "",
         "15/03/2021 14:30"},
        {"zeros; a packed zero is no date", 0, 0, 0, 0, "0", "0", "0", ""},
        {"the first member", 1, 1, 102, PackedTime(2020, 6, 12, 10, 30), "1", "1", "102",
         "12/06/2020 10:30"},
        {"2 GiB - 1", kMax32, kMax32, kMax32, {}, "2147483647", "2147483647", "2147483647", ""},
        {"a file past 32 bits", 3221225473, {}, {}, {}, "3221225473", "", "", ""},
        {"negative sizes of a damaged record",
         -1,
         -2147483647 - 1,
         {},
         {},
         "-1",
         "-2147483648",
         "",
         ""},
        {"the last position", {}, {}, INT64_MAX, {}, "", "", "9223372036854775807", ""},
        // The first and the last time a packed date holds; seconds are not shown.
        {"1980-01-01",
         {},
         {},
         {},
         *platform::PackDosDateTime(MakeTm(1980, 1, 1, 0, 0, 0)),
         "",
         "",
         "",
         "01/01/1980 00:00"},
        {"2107-12-31",
         {},
         {},
         {},
         *platform::PackDosDateTime(MakeTm(2107, 12, 31, 23, 59, 58)),
         "",
         "",
         "",
         "31/12/2107 23:59"},
        // A file time before 1980 has no packed form: the row has no date.
        {"before 1980",
         1,
         {},
         {},
         platform::PackDosDateTime(MakeTm(1979, 12, 31, 23, 59, 58)),
         "1",
         "",
         "",
         ""},
        // Stored values that are no date: day 0, hour 24, minute 60, February 30, month 15.
        {"day 0", {}, {}, {}, 0x00200000, "", "", "", ""},
        {"hour 24", {}, {}, {}, 0x0021C000, "", "", "", ""},
        {"minute 60", {}, {}, {}, 0x00210780, "", "", "", ""},
        {"30 February", {}, {}, {}, 0x005E0000, "", "", "", ""},
        {"all bits set", {}, {}, {}, -1, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh row per case with caption, folder and type name fixed, so only size, packed
        // size, date and position vary.
        TListingRow row;
        row.Caption = "nom.txt";
        row.Folder = "/un/dossier/";
        row.Size = c.size;
        row.PackedSize = c.packedSize;
        row.FileDate = c.fileDate;
        row.TypeName = "Document texte";
        row.Position = c.position;
        const std::vector<std::string> texts = {"/un/dossier/", c.sizeText,       c.packedText,
                                                c.dateText,     "Document texte", c.positionText};
        for (int i = 0; i < TListingRow::SubItemCount; ++i)
            EXPECT_EQ(row.SubItem(i), texts[static_cast<std::size_t>(i)]) << i;
        // DateText must give the same text as the date subitem.
        EXPECT_EQ(row.DateText(), c.dateText);
    }
    // SubItem accepts only 0 to SubItemCount - 1 and throws std::out_of_range outside that range.
    TListingRow row;
    EXPECT_THROW(row.SubItem(-1), std::out_of_range);
    EXPECT_THROW(row.SubItem(TListingRow::SubItemCount), std::out_of_range);
}

// The date and time separators come from the regional settings, not from fixed characters. With
// "." and "h", 1 February 2003 4:05 shows as 01.02.2003 04h05, day before month as in the French
// settings s starts from.
TEST(ArchiveListing, RowDatesFollowTheRegionalSeparators) {
    platform::RegionalSettings s = platform::FrenchRegional();
    s.DateSeparator = ".";
    s.TimeSeparator = "h";
    const RegionalGuard guard(s);
    TListingRow row;
    row.FileDate = PackedTime(2003, 2, 1, 4, 5);
    EXPECT_EQ(row.SubItem(TListingRow::SubDate), "01.02.2003 04h05");
}
