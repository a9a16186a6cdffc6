/*
 * Draws each review entry as a rounded card and turns a click or key press on it into a request
 * for that entry's audit. The delegate reads ready-made text and flags from the model through its
 * roles, so painting does no audit work itself. The view ties model and delegate together, and
 * mouse and keyboard both end in the same signal, which carries the model row.
 */
#include "review/review_card_list_view.h"

#include "review/review_models.h"
#include "ui/theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

namespace {

class ReviewCardDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ColorScheme& s = currentScheme();
        // The view hands the same painter to one row after another, so the pen, font and render
        // hint set here must be undone by the restore at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The 4 pixel insets leave an 8 pixel gap between neighbouring cards. The half-pixel shift
        // centres the 1 pixel outline on whole pixels, which keeps it sharp under antialiasing.
        const QRectF card = QRectF(option.rect.adjusted(0, 4, -2, -4)).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(card, 12, 12);
        painter->fillPath(path, s.surfaceContainerLow);
        // Focus wins over hover: a card with both gets the 10% layer, not 6%.
        if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
            QColor layer = s.onSurface;
            layer.setAlphaF(option.state & QStyle::State_HasFocus ? 0.10f : 0.06f);
            painter->fillPath(path, layer);
        }
        painter->setPen(QPen(option.state & QStyle::State_HasFocus ? s.primary : s.outlineVariant, 1));
        painter->drawPath(path);

        const QRect inner = option.rect.adjusted(18, 12, -18, -12);
        QFont percentFont = option.font;
        percentFont.setPixelSize(18);
        percentFont.setWeight(QFont::DemiBold);
        const QString percent = index.data(ReviewCardModel::PercentRole).toString();
        // Reserves the width of "100%" whatever the actual value, so titles are cut off at the
        // same place on every card.
        const int percentWidth = QFontMetrics(percentFont).horizontalAdvance(QStringLiteral("100%")) + 8;
        const bool complete = index.data(ReviewCardModel::CompleteRole).toBool();
        painter->setFont(percentFont);
        painter->setPen(complete ? s.primary : s.onSurface);
        painter->drawText(QRect(inner.right() - percentWidth, inner.top(), percentWidth, inner.height()),
                          Qt::AlignRight | Qt::AlignVCenter, percent);

        const QRect text(inner.left(), inner.top(), inner.width() - percentWidth - 12, inner.height());
        QFont titleFont = option.font;
        titleFont.setPixelSize(15);
        titleFont.setWeight(QFont::DemiBold);
        titleFont.setItalic(true);
        painter->setFont(titleFont);
        painter->setPen(s.onSurface);
        // With a 76 pixel row the text area is 52 high: the title takes the top 28, and the
        // subtitle starts at 30 with 22 left. Changing CardHeight or the insets moves both.
        const QRect titleRect(text.left(), text.top(), text.width(), text.height() / 2 + 2);
        painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignBottom,
                          painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        QFont subtitleFont = option.font;
        subtitleFont.setPixelSize(13);
        painter->setFont(subtitleFont);
        painter->setPen(s.onSurfaceVariant);
        const QRect subtitleRect(text.left(), text.top() + text.height() / 2 + 4, text.width(), text.height() / 2 - 4);
        painter->drawText(subtitleRect, Qt::AlignLeft | Qt::AlignTop,
                          painter->fontMetrics().elidedText(index.data(ReviewCardModel::SubtitleRole).toString(),
                                                            Qt::ElideRight, text.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Must stay the same for every index, because the view is set to uniform item sizes.
        return QSize(option.rect.width(), ReviewCardListView::CardHeight);
    }
};

} // namespace

ReviewCardListView::ReviewCardListView(ReviewCardModel* model, QWidget* parent) : QListView(parent)
{
    setObjectName(QStringLiteral("reviewCardList"));
    setAccessibleName(QStringLiteral("Entries"));
    setModel(model);
    // The view does not take ownership of a delegate, so the parent given here is what deletes it.
    setItemDelegate(new ReviewCardDelegate(this));
    // Every card has the same height, so the view never measures the cards it does not show.
    setUniformItemSizes(true);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    // The gap between cards is painted by the delegate's insets, so spacing here would add to it.
    setSpacing(0);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { Q_EMIT auditRequested(index.row()); });
}

void ReviewCardListView::keyPressEvent(QKeyEvent* event)
{
    // Without a current card these keys fall through to the base class, as do the arrow keys that
    // move the current card.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        currentIndex().isValid()) {
        Q_EMIT auditRequested(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}
