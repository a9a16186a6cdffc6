/*
 * Paints the rows of the library list from model roles alone and reports their heights. sizeHint()
 * and the paint functions share one geometry: the last row of a compact card is made CardGap
 * taller, and painting leaves that same strip empty, so a height changed in one place must be
 * changed in the other. For each row paint() lays down the card background first and then the
 * heading or entry over it. Colours are read from currentScheme() on every paint, so a theme
 * change needs only a repaint. The icon cache is the only state kept between rows.
 */
#include "library/library_row_delegate.h"

#include "library/library_list_model.h"
#include "library/thumbnail_cache.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {

using Kind = LibraryListModel::RowKind;

// Space below the last row of a narrow group card, before the next card.
constexpr int CardGap = 12;
constexpr int CardRadius = 12;
constexpr int WideGroupHeight = 52;
constexpr int WideSubgroupHeight = 34;
// Includes the 4 px left free above and below the entry card: 84 - 8 = 76, which is the 60 px
// thumbnail plus EntryPadding on both sides.
constexpr int WideEntryHeight = 84;
constexpr int GroupHeaderHeight = 64;
constexpr int SubgroupHeaderHeight = 56;
constexpr int CompactEntryHeight = 80;
constexpr int EntryPadding = 8;

// Sizes are set in pixels because the row heights are fixed in pixels too; a point size could
// outgrow them. The family comes from the view's font.
QFont sized(const QFont& base, int pixels, int weight = QFont::Normal, bool italic = false)
{
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(QFont::Weight(weight));
    f.setItalic(italic);
    return f;
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

// Cuts text that is too wide and ends it with an ellipsis, measured with the same font it is drawn
// in. The painter keeps the new font and pen; paint() restores them after the row.
void drawText(QPainter* painter, const QRect& rect, const QFont& font, const QColor& color, const QString& text,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    painter->setFont(font);
    painter->setPen(color);
    const QString elided = QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width());
    painter->drawText(rect, int(align) | Qt::TextSingleLine, elided);
}

void fillCard(QPainter* painter, const QRectF& rect, const QColor& fill, const QColor& border, bool hovered)
{
    QPainterPath path;
    // The half-pixel inset centres the 1 px border on whole pixels, which keeps it sharp under
    // antialiasing and inside `rect`.
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), CardRadius, CardRadius);
    painter->fillPath(path, fill);
    if (hovered)
        painter->fillPath(path, withAlpha(currentScheme().onSurface, 0.06));
    // The border comes after the hover tint so the tint does not dull it. drawPath() also fills
    // with the current brush, so callers must not leave one set.
    painter->setPen(QPen(border, 1));
    painter->drawPath(path);
}

// The part of a narrow group card behind one row: rounded only at the card's top and bottom rows.
void paintGroupCard(QPainter* painter, const QRect& row, bool top, bool last)
{
    const ColorScheme& s = currentScheme();
    QRect card = row;
    // At an end that is not the card's own, the shape is pushed 24 px past the row, so its rounded
    // corners and border fall outside the clip and only the straight sides show. A middle row
    // covering y 100 to 179 draws a card from 76 to 203. The last row instead stops CardGap short
    // of its bottom.
    card.setTop(top ? row.top() : row.top() - 2 * CardRadius);
    card.setBottom(last ? row.bottom() - CardGap : row.bottom() + 2 * CardRadius);
    painter->save();
    // Without the clip, the overshoot would paint over the neighbouring rows.
    painter->setClipRect(row);
    fillCard(painter, card, s.surfaceContainerLow, s.outlineVariant, false);
    painter->restore();
}

} // namespace

LibraryRowDelegate::LibraryRowDelegate(ThumbnailCache* thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), thumbnails_(thumbnails)
{
}

// Gives the Latin name 55 percent of the space between thumbnail and chevron, but at least 120 px.
// For a width of 800: latin = 16 + 60 + 16 = 92, chevron = 760, common = 92 + 668 * 11 / 20 = 459.
// In a very narrow row the minimum can push `common` past `chevron`: a width of 240 gives 212 and
// 200.
LibraryRowDelegate::Columns LibraryRowDelegate::wideColumns(int width)
{
    const int latin = EntryPadding * 2 + ThumbnailSize + 16;
    const int chevron = width - 40;
    const int common = latin + qMax(120, (chevron - latin) * 11 / 20);
    return {latin, common, chevron};
}

// A row that ends a card carries the gap to the next one in its own height: a compact entry grows
// from 80 to 92, and a group header that is itself the last row grows from 64 to 76.
QSize LibraryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto kind = Kind(index.data(LibraryListModel::KindRole).toInt());
    const bool compact = index.data(LibraryListModel::CompactRole).toBool();
    int height = 0;
    if (!compact)
        height = kind == Kind::GroupHeading      ? WideGroupHeight
                 : kind == Kind::SubgroupHeading ? WideSubgroupHeight
                                                 : WideEntryHeight;
    else
        height = (kind == Kind::GroupHeading      ? GroupHeaderHeight
                  : kind == Kind::SubgroupHeading ? SubgroupHeaderHeight
                                                  : CompactEntryHeight) +
                 (index.data(LibraryListModel::LastInCardRole).toBool() ? CardGap : 0);
    // The view may have no width yet when it asks; 200 stands in then. The height does not depend
    // on the width.
    return QSize(option.rect.width() > 0 ? option.rect.width() : 200, height);
}

