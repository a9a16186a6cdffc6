/*
 * Draws a deleted entry as a rounded card in three passes: background and outline, then picture or
 * fallback symbol, then text. The texts and the picture path come from the model's roles, and
 * colours come from the current scheme on every paint. Card width alone decides between a
 * three-line layout and a two-line one with the time at the right. Fallback symbols are kept
 * between paints, since drawing them is repeated for many rows.
 */
#include "entry/deleted_entry_delegate.h"

#include "entry/deleted_entries_model.h"
#include "library/thumbnail_cache.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {
QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal, bool italic = false)
{
    // The font is a by-value copy, so the view's own font stays as it was.
    font.setPixelSize(pixels);
    font.setWeight(weight);
    font.setItalic(italic);
    return font;
}

void drawElided(QPainter* painter, const QRect& rect, const QFont& font, const QColor& colour, const QString& text,
                Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    painter->setFont(font);
    painter->setPen(colour);
    // The text is measured with the same font it is drawn in, otherwise the cut could fall in the
    // wrong place.
    painter->drawText(rect, int(align), QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width()));
}
} // namespace

DeletedEntryDelegate::DeletedEntryDelegate(ThumbnailCache* thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), thumbnails_(thumbnails)
{
}

QSize DeletedEntryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The 200 stands in while the view has not yet given the option a width.
    return QSize(option.rect.width() > 0 ? option.rect.width() : 200, RowHeight);
}

void DeletedEntryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ColorScheme& s = currentScheme();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Taking 3 pixels off top and bottom leaves a 6 pixel gap between neighbouring cards; a 76
    // pixel row holds a 70 pixel card.
    const QRect card = option.rect.adjusted(0, 3, 0, -3);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    QPainterPath shape;
    // The half-pixel inset puts a one-pixel outline on pixel centres, so its straight edges stay
    // sharp under antialiasing.
    shape.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter->fillPath(shape, selected ? s.secondaryContainer : s.surfaceContainerLow);
    if (hovered && !selected) {
        QColor layer = s.onSurface;
        layer.setAlphaF(0.06f);
        painter->fillPath(shape, layer);
    }
    painter->setPen(QPen(selected ? s.primary : s.outlineVariant, selected ? 2 : 1));
    painter->drawPath(shape);

    // QRect::center rounds down for an even height, and the +1 makes up for it: a card spanning 3
    // to 72 has centre 37, so the picture spans 10 to 65 with 7 pixels free on each side.
    const QRect thumb(card.left() + 10, card.center().y() - ThumbnailSize / 2 + 1, ThumbnailSize, ThumbnailSize);
    const QString path = index.data(DeletedEntriesModel::ThumbnailRole).toString();
    const QImage image = thumbnails_ && !path.isEmpty() ? thumbnails_->image(path) : QImage();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(thumb), 10, 10);
    // This inner save confines the rounded clip to the picture; without the matching restore the
    // texts would be clipped away.
    painter->save();
    painter->setClipPath(clip);
    if (!image.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(QRectF(thumb), image, QRectF(image.rect()));
    } else {
        painter->fillRect(thumb, s.surfaceContainerHighest);
        const int side = 26;
        const qreal dpr = painter->device()->devicePixelRatioF();
        // Colour and pixel ratio both shape the pixmap, so a scheme change or a move to another
        // screen gets its own entry instead of a wrong-coloured or blurred symbol.
        const QString key = QString::number(s.onSurfaceVariant.rgba()) + u':' + QString::number(dpr);
        auto it = icons_.find(key);
        if (it == icons_.end())
            it = icons_.insert(key, iconPixmap(IconName::Plant, side, s.onSurfaceVariant, dpr));
        painter->drawPixmap(QRect(thumb.center().x() - side / 2 + 1, thumb.center().y() - side / 2 + 1, side, side),
                            *it);
    }
    painter->restore();

    const QColor onCard = selected ? s.onSecondaryContainer : s.onSurface;
    const QColor secondary = selected ? s.onSecondaryContainer : s.onSurfaceVariant;
    const QString latin = index.data(DeletedEntriesModel::LatinRole).toString();
    const QString common = index.data(DeletedEntriesModel::CommonRole).toString();
    const QString kind = index.data(DeletedEntriesModel::KindRole).toString();
    const QString when = index.data(DeletedEntriesModel::DeletedTextRole).toString();
    // Without a common name the kind stands alone, with no stray separator.
    const QString detail = common.isEmpty() ? kind : common + QStringLiteral(" · ") + kind;
    const int left = thumb.right() + 14;
    const int right = card.right() - 14;
    const bool narrow = card.width() < NarrowWidth;
    const QFont whenFont = sized(option.font, 12);
    const int whenWidth = narrow ? 0 : QFontMetrics(whenFont).horizontalAdvance(when) + 8;
    // A card from 0 to 599 has left 79 and right 585; a time 150 wide leaves 585 - 79 - 150 - 12 =
    // 344 for the names. The floor of 40 keeps the width positive on very small cards.
    const int textWidth = qMax(40, right - left - whenWidth - (narrow ? 0 : 12));
    if (narrow) {
        // For a 70 pixel card each line gets (70 - 12) / 3 = 19 pixels, so the three lines end at
        // 63, inside the card.
        const int line = (card.height() - 12) / 3;
        const int top = card.top() + 6;
        drawElided(painter, QRect(left, top, textWidth, line), sized(option.font, 15, QFont::Medium, true), onCard,
                   latin);
        drawElided(painter, QRect(left, top + line, textWidth, line), sized(option.font, 13), secondary, detail);
        drawElided(painter, QRect(left, top + 2 * line, textWidth, line), whenFont, secondary, when);
    } else {
        // The upper text sits at the bottom of its half and the lower at the top of its own, so
        // the pair stays together around the middle.
        const int half = card.height() / 2;
        drawElided(painter, QRect(left, card.top() + 4, textWidth, half - 4),
                   sized(option.font, 15, QFont::Medium, true), onCard, latin, Qt::AlignLeft | Qt::AlignBottom);
        drawElided(painter, QRect(left, card.top() + half + 2, textWidth, half - 6), sized(option.font, 13), secondary,
                   detail, Qt::AlignLeft | Qt::AlignTop);
        drawElided(painter, QRect(right - whenWidth, card.top(), whenWidth, card.height()), whenFont, secondary, when,
                   Qt::AlignRight | Qt::AlignVCenter);
    }
    painter->restore();
}
