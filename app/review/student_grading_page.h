#pragma once
#include "review/class_grading.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class StudentChecksModel;

// One student's checks from a bundle, read-only but for the instructor's marks: select a check and
// mark it present, missing or not applicable, or clear the mark. Each mark is written at once to the
// bundle's marks file; `changed` is called after it. "Export CSV…" writes the per-student report.
class StudentGradingPage : public QWidget {
    Q_OBJECT
public:
    StudentGradingPage(StudentBundle& bundle, QString instructorRoot, std::function<void()> changed,
                       QWidget* parent = nullptr);

    QTableView* table() const { return table_; }

private:
    void mark(const QString& value);
    void exportStudent();

    StudentBundle& bundle_;
    QString root_;
    std::function<void()> changed_;
    StudentChecksModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* status_ = nullptr;
    QCheckBox* forExcel_ = nullptr;
    QList<QPushButton*> markButtons_;
};
