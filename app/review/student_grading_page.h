#pragma once
#include "review/class_grading.h"

#include <QWidget>
#include <functional>
#include <memory>

class BundleCheckSource;
class GradeMarks;
class GradingTableModel;
class GradingTableView;
class QCheckBox;
class GradingCountsWidget;
class QLabel;

// One student's bundle as the instructor grades it: the grading table of the library's own review (one row
// per entry, a column per section, the total, and an "Audit" button), whose entry pages show the entry's
// checks and photographs from the bundle. Nothing of the bundle can be changed; the instructor's marks are
// given on the entry pages and kept in the bundle's marks file. `changed` is called when the results may
// have changed (back from an entry page). "Export CSV…" writes the per-student report.
class StudentGradingPage : public QWidget {
    Q_OBJECT
public:
    StudentGradingPage(StudentBundle& bundle, QString instructorRoot, std::function<void()> changed,
                       QWidget* parent = nullptr);
    ~StudentGradingPage() override;

    GradingTableView* table() const { return table_; }
    GradingTableModel* tableModel() const { return tableModel_; }
    // Opens the check page of the entry in row `row` of the results.
    void openAudit(int row);

private:
    void render();
    void onPageClosed(QWidget* remaining);
    void exportStudent();

    StudentBundle& bundle_;
    QString root_;
    std::function<void()> changed_;
    std::shared_ptr<GradeMarks> marks_;
    std::shared_ptr<BundleCheckSource> source_;
    bool marksReadable_ = true;
    GradingTableModel* tableModel_ = nullptr;
    GradingTableView* table_ = nullptr;
    GradingCountsWidget* counts_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QLabel* status_ = nullptr;
    QCheckBox* forExcel_ = nullptr;
};
