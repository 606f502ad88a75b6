/*
 * Keeps the rows shown for an archive as owned pointers and tells registered observers around each
 * change. Each row knows its listing and its index, so a single row's SetSelected updates the
 * listing's selected count and raises SelectionChanged for that row alone. Bulk selection sets the
 * flags directly and reports the whole range once. Add, Delete and Clear wrap each change in an
 * "about to" call and its partner, and AlphaSort reorders only the pointers, so row addresses stay
 * stable. The free functions build sort comparisons and the status-line text from the rows.
 */
#include "engine/ArchiveListing.h"

#include "platform/DosDate.h"
#include "platform/Format.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <stdexcept>

// m_owner and m_index are not copied and keep their defaults (null, -1), so the copy belongs to no
// listing; only the content and the selection flag come along.
TListingRow::TListingRow(const TListingRow& other)
    : Caption(other.Caption), Folder(other.Folder), Size(other.Size), PackedSize(other.PackedSize),
      FileDate(other.FileDate), TypeName(other.TypeName), Position(other.Position),
      ImageIndex(other.ImageIndex), m_selected(other.m_selected) {}

TListingRow::TListingRow(TListingRow&& other) noexcept
    : Caption(std::move(other.Caption)), Folder(std::move(other.Folder)), Size(other.Size),
      PackedSize(other.PackedSize), FileDate(other.FileDate), TypeName(std::move(other.TypeName)),
      Position(other.Position), ImageIndex(other.ImageIndex), m_selected(other.m_selected) {}

TListingRow& TListingRow::operator=(const TListingRow& other) {
    if (this != &other) {
        Caption = other.Caption;
        Folder = other.Folder;
        Size = other.Size;
        PackedSize = other.PackedSize;
        FileDate = other.FileDate;
        TypeName = other.TypeName;
        Position = other.Position;
        ImageIndex = other.ImageIndex;
        // The flag goes through SetSelected, so a target row inside a listing keeps that listing's
        // count and observers right; the target keeps its own owner and index.
        SetSelected(other.m_selected);
    }
    return *this;
}

TListingRow& TListingRow::operator=(TListingRow&& other) noexcept {
    if (this != &other) {
        Caption = std::move(other.Caption);
        Folder = std::move(other.Folder);
        Size = other.Size;
        PackedSize = other.PackedSize;
        FileDate = other.FileDate;
        TypeName = std::move(other.TypeName);
        Position = other.Position;
        ImageIndex = other.ImageIndex;
        SetSelected(other.m_selected);
    }
    return *this;
}