// Does not call the base class, so no default selection or focus marks appear; hover and focus are
// drawn by the two functions below. The outer save and restore keep fonts, pens and hints from
// leaking into the next row.
void LibraryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const auto kind = Kind(index.data(LibraryListModel::KindRole).toInt());
    if (index.data(LibraryListModel::CompactRole).toBool())
        paintGroupCard(painter, option.rect, kind == Kind::GroupHeading,
                       index.data(LibraryListModel::LastInCardRole).toBool());
    if (kind == Kind::Entry)
        paintEntry(painter, option, index);
    else
        paintHeading(painter, option, index);
    painter->restore();
}

void LibraryRowDelegate::paintHeading(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    const ColorScheme& s = currentScheme();
    const auto kind = Kind(index.data(LibraryListModel::KindRole).toInt());
    const QString title = index.data(Qt::DisplayRole).toString();
    const QRect r = option.rect;
    if (!index.data(LibraryListModel::CompactRole).toBool()) {
        // The text box sits low in the row, with 16 px above and 4 below for a group, 6 and 2 for
        // a subgroup, so a heading stands closer to the rows it introduces than to those before
        // it.
        if (kind == Kind::GroupHeading)
            drawText(painter, QRect(r.left() + 4, r.top() + 16, r.width() - 8, r.height() - 20),
                     sized(option.font, 19, QFont::DemiBold), s.onSurface, title);
        else
            drawText(painter, QRect(r.left() + 4, r.top() + 6, r.width() - 8, r.height() - 8),
                     sized(option.font, 14, QFont::DemiBold), s.primary, title);
        return;
    }
    const bool last = index.data(LibraryListModel::LastInCardRole).toBool();
    // Leaves out the gap below the card, so text and icon are centred on the visible part and not
    // on the taller row.
    const QRect area = r.adjusted(0, 0, 0, last ? -CardGap : 0);
    const bool hovered = option.state & QStyle::State_MouseOver;
    const int indent = kind == Kind::GroupHeading ? 16 : 28;
    if (hovered || (option.state & QStyle::State_HasFocus)) {
        // Hover and focus share one shape. When both apply, the lighter hover fill is used and the
        // ring still marks the focus.
        QPainterPath path;
        path.addRoundedRect(QRectF(area.adjusted(6, 4, -6, -4)), 8, 8);
        painter->fillPath(path, withAlpha(s.onSurface, hovered ? 0.06 : 0.10));
        // The keyboard's place shows as a ring, not only as a faint fill.
        if (option.state & QStyle::State_HasFocus) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(s.primary, 2));
            // A brush here would flood the shape and hide the tint just painted.
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(path);
            painter->restore();
        }
    }
    // The 56 px kept free on the right are the 24 px icon, its 16 px margin and 16 px between text
    // and icon.
    const QRect text(area.left() + indent, area.top() + 8, area.width() - indent - 56, area.height() - 16);
    const int titleSize = kind == Kind::GroupHeading ? 17 : 15;
    // Title and subtitle meet near the middle: the title is aligned to the bottom of the upper
    // box, the subtitle to the top of the lower one. In a 64 px header the text area is 48 high,
    // the title box ends at 26 and the subtitle starts at 28.
    drawText(painter, QRect(text.left(), text.top(), text.width(), text.height() / 2 + 2),
             sized(option.font, titleSize, QFont::DemiBold), s.onSurface, title, Qt::AlignLeft | Qt::AlignBottom);
    drawText(painter, QRect(text.left(), text.top() + text.height() / 2 + 4, text.width(), text.height() / 2 - 4),
             sized(option.font, 12), s.onSurfaceVariant, index.data(LibraryListModel::SubtitleRole).toString(),
             Qt::AlignLeft | Qt::AlignTop);
    const bool expanded = index.data(LibraryListModel::ExpandedRole).toBool();
    const int iconSize = 24;
    painter->drawPixmap(QRect(area.right() - 16 - iconSize, area.center().y() - iconSize / 2, iconSize, iconSize),
                        icon(expanded ? IconName::ExpandLess : IconName::ExpandMore, iconSize, s.onSurfaceVariant,
                             painter->device()->devicePixelRatioF()));
}

