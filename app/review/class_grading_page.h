#pragma once
#include "review/class_grading.h"

#include <QWidget>

class ClassTableModel;
class QCheckBox;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

// The review tables' header colours of the current theme, kept in step with theme changes.
void styleGradingTable(QTableView* table);

// "Grade student bundles": the instructor adds students' exchange bundles (files, or every bundle of a
// folder); each is read and checked off the UI thread into a class table, one row per student. Opening
// a row shows that student's checks, where marks can be given. Nothing of a bundle enters the library
// at `instructorRoot`; marks are kept there, per bundle.
class ClassGradingPage : public QWidget {
    Q_OBJECT
public:
    ClassGradingPage(QString instructorRoot, QWidget* parent = nullptr);

    // Adds bundles to the class and grades it again (all bundles, so one row per student holds).
    void addBundles(const QStringList& paths);
    bool isLoading() const { return loading_; }
    const QList<StudentBundle>& bundles() const { return bundles_; }
    QTableView* table() const { return table_; }

private:
    void openRow(const QModelIndex& index);
    void exportClass();
    void updateState();

    QString root_;
    QStringList paths_;
    QList<StudentBundle> bundles_;
    bool loading_ = false;
    bool sortedByName_ = false;
    ClassTableModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* addFiles_ = nullptr;
    QPushButton* addFolder_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QCheckBox* forExcel_ = nullptr;
};
