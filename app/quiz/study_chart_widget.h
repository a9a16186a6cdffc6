#pragma once
#include <QList>
#include <QWidget>

// A bar chart of the cards due on each of the next days, drawn in the current theme's colours. Today's bar
// includes the overdue cards. Its accessible description reads the counts out.
class StudyChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit StudyChartWidget(QWidget* parent = nullptr);
    // One count per day, today first; `firstDay` is today's start in microseconds, for the day labels.
    void setCounts(const QList<int>& counts, qint64 firstDay);
    const QList<int>& counts() const { return counts_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<int> counts_;
    qint64 firstDay_ = 0;
};