void LibraryRowDelegate::paintEntry(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    const ColorScheme& s = currentScheme();
    const bool compact = index.data(LibraryListModel::CompactRole).toBool();
    const bool hovered = option.state & QStyle::State_MouseOver;
    // Focus alone is not enough for an entry: the ring needs the row to be selected as well,
    // unlike on a header.
    const bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Selected);
    QRect card;
    if (compact) {
        const int depth = index.data(LibraryListModel::DepthRole).toInt();
        const int inset = depth >= 2 ? 24 : 12;
        const bool last = index.data(LibraryListModel::LastInCardRole).toBool();
        // In the last row the bottom inset is the gap plus 8 px, so the entry card ends 8 px above
        // the edge of the group card around it.
        card = option.rect.adjusted(inset, 4, -12, last ? -CardGap - 8 : -4);
        fillCard(painter, card, s.surfaceContainer, s.outlineVariant, hovered);
    } else {
        card = option.rect.adjusted(0, 4, 0, -4);
        fillCard(painter, card, s.surfaceContainerLow, s.outlineVariant, hovered);
    }
    if (focused) {
        QPainterPath ring;
        // Inset by half the 2 px stroke, so the ring stays inside the card and covers its border.
        ring.addRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), CardRadius, CardRadius);
        painter->setPen(QPen(s.primary, 2));
        painter->drawPath(ring);
    }

    // The + 1 makes up for QRect::center() rounding down on even heights. In a 76 px card the
    // centre is 37, and 37 - 30 + 1 = 8 leaves 8 px above and below.
    const QRect thumb(card.left() + EntryPadding, card.center().y() - ThumbnailSize / 2 + 1, ThumbnailSize,
                      ThumbnailSize);
    paintThumbnail(painter, thumb, index.data(LibraryListModel::ThumbnailRole).toString());

    const QString latin = index.data(LibraryListModel::LatinRole).toString();
    const QString common = index.data(LibraryListModel::CommonRole).toString();
    const QFont latinFont = sized(option.font, 15, QFont::Medium, true);
    const QFont commonFont = sized(option.font, 14);
    const int iconSize = 22;
    if (compact) {
        const int left = thumb.right() + 14;
        // Stops the text 8 px before the space set aside for the chevron, so a long name is elided
        // and does not run under it.
        const int width = card.right() - 16 - iconSize - 8 - left;
        drawText(painter, QRect(left, card.top() + 10, width, card.height() / 2 - 10), latinFont, s.onSurface, latin,
                 Qt::AlignLeft | Qt::AlignBottom);
        drawText(painter, QRect(left, card.center().y() + 3, width, card.height() / 2 - 10), commonFont,
                 s.onSurfaceVariant, common.isEmpty() ? QStringLiteral("Common name not entered") : common,
                 Qt::AlignLeft | Qt::AlignTop);
    } else {
        // A wide card is as wide as its row, so these positions agree with the labels that the
        // column header places from the viewport width.
        const Columns cols = wideColumns(card.width());
        drawText(painter, QRect(card.left() + cols.latin, card.top(), cols.common - cols.latin - 16, card.height()),
                 latinFont, s.onSurface, latin);
        drawText(painter, QRect(card.left() + cols.common, card.top(), cols.chevron - cols.common - 8, card.height()),
                 commonFont, s.onSurfaceVariant, common.isEmpty() ? QStringLiteral("Not entered") : common);
    }
    painter->drawPixmap(
        QRect(card.right() - 14 - iconSize, card.center().y() - iconSize / 2, iconSize, iconSize),
        icon(IconName::ChevronRight, iconSize, s.onSurfaceVariant, painter->device()->devicePixelRatioF()));
}

// The key holds everything that changes the pixels, including colour and device ratio, so a new
// theme or a screen of another density gets a fresh pixmap. Earlier pixmaps stay cached as long as
// the delegate lives.
QPixmap LibraryRowDelegate::icon(IconName name, int size, const QColor& color, qreal dpr) const
{
    // Icons are drawn from vector paths; rendering them once per look keeps scrolling cheap.
    const QString key = QString::number(int(name)) + u':' + QString::number(size) + u':' +
                        QString::number(color.rgba()) + u':' + QString::number(dpr);
    auto it = icons_.find(key);
    if (it == icons_.end())
        it = icons_.insert(key, iconPixmap(name, size, color, dpr));
    return it.value();
}

void LibraryRowDelegate::paintThumbnail(QPainter* painter, const QRect& rect, const QString& path) const
{
    const ColorScheme& s = currentScheme();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect), 10, 10);
    // A missing cache, an empty path and a null result from the cache all lead to the placeholder
    // below.
    const QImage image = thumbnails_ && !path.isEmpty() ? thumbnails_->image(path) : QImage();
    painter->save();
    painter->setClipPath(clip);
    if (!image.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // The whole image is mapped onto the square whatever its proportions, so any cropping must
        // be done before it arrives here.
        painter->drawImage(QRectF(rect), image, QRectF(image.rect()));
    } else {
        painter->fillRect(rect, s.surfaceContainerHighest);
        const int side = 28;
        painter->drawPixmap(QRect(rect.center().x() - side / 2 + 1, rect.center().y() - side / 2 + 1, side, side),
                            icon(IconName::Plant, side, s.onSurfaceVariant, painter->device()->devicePixelRatioF()));
    }
    painter->restore();
}
