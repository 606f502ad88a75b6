#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TArchiveListing;

// Follows a listing's changes, so that a view can mirror it without asking row by row.
// Each "about to" call comes before the change, its partner after it; ranges are row indexes,
// both ends included.
class TListingObserver {
public:
    virtual ~TListingObserver() = default;
    virtual void RowsAboutToBeInserted(int /*first*/, int /*last*/) {}
    virtual void RowsInserted(int /*first*/, int /*last*/) {}
    virtual void RowsAboutToBeRemoved(int /*first*/, int /*last*/) {}
    virtual void RowsRemoved(int /*first*/, int /*last*/) {}
    virtual void AboutToReset() {}
    virtual void Reset() {}
    virtual void AboutToSort() {}
    virtual void Sorted() {}
    virtual void SelectionChanged(int /*first*/, int /*last*/) {}
};

// One row of the listing: a member of the archive or a file added from disk. Numbers are kept
// as numbers; SubItem gives the six texts that the listing shows, sorts, searches and exports.
struct TListingRow {
    TListingRow() = default;
    // A copy carries the content and the selection flag, never the membership of a listing.
    TListingRow(const TListingRow& other);
    TListingRow(TListingRow&& other) noexcept;
    TListingRow& operator=(const TListingRow& other);
    TListingRow& operator=(TListingRow&& other) noexcept;

    // Indexes of SubItem.
    static constexpr int SubFolder = 0;     // Folder
    static constexpr int SubSize = 1;       // Size, decimal
    static constexpr int SubPackedSize = 2; // PackedSize, decimal; empty when not archived yet
    static constexpr int SubDate = 3;       // FileDate, "dd/mm/yyyy hh:nn"
    static constexpr int SubTypeName = 4;   // TypeName
    static constexpr int SubPosition = 5;   // Position, decimal; empty when not archived yet
    static constexpr int SubItemCount = 6;

    // States, shown as the row's picture.
    static constexpr int Archived = 0;
    static constexpr int Modified = 1; // newer on disk than in the archive
    static constexpr int Missing = 2;  // no file on disk
    static constexpr int New = 3;      // added from disk

    std::string Caption;
    std::string Folder; // ending in "/"
    // Bytes; a file added from disk may pass 32 bits.
    std::optional<std::int64_t> Size;
    // Bytes of the member's data; none when not archived yet.
    std::optional<std::int64_t> PackedSize;
    // The last-write time, local, packed as the archive stores it; none when it has no packed
    // form. A stored value that is no valid date shows as an empty text.
    std::optional<std::int32_t> FileDate;
    std::string TypeName;
    // Byte position of the member's record in the archive; none when not archived yet.
    std::optional<std::int64_t> Position;
    int ImageIndex = Archived;

    // The text at index 0..5 (SubFolder..SubPosition); std::out_of_range for another index.
    std::string SubItem(int index) const;
    // "dd/mm/yyyy hh:nn" with the regional separators; empty without a valid date.
    std::string DateText() const;

    bool Selected() const { return m_selected; }
    // Keeps the listing's selected count and tells its observers.
    void SetSelected(bool selected);

private:
    friend class TArchiveListing;
    TArchiveListing* m_owner = nullptr;
    int m_index = -1;
    bool m_selected = false;
};

// The rows of the open archive and of the files added since, in their shown order. Rows live
// at stable addresses: a reference stays valid until its own row is deleted or the listing is
// cleared.
class TArchiveListing {
public:
    // Negative, zero or positive, as a text comparison.
    using Compare = std::function<int(const TListingRow&, const TListingRow&)>;

    TArchiveListing() = default;
    TArchiveListing(const TArchiveListing&) = delete;
    TArchiveListing& operator=(const TArchiveListing&) = delete;

    void Clear();
    // Appends an empty row for the caller to fill.
    TListingRow& Add();
    // Appends a filled row, so that observers see it complete.
    TListingRow& Add(TListingRow row);
    // Removes a row; those behind it move up. std::out_of_range for a bad index.
    void Delete(int index);

    int Count() const { return static_cast<int>(m_rows.size()); }
    int SelCount() const { return m_selCount; }
    // std::out_of_range for a bad index.
    TListingRow& Row(int index);
    const TListingRow& Row(int index) const;

    // The first selected row in row order, or nullptr.
    TListingRow* Selected();
    const TListingRow* Selected() const;
    // Index of the first selected row, or -1.
    int ItemIndex() const;

    // Folder followed directly by Caption.
    static std::string FullPath(const TListingRow& row);

    // Puts the present rows in ascending order once, keeping equal rows in their order. Rows
    // appended later go to the end. A comparison that throws leaves the order as it was.
    void AlphaSort(const Compare& compare);

    void SelectAll();
    void SelectNone();
    void InvertSelection();

    void AddObserver(TListingObserver* observer);
    void RemoveObserver(TListingObserver* observer);

private:
    friend struct TListingRow;
    void RowSelectionChanged(const TListingRow& row);
    void SetAllSelected(bool selected);
    void Renumber(std::size_t from);
    template <typename Call> void Notify(Call call);

    std::vector<std::unique_ptr<TListingRow>> m_rows;
    int m_selCount = 0;
    std::vector<TListingObserver*> m_observers;
};

// Byte comparison that folds ASCII letters only; the window compares with the user's collator.
int CompareTextIgnoreCase(std::string_view a, std::string_view b);

// The listing's sort by SortColumn: 2 compares folders, any other value names (as 1 does).
TArchiveListing::Compare ColumnCompare(
    int sortColumn,
    std::function<int(std::string_view, std::string_view)> compareText = CompareTextIgnoreCase);

// Panel 1 of the status line: "" for an empty listing, else the selected rows that have a size,
// their count and their total in Ko.
std::string SelectionSummary(const TArchiveListing& listing);
