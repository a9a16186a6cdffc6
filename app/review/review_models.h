#pragma once
#include "review/completeness.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

// Row data of the review page's two virtualised views, made once per reload so that painting a row
// never walks an entry's checks again.
namespace ReviewRows {

// The grading table's section columns and the check section each one summarises.
struct SectionColumn {
    QString title;
    QString section;
};
const QList<SectionColumn>& sectionColumns();

// "n/m present; k missing" of one entry.
QString cardSubtitle(int present, int total);
// The entry's percentage as shown: "38%".
QString percentText(int present, int total);

} // namespace ReviewRows

// The grading table: "Plant", the six section columns, "Total" and "Audit" (a button the view paints).
class GradingTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { PlantColumn = 0, FirstSectionColumn = 1, TotalColumn = 7, AuditColumn = 8, ColumnCount = 9 };
    enum Role {
        CompleteRole = Qt::UserRole + 1, // bool: every check of the cell is present (section and total cells)
        PlantIdRole,
    };

    explicit GradingTableModel(QObject* parent = nullptr);
    void setResults(const QList<AuditResult>& results);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        QString id;
        QString latin;
        int present[6] = {};
        int total[6] = {};
        int allPresent = 0;
        int all = 0;
    };
    QVector<Row> rows_;
};

// The card list: one card per entry with its Latin name, the present/missing subtitle and the percentage.
class ReviewCardModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        SubtitleRole = Qt::UserRole + 1,
        PercentRole,
        CompleteRole, // bool: every check present
        PlantIdRole,
    };

    explicit ReviewCardModel(QObject* parent = nullptr);
    void setResults(const QList<AuditResult>& results);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row {
        QString id;
        QString latin;
        int present = 0;
        int total = 0;
    };
    QVector<Row> rows_;
};
