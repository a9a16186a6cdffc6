#pragma once
#include "ui/icons.h"

#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

class ThumbnailCache;

// Paints the rows of LibraryListModel: headings, collapsible headers inside group cards, and entry
// cards with their 60 × 60 thumbnail (cover-cropped; a plant icon while loading or when there is none).
class LibraryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int ThumbnailSize = 60;

    LibraryRowDelegate(ThumbnailCache* thumbnails, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the Latin-name and common-name columns of a wide entry row start, for a row `width` wide;
    // the column header of the list uses the same positions.
    struct Columns {
        int latin;
        int common;
        int chevron;
    };
    static Columns wideColumns(int width);

private:
    void paintHeading(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintEntry(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintThumbnail(QPainter* painter, const QRect& rect, const QString& path) const;

    QPixmap icon(IconName name, int size, const QColor& color, qreal dpr) const;

    ThumbnailCache* thumbnails_;
    mutable QHash<QString, QPixmap> icons_;
};
