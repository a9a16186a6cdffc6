/*
 * Adds up the checks of a result list and shows the sums in two labels, which stay empty until
 * setResults() first runs.
 */
#include "review/grading_counts_widget.h"

#include "review/completeness.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLabel>

GradingCountsWidget::GradingCountsWidget(QWidget* parent) : QWidget(parent)
{
    auto* counts = new QHBoxLayout(this);
    counts->setContentsMargins(0, 0, 0, 0);
    counts->setSpacing(24);
    entries_ = makeLabel(QString(), QStringLiteral("subtitle"), this);
    entries_->setObjectName(QStringLiteral("entriesCountLabel"));
    fields_ = makeLabel(QString(), QStringLiteral("subtitle"), this);
    fields_->setObjectName(QStringLiteral("fieldsCompleteLabel"));
    entries_->setWordWrap(false);
    fields_->setWordWrap(false);
    counts->addWidget(entries_);
    counts->addWidget(fields_);
    // The stretch takes the spare width, so the two labels stay side by side.
    counts->addStretch();
}

void GradingCountsWidget::setResults(const QList<AuditResult>& results)
{
    // Two entries with 3 of 5 and 4 of 6 checks completed give "2 entries" and "7/11 fields
    // complete"; an empty list gives "0/0".
    int present = 0, total = 0;
    for (const AuditResult& r : results) {
        present += r.completed();
        total += int(r.checkFields.size());
    }
    entries_->setText(QString::number(results.size()) + QStringLiteral(" entries"));
    fields_->setText(QStringLiteral("%1/%2 fields complete").arg(present).arg(total));
}
