/*
 * Draws a bar chart of card counts per day, starting with today. setCounts() stores the counts and
 * first day, writes the same figures as text for screen readers and requests a repaint.
 * paintEvent() works out the whole layout from the current size, font and theme, so nothing needs
 * recomputing on resize.
 */
#include "quiz/study_chart_widget.h"

#include "quiz/study_store.h"
#include "ui/theme.h"

#include <QDateTime>
#include <QPainter>
#include <QTimeZone>
#include <algorithm>

StudyChartWidget::StudyChartWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("studyDueChart"));
    setAccessibleName(QStringLiteral("Cards due in the next 14 days"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Colours are read only while painting, so a repaint is enough to follow a theme change.
    connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, qOverload<>(&QWidget::update));
}

void StudyChartWidget::setCounts(const QList<int>& counts, qint64 firstDay)
{
    counts_ = counts;
    firstDay_ = firstDay;
    QStringList spoken;
    for (int day = 0; day < counts_.size(); ++day) {
        // Day values are in microseconds; dividing by 1000 gives the milliseconds Qt expects.
        const QDate date = QDateTime::fromMSecsSinceEpoch(studyAddDays(firstDay_, day) / 1000).date();
        spoken.append(QStringLiteral("%1: %2").arg(day == 0 ? QStringLiteral("today")
                                                            : date.toString(QStringLiteral("ddd d MMM")),
                                                   QString::number(counts_[day])));
    }
    setAccessibleDescription(spoken.join(QStringLiteral(", ")));
    update();
}

QSize StudyChartWidget::sizeHint() const
{
    return {560, 150};
}

QSize StudyChartWidget::minimumSizeHint() const
{
    return {280, 150};
}

void StudyChartWidget::paintEvent(QPaintEvent*)
{
    const ColorScheme& scheme = currentScheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font());
    const int labelHeight = metrics.height();
    // Leaves room above for the count over the tallest bar and below for the day labels. With a
    // height of 150 and a label height of 16, the plot runs from 20 to 128.
    const QRectF plot(0, labelHeight + 4, width(), height() - 2 * labelHeight - 10);
    // Days and peak are kept at 1 or more, so empty or all-zero counts never cause a division by
    // zero.
    const int days = int(std::max<qsizetype>(counts_.size(), 1));
    const int peak = std::max(1, counts_.isEmpty() ? 1 : *std::max_element(counts_.begin(), counts_.end()));
    const double slot = plot.width() / days;
    const double barWidth = std::max(4.0, slot * 0.62);

    p.setPen(QPen(scheme.outlineVariant, 1));
    p.drawLine(QPointF(plot.left(), plot.bottom() + 0.5), QPointF(plot.right(), plot.bottom() + 0.5));
    for (int day = 0; day < counts_.size(); ++day) {
        const double x = plot.left() + slot * day + (slot - barWidth) / 2;
        // Bars scale to the peak, but a small non-zero count keeps a visible height: 1 of 100 in a
        // plot 108 high would be 1.08, so it gets 2.
        const double h = counts_[day] == 0 ? 0 : std::max(2.0, plot.height() * counts_[day] / peak);
        const QRectF bar(x, plot.bottom() - h, barWidth, h);
        p.setPen(Qt::NoPen);
        p.setBrush(day == 0 ? scheme.primary : scheme.secondary);
        p.drawRoundedRect(bar, 3, 3);
        p.setPen(scheme.onSurfaceVariant);
        if (counts_[day] > 0)
            p.drawText(QRectF(x - 8, bar.top() - labelHeight - 2, barWidth + 16, labelHeight), Qt::AlignCenter,
                       QString::number(counts_[day]));
        // Every day's initial fits a narrow chart; the dates only a wide one.
        const QDate date = QDateTime::fromMSecsSinceEpoch(studyAddDays(firstDay_, day) / 1000).date();
        const QString label = day == 0 ? QStringLiteral("Today")
                              : slot >= metrics.horizontalAdvance(QStringLiteral("00 Mmm")) + 6
                                  ? date.toString(QStringLiteral("d MMM"))
                                  : date.toString(QStringLiteral("ddd")).left(1);
        // "Today" can be wider than its slot; it then starts at the left edge and spreads over two
        // slots.
        if (day == 0 && slot < metrics.horizontalAdvance(label) + 4) {
            p.drawText(QRectF(plot.left(), plot.bottom() + 4, slot * 2, labelHeight), Qt::AlignLeft, label);
            continue;
        }
        // Tomorrow's label gives way when "Today" covers its slot. This width test must match the
        // one above, or the two labels would overlap.
        if (day == 1 && slot < metrics.horizontalAdvance(QStringLiteral("Today")) + 4)
            continue;
        p.drawText(QRectF(plot.left() + slot * day, plot.bottom() + 4, slot, labelHeight), Qt::AlignCenter, label);
    }
}
