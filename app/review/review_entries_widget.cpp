/*
 * Builds two stacked buttons that lead into the review pages and reports the choice through a
 * single callback. The widget keeps no state of its own: the callback's argument alone tells the
 * two apart.
 */
#include "review/review_entries_widget.h"

#include "ui/list_entry_button.h"

#include <QVBoxLayout>

ReviewEntriesWidget::ReviewEntriesWidget(std::function<void(bool)> open, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("reviewEntries"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* student = new ListEntryButton(IconName::Checklist, QStringLiteral("studentReviewButton"),
                                        QStringLiteral("Student Pre-Submission Check"),
                                        QStringLiteral("Check required fields and photographs."), this);
    auto* instructor = new ListEntryButton(IconName::Lock, QStringLiteral("instructorGradingButton"),
                                           QStringLiteral("Instructor Grading"),
                                           QStringLiteral("Review, mark and export portfolio grades."), this);
    // Each lambda holds its own copy of the callback, so it outlives the constructor's parameter.
    // The callback must not be empty, since calling an empty std::function throws.
    connect(student, &QAbstractButton::clicked, this, [open] { open(false); });
    connect(instructor, &QAbstractButton::clicked, this, [open] { open(true); });
    layout->addWidget(student);
    layout->addWidget(instructor);
}