namespace {

// An absent value gives empty text, so a row not archived yet shows blank PackedSize and Position
// columns.
std::string DecimalText(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

} // namespace

std::string TListingRow::SubItem(int index) const {
    switch (index) {
    case SubFolder:
        return Folder;
    case SubSize:
        return DecimalText(Size);
    case SubPackedSize:
        return DecimalText(PackedSize);
    case SubDate:
        return DateText();
    case SubTypeName:
        return TypeName;
    case SubPosition:
        return DecimalText(Position);
    default:
        throw std::out_of_range("TListingRow::SubItem: index out of range");
    }
}

std::string TListingRow::DateText() const {
    if (!FileDate)
        return {};
    // A packed value that is no valid date unpacks to nothing and shows as "", the same as a row
    // without FileDate.
    const std::optional<std::tm> when = platform::UnpackDosDateTime(*FileDate);
    return when ? platform::FormatDateTime("dd/mm/yyyy hh:nn", *when) : std::string();
}

void TListingRow::SetSelected(bool selected) {
    // Returning when nothing changes keeps the +1/-1 in RowSelectionChanged exact; a second
    // SetSelected(true) would otherwise count the row twice.
    if (m_selected == selected)
        return;
    m_selected = selected;
    if (m_owner)
        m_owner->RowSelectionChanged(*this);
}

template <typename Call> void TArchiveListing::Notify(Call call) {
    // Observers are called in the order they were added.
    for (TListingObserver* observer : m_observers)
        call(*observer);
}

void TArchiveListing::Clear() {
    // Observers hear AboutToReset while the rows still exist and Reset once the rows and the
    // selected count are gone.
    Notify([](TListingObserver& o) { o.AboutToReset(); });
    m_rows.clear();
    m_selCount = 0;
    Notify([](TListingObserver& o) { o.Reset(); });
}

TListingRow& TArchiveListing::Add() {
    return Add(TListingRow());
}

TListingRow& TArchiveListing::Add(TListingRow row) {
    const int index = Count();
    // A row moved in keeps its selection flag, so the count grows only when it arrives already
    // selected. Appending to 3 rows gives index 3 and notifications (3, 3).
    auto owned = std::make_unique<TListingRow>(std::move(row));
    owned->m_owner = this;
    owned->m_index = index;
    Notify([index](TListingObserver& o) { o.RowsAboutToBeInserted(index, index); });
    m_rows.push_back(std::move(owned));
    if (m_rows.back()->m_selected)
        ++m_selCount;
    Notify([index](TListingObserver& o) { o.RowsInserted(index, index); });
    return *m_rows.back();
}

void TArchiveListing::Delete(int index) {
    if (index < 0 || index >= Count())
        throw std::out_of_range("TArchiveListing::Delete: index out of range");
    Notify([index](TListingObserver& o) { o.RowsAboutToBeRemoved(index, index); });
    // The count is adjusted before erase destroys the row. Renumber then shifts the rows behind
    // it: deleting row 1 of 4 turns old rows 2 and 3 into 1 and 2.
    if (m_rows[index]->m_selected)
        --m_selCount;
    m_rows.erase(m_rows.begin() + index);
    Renumber(static_cast<std::size_t>(index));
    Notify([index](TListingObserver& o) { o.RowsRemoved(index, index); });
}

TListingRow& TArchiveListing::Row(int index) {
    if (index < 0 || index >= Count())
        throw std::out_of_range("TArchiveListing::Row: index out of range");
    return *m_rows[index];
}

const TListingRow& TArchiveListing::Row(int index) const {
    // Reuses the non-const overload and its bounds check.
    return const_cast<TArchiveListing*>(this)->Row(index);
}

TListingRow* TArchiveListing::Selected() {
    const int index = ItemIndex();
    return index < 0 ? nullptr : m_rows[index].get();
}

const TListingRow* TArchiveListing::Selected() const {
    return const_cast<TArchiveListing*>(this)->Selected();
}

int TArchiveListing::ItemIndex() const {
    // With no selected row, the linear scan is skipped.
    if (m_selCount == 0)
        return -1;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i]->m_selected)
            return static_cast<int>(i);
    return -1;
}

std::string TArchiveListing::FullPath(const TListingRow& row) {
    return row.Folder + row.Caption;
}

void TArchiveListing::AlphaSort(const Compare& compare) {
    // Sort a copy of the order, so that a throwing comparison loses no row.
    std::vector<TListingRow*> order;
    order.reserve(m_rows.size());
    for (auto& row : m_rows)
        order.push_back(row.get());

    // The guard sends Sorted when the function ends, even if stable_sort throws, so every
    // AboutToSort has its partner.
    struct SortedGuard {
        TArchiveListing& listing;
        ~SortedGuard() {
            listing.Notify([](TListingObserver& o) { o.Sorted(); });
        }
    };
    Notify([](TListingObserver& o) { o.AboutToSort(); });
    SortedGuard guard{*this};
    std::stable_sort(
        order.begin(), order.end(),
        [&compare](const TListingRow* a, const TListingRow* b) { return compare(*a, *b) < 0; });
    // Each slot gives up its pointer without freeing it and then takes one from the sorted order.
    // Because order holds the same pointers, each row ends with exactly one owner.
    for (auto& row : m_rows)
        row.release();
    for (std::size_t i = 0; i < order.size(); ++i)
        m_rows[i].reset(order[i]);
    // Every row may have moved, so all indexes are rewritten.
    Renumber(0);
}

