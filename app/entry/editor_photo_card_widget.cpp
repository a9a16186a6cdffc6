/*
 * Builds the two kinds of photograph card shown in the editor. Both only display data and emit
 * signals; whoever creates them carries out the request. The stored photograph's card keeps its
 * own copy of the photograph with its position and primary flag, and setManagement() combines
 * these with the current permissions to enable the buttons. Position and primary flag are fixed at
 * construction, so a change of order or primary needs new cards. The pending card keeps nothing
 * and has a single request, to be excluded.
 */
#include "entry/editor_photo_card_widget.h"

#include "photos/photo_thumbnail_widget.h"
#include "ui/elided_label.h"
#include "ui/flow_widget.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The button shows an icon without text, so callers need setTip() to give it a name.
QToolButton* iconButton(IconName icon, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(makeIcon(icon));
    button->setIconSize(QSize(20, 20));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The same text serves as tooltip and accessible name, since an icon button has no visible text
// for a screen reader to announce.
void setTip(QToolButton* button, const QString& text)
{
    button->setToolTip(text);
    button->setAccessibleName(text);
}
} // namespace

// `number` counts from 1 up to `count`; setManagement() relies on that to find the first and last
// card.
EditorPhotoCardWidget::EditorPhotoCardWidget(const Photo& photo, const QString& imagePath, int number, int count,
                                             bool primary, bool managementButtons, QWidget* parent)
    : QFrame(parent), photo_(photo), number_(number), count_(count), primary_(primary)
{
    setObjectName(QStringLiteral("editorPhotoCard"));
    setProperty("card", true);
    setProperty("tone", "high");
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(12);
    row->addWidget(new PhotoThumbnailWidget(imagePath, QSize(76, 76), 220, 10, this), 0, Qt::AlignTop);

    // The column has no parent until row->addLayout() at the end takes it over, so the widgets
    // inside it are given the card as parent directly.
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* numberLabel =
        makeLabel(QStringLiteral("Photograph ") + QString::number(number), QStringLiteral("subtitle"), this);
    numberLabel->setObjectName(QStringLiteral("photoNumberLabel"));
    numberLabel->setWordWrap(false);
    column->addWidget(numberLabel);
    if (primary) {
        auto* mark = new QHBoxLayout;
        mark->setSpacing(4);
        auto* star = new QLabel(this);
        // Rendered at the screen's pixel ratio so that the star stays sharp on high-density
        // displays.
        star->setPixmap(iconPixmap(IconName::Star, 16, currentScheme().primary, devicePixelRatioF()));
        mark->addWidget(star);
        auto* text = makeLabel(QStringLiteral("Primary photograph"), QStringLiteral("caption"), this);
        text->setObjectName(QStringLiteral("primaryPhotoLabel"));
        mark->addWidget(text);
        mark->addStretch();
        column->addLayout(mark);
    }
    // Trimming only decides whether there is something to show: a credit of three spaces counts as
    // missing, while a real one is displayed as stored.
    const bool hasCredit = !photo.credit.trimmed().isEmpty();
    const bool hasSource = !photo.source.trimmed().isEmpty();
    if (hasCredit) {
        auto* credit = new ElidedLabel(photo.credit, 2, QStringLiteral("caption"), this);
        credit->setObjectName(QStringLiteral("photoCreditLabel"));
        column->addWidget(credit);
    }
    if (hasSource) {
        auto* source = new ElidedLabel(photo.source, 2, QStringLiteral("caption"), this);
        source->setObjectName(QStringLiteral("photoSourceLabel"));
        column->addWidget(source);
    }
    // Appears only when both are blank; a credit or a source alone is enough to leave it out.
    if (!hasCredit && !hasSource) {
        auto* missing = makeLabel(QStringLiteral("Attribution not recorded"), QStringLiteral("caption"), this);
        missing->setObjectName(QStringLiteral("attributionMissingLabel"));
        column->addWidget(missing);
    }
    auto* actions = new FlowWidget(this, 2);
    auto* view = makeButton(QStringLiteral("View photograph"), QStringLiteral("text"), this);
    view->setObjectName(QStringLiteral("viewPhotoButton"));
    connect(view, &QPushButton::clicked, this, [this] { Q_EMIT viewRequested(photo_); });
    actions->add(view);
    // The four buttons are created together or not at all, which lets setManagement() test just
    // one pointer.
    if (managementButtons) {
        primaryButton_ =
            iconButton(primary ? IconName::Star : IconName::StarOutline, QStringLiteral("setPrimaryPhotoButton"), this);
        setTip(primaryButton_,
               primary ? QStringLiteral("Primary photograph") : QStringLiteral("Set as primary photograph"));
        earlierButton_ = iconButton(IconName::ArrowUp, QStringLiteral("movePhotoEarlierButton"), this);
        setTip(earlierButton_, QStringLiteral("Move photograph earlier"));
        laterButton_ = iconButton(IconName::ArrowDown, QStringLiteral("movePhotoLaterButton"), this);
        setTip(laterButton_, QStringLiteral("Move photograph later"));
        deleteButton_ = iconButton(IconName::Delete, QStringLiteral("deletePhotoButton"), this);
        connect(primaryButton_, &QToolButton::clicked, this, [this] { Q_EMIT primaryRequested(photo_); });
        // A delta of -1 asks for a place nearer the start of the category, +1 for one nearer its
        // end.
        connect(earlierButton_, &QToolButton::clicked, this, [this] { Q_EMIT moveRequested(photo_, -1); });
        connect(laterButton_, &QToolButton::clicked, this, [this] { Q_EMIT moveRequested(photo_, +1); });
        connect(deleteButton_, &QToolButton::clicked, this, [this] { Q_EMIT deleteRequested(photo_); });
        for (QToolButton* button : {primaryButton_, earlierButton_, laterButton_, deleteButton_})
            actions->add(button);
        // Starts with the buttons disabled until the owner reports the real permissions. This call
        // also gives the delete button its first tooltip.
        setManagement(false, false);
    }
    column->addWidget(actions);
    row->addLayout(column, 1);
}

