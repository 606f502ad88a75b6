#pragma once

#include "engine/ArchiveListing.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QPointer>
#include <QTimer>

#include <array>

class QItemSelectionModel;
class QItemSelection;

// The Qt view of the archive listing: six columns over TArchiveListing, the row's state picture
// in front of its name, and the rows' Selected flags kept in step with a view's selection.
// Rows appended one at a time (an archive load lets messages through after each) are shown in
// batches: the model announces the rows appended since its last flush a short while later, so
// the view lays out thousands of rows at once instead of one by one.
class ListingModel : public QAbstractTableModel, private TListingObserver {
    Q_OBJECT
public:
    enum Column : int { ColName, ColFolder, ColSize, ColPacked, ColDate, ColType, ColumnCount };
    // Longest wait between an append and its announcement to the view.
    static constexpr int kFlushIntervalMs = 100;

    explicit ListingModel(TArchiveListing& listing, QObject* parent = nullptr);
    ~ListingModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Pictures of the states 0 to 3.
    void SetStatePictures(const std::array<QIcon, 4>& pictures);

    // Keeps the listing's Selected flags and this selection model in step, both ways.
    void BindSelection(QItemSelectionModel* selection);

    // Announces every row appended so far; the view then shows the whole listing.
    void Flush();
    // Rows appended but not yet announced to the view.
    int PendingRows() const { return m_listing.Count() - m_shown; }

private:
    // TListingObserver
    void RowsAboutToBeInserted(int first, int last) override;
    void RowsInserted(int first, int last) override;
    void RowsAboutToBeRemoved(int first, int last) override;
    void RowsRemoved(int first, int last) override;
    void AboutToReset() override;
    void Reset() override;
    void AboutToSort() override;
    void Sorted() override;
    void SelectionChanged(int first, int last) override;

    void ViewSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    // Copies the Selected flags of rows first..last (shown ones only) into the selection model.
    void PushSelection(int first, int last);

    TArchiveListing& m_listing;
    // Rows the view knows of: always the first m_shown rows of the listing.
    int m_shown = 0;
    bool m_resetting = false;
    bool m_syncing = false;
    QTimer m_flushTimer;
    QPointer<QItemSelectionModel> m_selection;
    std::array<QIcon, 4> m_pictures;
};