void TArchiveListing::SelectAll() {
    SetAllSelected(true);
}

void TArchiveListing::SelectNone() {
    SetAllSelected(false);
}

void TArchiveListing::InvertSelection() {
    if (m_rows.empty())
        return;
    // Flags are flipped directly rather than through SetSelected, so observers get one ranged
    // notification instead of one per row.
    for (auto& row : m_rows)
        row->m_selected = !row->m_selected;
    // Every row flips, so 2 selected of 5 becomes 3.
    m_selCount = Count() - m_selCount;
    const int last = Count() - 1;
    Notify([last](TListingObserver& o) { o.SelectionChanged(0, last); });
}

void TArchiveListing::SetAllSelected(bool selected) {
    const int target = selected ? Count() : 0;
    // Nothing happens when all rows already match; SelectNone with none selected sends no
    // notification.
    if (m_selCount == target)
        return;
    for (auto& row : m_rows)
        row->m_selected = selected;
    m_selCount = target;
    const int last = Count() - 1;
    Notify([last](TListingObserver& o) { o.SelectionChanged(0, last); });
}

void TArchiveListing::AddObserver(TListingObserver* observer) {
    // Null and duplicate observers are ignored, so each observer hears each change once.
    if (observer &&
        std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void TArchiveListing::RemoveObserver(TListingObserver* observer) {
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                      m_observers.end());
}

void TArchiveListing::RowSelectionChanged(const TListingRow& row) {
    // Runs after SetSelected has stored the new flag, so a row now selected adds one and a row now
    // cleared removes one.
    m_selCount += row.m_selected ? 1 : -1;
    const int index = row.m_index;
    Notify([index](TListingObserver& o) { o.SelectionChanged(index, index); });
}

void TArchiveListing::Renumber(std::size_t from) {
    for (std::size_t i = from; i < m_rows.size(); ++i)
        m_rows[i]->m_index = static_cast<int>(i);
}

int CompareTextIgnoreCase(std::string_view a, std::string_view b) {
    auto fold = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Only A to Z are folded; bytes above 127 compare as unsigned values, unchanged.
        return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
    };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int d = fold(a[i]) - fold(b[i]);
        if (d != 0)
            return d < 0 ? -1 : 1;
    }
    // When one text is a prefix of the other, the shorter sorts first: "ab" against "abc" gives
    // -1.
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

TArchiveListing::Compare
ColumnCompare(int sortColumn, std::function<int(std::string_view, std::string_view)> compareText) {
    // Column 2 sorts by folder; any other column value sorts by caption.
    if (sortColumn == 2)
        return [compareText](const TListingRow& a, const TListingRow& b) {
            return compareText(a.Folder, b.Folder);
        };
    return [compareText](const TListingRow& a, const TListingRow& b) {
        return compareText(a.Caption, b.Caption);
    };
}

std::string SelectionSummary(const TArchiveListing& listing) {
    if (listing.Count() == 0)
        return {};
    int count = 0;
    std::int64_t total = 0;
    // When nothing is selected, the scan is skipped and the text reads 0 and 0.
    if (listing.SelCount() > 0) {
        for (int i = 0; i < listing.Count(); ++i) {
            const TListingRow& row = listing.Row(i);
            if (!row.Selected())
                continue;
            // Selected rows without a Size are left out of both the count and the total.
            if (row.Size) {
                total += *row.Size;
                ++count;
            }
        }
    }
    // The total in bytes is divided by 1000 and shown with two decimals. Selected sizes of 1500
    // and 2500 give count 2 and 4 Ko.
    return " " + std::to_string(count) + " sélectionné(s) " +
           platform::FormatFloatN(static_cast<double>(total) / 1000.0, 2) + " Ko";
}
