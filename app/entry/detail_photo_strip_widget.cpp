/*
 * Builds a horizontal strip of photo cards grouped by category, with a placeholder for each
 * category that has no photo. Each call to setPhotos rebuilds the row from the photos given. A
 * card reports a click or key press through its activated signal, which the strip passes on as
 * photoActivated. Cards also take keyboard focus and draw their own ring to show it.
 */
#include "entry/detail_photo_strip_widget.h"

#include "photos/photo_thumbnail_widget.h"
#include "storage/entry_types.h"
#include "ui/clear_layout.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int CardWidth = 190;
constexpr int PlaceholderWidth = 180;
constexpr int ImageHeight = 112;

QWidget* primaryMark(QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("photoPrimaryWidget"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* star = new QLabel(row);
    star->setPixmap(iconPixmap(IconName::Star, 16, currentScheme().primary, row->devicePixelRatioF()));
    layout->addWidget(star);
    auto* text = makeLabel(QStringLiteral("Primary"), QStringLiteral("caption"), row);
    text->setObjectName(QStringLiteral("photoPrimaryLabel"));
    layout->addWidget(text);
    // The stretch takes the spare width, so the star and its word stay together at the left.
    layout->addStretch();
    return row;
}

} // namespace

DetailPhotoCard::DetailPhotoCard(const Photo& photo, const QString& imagePath, const QString& label, bool primary,
                                 QWidget* parent)
    : QFrame(parent), photo_(photo)
{
    setObjectName(QStringLiteral("photoCard"));
    setProperty("card", true);
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(CardWidth);
    setCursor(Qt::PointingHandCursor);
    // Accepts focus by Tab as well as by click; keyPressEvent and the focus ring depend on it.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(label);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    // The picture is 190 - 16 = 174 wide: the card less its 8 pixel margin on both sides.
    layout->addWidget(new PhotoThumbnailWidget(imagePath, QSize(CardWidth - 16, ImageHeight), 2 * CardWidth, 8, this));
    auto* category = makeLabel(label, QStringLiteral("subtitle"), this);
    category->setObjectName(QStringLiteral("photoCategoryLabel"));
    category->setWordWrap(false);
    layout->addWidget(category);
    if (primary)
        layout->addWidget(primaryMark(this));
    if (!photo.credit.isEmpty()) {
        auto* credit = new ElidedLabel(photo.credit, 1, QStringLiteral("caption"), this);
        credit->setObjectName(QStringLiteral("photoCreditLabel"));
        layout->addWidget(credit);
    }
    // Takes up spare height, so a card without a credit or primary mark keeps its contents at the
    // top beside a taller one.
    layout->addStretch();
}

void DetailPhotoCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Activation waits for the release and checks the position, so pressing on a card and dragging
    // off it before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT activated(photo_);
    QFrame::mouseReleaseEvent(event);
}

void DetailPhotoCard::keyPressEvent(QKeyEvent* event)
{
    // Return is the main key and Enter the one on the keypad. Handled keys stop here; the rest go
    // to the base class, which lets them travel on to the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT activated(photo_);
        return;
    }
    QFrame::keyPressEvent(event);
}

void DetailPhotoCard::paintEvent(QPaintEvent* event)
{
    // The frame is painted first so that the ring ends up on top of it.
    QFrame::paintEvent(event);
    if (!hasFocus())
        return;
    // The keyboard's place among the cards: a ring in the accent colour over the card's own edge.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(currentScheme().primary, 2));
    painter.setBrush(Qt::NoBrush);
    // A 2 pixel pen reaches 1 pixel to either side of its path, so the 1 pixel inset keeps the
    // outer half from being cut off at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
}

DetailPhotoStripWidget::DetailPhotoStripWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("photoStripWidget"));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(12);
}

// Category order comes first and the order of `ordered` counts only within a category: with
// categories X, Y and photos Y1, X1, Y2 the strip shows X1, Y1, Y2. A photo whose category is not
// in PhotoCategories::all() gets no card.
void DetailPhotoStripWidget::setPhotos(const QString& kind, const QList<Photo>& ordered,
                                       const QSet<QString>& primaryIds,
                                       const std::function<QString(const Photo&)>& fileOf)
{
    // Without clearing, a second call would append its cards behind the earlier ones and their
    // closing stretch.
    clearLayout(row_);
    const auto labels = EntryTypes::photoLabels(kind);
    for (const QString& category : PhotoCategories::all()) {
        // A category with no label for this kind is shown under its own key.
        const QString label = labels.value(category, category);
        bool any = false;
        for (const Photo& photo : ordered) {
            if (photo.category != category)
                continue;
            any = true;
            auto* card = new DetailPhotoCard(photo, fileOf(photo), label, primaryIds.contains(photo.id), this);
            // Forwarding lets a listener connect once to the strip, although the cards are
            // replaced on each call.
            connect(card, &DetailPhotoCard::activated, this, &DetailPhotoStripWidget::photoActivated);
            row_->addWidget(card);
        }
        if (any)
            continue;
        // Reached only when no photo matched. The placeholder has no activation signal connected.
        auto* placeholder = new Card(this);
        placeholder->setObjectName(QStringLiteral("photoPlaceholderCard"));
        placeholder->setFixedWidth(PlaceholderWidth);
        auto* icon = new QLabel(placeholder);
        icon->setAlignment(Qt::AlignCenter);
        // Gives the symbol at least the height a photo gets in a real card.
        icon->setMinimumHeight(ImageHeight);
        icon->setPixmap(iconPixmap(IconName::Image, 40, currentScheme().onSurfaceVariant, devicePixelRatioF()));
        placeholder->body()->addWidget(icon);
        auto* text = makeLabel(label + QStringLiteral(" (0)"), QStringLiteral("caption"), placeholder);
        text->setObjectName(QStringLiteral("photoPlaceholderLabel"));
        placeholder->body()->addWidget(text);
        placeholder->body()->addStretch();
        row_->addWidget(placeholder);
    }
    // Keeps the cards packed at the left when the strip is wider than they need.
    row_->addStretch();
}
