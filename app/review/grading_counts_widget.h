#pragma once
#include <QList>
#include <QWidget>

struct AuditResult;
class QLabel;

// The line above a grading table: "N entries" and "a/b fields complete" over the checked entries, kept on one
// line each.
class GradingCountsWidget : public QWidget {
    Q_OBJECT
public:
    explicit GradingCountsWidget(QWidget* parent = nullptr);
    void setResults(const QList<AuditResult>& results);

private:
    QLabel* entries_ = nullptr;
    QLabel* fields_ = nullptr;
};
