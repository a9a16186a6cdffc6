#pragma once
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

class ThumbnailCache;

// Paints one row of DeletedEntriesModel: the first photograph (a plant symbol when there is none or
// while it loads), the Latin name over the common name and kind, and the deletion time at the right
// (below the names on a narrow row). The selected row carries a filled background and a ring.
class DeletedEntryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int ThumbnailSize = 56;
    static constexpr int RowHeight = 76;
    static constexpr int NarrowWidth = 520;

    DeletedEntryDelegate(ThumbnailCache* thumbnails, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    ThumbnailCache* thumbnails_;
    mutable QHash<QString, QPixmap> icons_;
};
