/*
 * A Qt table model over the TArchiveListing, registered as one of its observers. Rows the listing
 * gains are not announced at once: m_shown counts the rows the view knows about, and a single-shot
 * timer flushes the pending rows as one insertion. Removals first flush, and resets or sorts take
 * the whole count, so m_shown stays in step with the listing. Selection lives in the listing's
 * rows and is mirrored both ways with a QItemSelectionModel, with m_syncing stopping each side's
 * echo.
 */
#include "archiver/window/ListingModel.h"

#include "platform/ui/Text.h"

#include <QItemSelectionModel>

#include <algorithm>

namespace {

// Captions in column order, read by section in headerData.
const char* const kCaptions[ListingModel::ColumnCount] = {"Nom",       "Dossier", "Taille",
                                                          "Compressé", "Modifié", "Type"};

// The view draws a selected row's picture in the icon's Selected mode, which Qt tints with the
// selection colour: the states would fade exactly where the user looks. The Selected mode gets
// the Normal pictures instead.
QIcon SameWhenSelected(const QIcon& icon) {
    if (icon.isNull())
        return icon;
    // An icon that reports no sizes, such as a scalable one, is asked for 16 and 32 pixels. If
    // nothing renders, the original icon is kept.
    QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty())
        sizes = {QSize(16, 16), QSize(32, 32)};
    QIcon same;
    for (const QSize& size : sizes) {
        const QPixmap picture = icon.pixmap(size, QIcon::Normal, QIcon::Off);
        if (picture.isNull())
            continue;
        same.addPixmap(picture, QIcon::Normal, QIcon::Off);
        same.addPixmap(picture, QIcon::Selected, QIcon::Off);
    }
    return same.isNull() ? icon : same;
}

} // namespace

ListingModel::ListingModel(TArchiveListing& listing, QObject* parent)
    : QAbstractTableModel(parent), m_listing(listing), m_shown(listing.Count()) {
    m_flushTimer.setSingleShot(true);
    // A load lets messages through after every row: announcing rows at each turn would repaint
    // the view per row. A few batches a second keep it live at a fraction of the cost.
    m_flushTimer.setInterval(kFlushIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &ListingModel::Flush);
    m_listing.AddObserver(this);
}

ListingModel::~ListingModel() {
    m_listing.RemoveObserver(this);
}

int ListingModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_shown;
}

int ListingModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ListingModel::data(const QModelIndex& index, int role) const {
    // Rows beyond m_shown exist in the listing but have not been announced, so they answer nothing
    // yet.
    if (!index.isValid() || index.row() >= m_shown)
        return {};
    const TListingRow& row = m_listing.Row(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == ColName)
            return platform::ui::FromBytes(row.Caption);
        // The other columns read sub-item column - 1: for example, column 2 reads SubItem(1).
        return platform::ui::FromBytes(row.SubItem(column - 1));
    case Qt::DecorationRole:
        // Only ImageIndex values 0 to 3 have one of the four state pictures.
        if (column == ColName && row.ImageIndex >= 0 && row.ImageIndex < 4)
            return m_pictures[static_cast<std::size_t>(row.ImageIndex)];
        return {};
    case Qt::TextAlignmentRole:
        if (column == ColSize || column == ColPacked)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant ListingModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(kCaptions[section]);
    if (role == Qt::TextAlignmentRole) {
        // Over the sizes, the captions stand on the same side as the values.
        const bool numeric = section == ColSize || section == ColPacked;
        return QVariant::fromValue((numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    return {};
}

Qt::ItemFlags ListingModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ListingModel::SetStatePictures(const std::array<QIcon, 4>& pictures) {
    for (std::size_t i = 0; i < pictures.size(); ++i)
        m_pictures[i] = SameWhenSelected(pictures[i]);
    // dataChanged is only sent when there are rows, because an empty model has no valid range.
    if (m_shown > 0)
        emit dataChanged(index(0, ColName), index(m_shown - 1, ColName), {Qt::DecorationRole});
}

void ListingModel::BindSelection(QItemSelectionModel* selection) {
    // The old selection model's connections to this model are dropped. The listing's selection is
    // then pushed over all shown rows; with none shown, PushSelection(0, -1) does nothing.
    if (m_selection)
        disconnect(m_selection, nullptr, this, nullptr);
    m_selection = selection;
    if (!selection)
        return;
    connect(selection, &QItemSelectionModel::selectionChanged, this,
            &ListingModel::ViewSelectionChanged);
    PushSelection(0, m_shown - 1);
}

// Announces the rows from m_shown to the end in one batch: with m_shown 10 and 25 rows, that is
// rows 10 to 24. A view does not select newly inserted rows, so the listing's selection is pushed
// for them when any row is selected.
void ListingModel::Flush() {
    m_flushTimer.stop();
    if (m_resetting || m_shown >= m_listing.Count())
        return;
    const int first = m_shown;
    const int last = m_listing.Count() - 1;
    beginInsertRows(QModelIndex(), first, last);
    m_shown = last + 1;
    endInsertRows();
    if (m_listing.SelCount() > 0)
        PushSelection(first, last);
}

void ListingModel::RowsAboutToBeInserted(int, int) {}

void ListingModel::RowsInserted(int, int) {
    // The timer is only started when idle, so the first insertion sets the deadline and later ones
    // join that batch instead of postponing it.
    if (!m_resetting && !m_flushTimer.isActive())
        m_flushTimer.start();
}

void ListingModel::RowsAboutToBeRemoved(int first, int last) {
    if (m_resetting)
        return;
    // The view must know every row before one of them goes.
    Flush();
    beginRemoveRows(QModelIndex(), first, last);
}

void ListingModel::RowsRemoved(int first, int last) {
    if (m_resetting)
        return;
    m_shown -= last - first + 1;
    endRemoveRows();
}

// While m_resetting is set, insert, remove and selection notices are ignored. Reset then takes the
// listing's whole count at once.
void ListingModel::AboutToReset() {
    m_flushTimer.stop();
    beginResetModel();
    m_resetting = true;
}

void ListingModel::Reset() {
    m_resetting = false;
    m_shown = m_listing.Count();
    endResetModel();
    PushSelection(0, m_shown - 1);
}

void ListingModel::AboutToSort() {
    // A sort moves rows around, so it is handled as a full reset.
    AboutToReset();
}

void ListingModel::Sorted() {
    Reset();
}

void ListingModel::SelectionChanged(int first, int last) {
    if (m_syncing || m_resetting)
        return;
    // The range is cut at the last shown row; rows not yet announced get their state when Flush
    // pushes it.
    PushSelection(first, std::min(last, m_shown - 1));
}

void ListingModel::ViewSelectionChanged(const QItemSelection& selected,
                                        const QItemSelection& deselected) {
    if (m_syncing || m_resetting)
        return;
    // m_syncing makes any SelectionChanged the listing reports during this update return at once,
    // so it is not pushed back to the view. Deselected ranges are applied first, so a row found in
    // both ends up selected.
    m_syncing = true;
    auto apply = [this](const QItemSelection& ranges, bool flag) {
        for (const QItemSelectionRange& r : ranges)
            for (int i = r.top(); i <= r.bottom() && i < m_shown; ++i)
                m_listing.Row(i).SetSelected(flag);
    };
    apply(deselected, false);
    apply(selected, true);
    m_syncing = false;
}

// Walks the rows in runs of equal state, for example on, on, off, off, on for rows 0 to 4. That
// gives rows 0–1 and 4 to select and rows 2–3 to deselect. The loop goes to last + 1 so the final
// run closes.
void ListingModel::PushSelection(int first, int last) {
    if (!m_selection || first > last || last < 0)
        return;
    QItemSelection on;
    QItemSelection off;
    const int lastColumn = ColumnCount - 1;
    int runStart = first;
    for (int i = first; i <= last + 1; ++i) {
        const bool endOfRun =
            i > last || m_listing.Row(i).Selected() != m_listing.Row(runStart).Selected();
        if (!endOfRun)
            continue;
        QItemSelectionRange range(index(runStart, 0), index(i - 1, lastColumn));
        (m_listing.Row(runStart).Selected() ? on : off).append(range);
        runStart = i;
    }
    // m_syncing makes ViewSelectionChanged ignore the signals these calls raise, so the listing is
    // not written back to.
    m_syncing = true;
    if (!off.isEmpty())
        m_selection->select(off, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    if (!on.isEmpty())
        m_selection->select(on, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_syncing = false;
}