// Of three photographs, number 1 can only move later, number 3 only earlier and number 2 both
// ways; a lone photograph cannot move. The primary one cannot be made primary again. Delete stays
// enabled when deletion is unavailable, with only the tooltip changing, so a click still reaches
// the owner, which can explain why.
void EditorPhotoCardWidget::setManagement(bool canManage, bool deletionAvailable)
{
    if (!primaryButton_)
        return;
    primaryButton_->setEnabled(canManage && !primary_);
    earlierButton_->setEnabled(canManage && number_ > 1);
    laterButton_->setEnabled(canManage && number_ < count_);
    deleteButton_->setEnabled(canManage);
    setTip(deleteButton_, deletionAvailable ? QStringLiteral("Delete photograph")
                                            : QStringLiteral("Deletion unavailable until sync is supported"));
}

// Reads `photo` only while building and keeps no copy. Its signal carries no argument, so the
// receiver has to know which photograph the card stands for.
PendingPhotoCard::PendingPhotoCard(const ResearchPhoto& photo, const QString& categoryLabel, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("pendingPhotoCard"));
    setProperty("card", true);
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(12);
    row->addWidget(new PhotoThumbnailWidget(photo.file, QSize(62, 54), 180, 8, this), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* label = makeLabel(categoryLabel, QStringLiteral("subtitle"), this);
    label->setObjectName(QStringLiteral("pendingCategoryLabel"));
    column->addWidget(label);
    // Source and rights are joined by a line break to fill the two lines the label allows.
    auto* details =
        new ElidedLabel(QStringLiteral("Source: ") + photo.pageUrl + u'\n' + QStringLiteral("Rights: ") + photo.license,
                        2, QStringLiteral("caption"), this);
    details->setObjectName(QStringLiteral("pendingDetailsLabel"));
    column->addWidget(details);
    auto* exclude = makeButton(QStringLiteral("Exclude this image"), QStringLiteral("text"), this);
    exclude->setObjectName(QStringLiteral("excludePendingButton"));
    exclude->setIcon(makeIcon(IconName::Remove));
    connect(exclude, &QPushButton::clicked, this, &PendingPhotoCard::excludeRequested);
    column->addWidget(exclude, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
}
