#include "review/review_entries_widget.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// A list entry: title and explanation at the left, a chevron at the right; the whole row is the button.
QPushButton* listEntry(const QString& name, const QString& title, const QString& subtitle, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setProperty("variant", "text");
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(title);
    button->setAccessibleDescription(subtitle);
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border-radius: 12px; padding: 10px 12px; }"));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* titleLabel = makeLabel(title, QStringLiteral("subtitle"), button);
    titleLabel->setObjectName(name + QStringLiteral("TitleLabel"));
    auto* subtitleLabel = makeLabel(subtitle, QStringLiteral("caption"), button);
    subtitleLabel->setObjectName(name + QStringLiteral("SubtitleLabel"));
    subtitleLabel->setWordWrap(true);
    text->addWidget(titleLabel);
    text->addWidget(subtitleLabel);
    row->addLayout(text, 1);
    auto* chevron = new QLabel(button);
    chevron->setPixmap(iconPixmap(IconName::ChevronRight, 22, QColor(), button->devicePixelRatioF()));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    for (QWidget* child :
         {static_cast<QWidget*>(titleLabel), static_cast<QWidget*>(subtitleLabel), static_cast<QWidget*>(chevron)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setMinimumHeight(64);
    return button;
}
} // namespace

ReviewEntriesWidget::ReviewEntriesWidget(std::function<void(bool)> open, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("reviewEntries"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* student = listEntry(QStringLiteral("studentReviewButton"), QStringLiteral("Student Pre-Submission Check"),
                              QStringLiteral("Check required fields and photographs."), this);
    auto* instructor = listEntry(QStringLiteral("instructorGradingButton"), QStringLiteral("Instructor Grading"),
                                 QStringLiteral("Review, mark and export portfolio grades."), this);
    connect(student, &QPushButton::clicked, this, [open] { open(false); });
    connect(instructor, &QPushButton::clicked, this, [open] { open(true); });
    layout->addWidget(student);
    layout->addWidget(instructor);
}
