#pragma once
#include "review/class_grading.h"

#include <QAbstractTableModel>
#include <QList>

// The class table: one row per student bundle with the student, the bundle file, the reader's refusal
// ("Read" when none), the overall percentage, the percentage of each check section and the device. SortRole gives
// numbers for the percentage columns ("—", no check of that section, sorts first) and an empty text for a
// bundle that names no student (first as well).
class ClassTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { StudentColumn = 0, FileColumn = 1, StatusColumn = 2, OverallColumn = 3, FirstSectionColumn = 4 };
    enum Role { SortRole = Qt::UserRole + 1, RowRole };

    explicit ClassTableModel(QObject* parent = nullptr);
    // The model reads `bundles` until the next call; the owner keeps the list alive and unchanged meanwhile.
    void setBundles(const QList<StudentBundle>* bundles);
    // The rows' texts changed (marks were given).
    void refresh();

    int deviceColumn() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        int overall = -1;
        QList<int> percents; // per section; -1 for none
    };
    void rebuild();
    const QList<StudentBundle>* bundles_ = nullptr;
    QList<Row> rows_;
};
