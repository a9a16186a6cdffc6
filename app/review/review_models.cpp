/*
 * Reduces audit results to a few counts per entry and serves them to the grading table and the
 * card list. Each setResults() builds its rows first and swaps them in within a model reset;
 * data() then answers from those counts alone. The results themselves are not kept, so a changed
 * audit shows only after another setResults(). Both models take their percentage text from
 * ReviewRows, so they show the same figure for the same counts.
 */
#include "review/review_models.h"

namespace ReviewRows {

// The position in this list is both the offset of a table column from FirstSectionColumn and the
// index into a row's counts, so its order and length must agree with the model's columns.
// `section` is compared with a check's section, while `title` is only the heading: "Bark" appears
// as "Bark & stems".
const QList<SectionColumn>& sectionColumns()
{
    static const QList<SectionColumn> columns = {
        {QStringLiteral("General"), QStringLiteral("General")},
        {QStringLiteral("Leaves"), QStringLiteral("Leaves")},
        {QStringLiteral("Bark"), QStringLiteral("Bark & stems")},
        {QStringLiteral("Flowers"), QStringLiteral("Flowers")},
        {QStringLiteral("Fruit"), QStringLiteral("Fruit")},
        {QStringLiteral("Photos"), QStringLiteral("Photographs")},
    };
    return columns;
}

// For example, 7 of 9 gives "7/9 present; 2 missing".
QString cardSubtitle(int present, int total)
{
    return QStringLiteral("%1/%2 present; %3 missing").arg(present).arg(total).arg(total - present);
}

QString percentText(int present, int total)
{
    return QString::number(completenessPercent(present, total)) + u'%';
}

} // namespace ReviewRows

GradingTableModel::GradingTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void GradingTableModel::setResults(const QList<AuditResult>& results)
{
    const QList<ReviewRows::SectionColumn>& columns = ReviewRows::sectionColumns();
    QVector<Row> rows;
    rows.reserve(results.size());
    for (const AuditResult& result : results) {
        Row row;
        row.id = result.plant.id;
        row.latin = result.plant.latin;
        for (const CheckField& f : result.checkFields) {
            const bool present = f.present();
            // Counted before the section is looked up, so a check whose section has no column
            // still enters the total. With 10 checks, one of them in such a section, the section
            // cells add up to 9 and the total covers 10.
            ++row.all;
            row.allPresent += present ? 1 : 0;
            for (int c = 0; c < columns.size(); ++c) {
                if (columns[c].section == f.section) {
                    ++row.total[c];
                    row.present[c] += present ? 1 : 0;
                    break;
                }
            }
        }
        rows.append(row);
    }
    // The rows are complete by now, so the reset spans only the move. Views drop their current
    // index here, and indexes taken earlier are no longer valid.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int GradingTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int GradingTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant GradingTableModel::data(const QModelIndex& index, int role) const
{
    // Besides validity this checks that the index belongs to this model and lies within its rows
    // and columns, so the lookups below stay in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = rows_[index.row()];
    const int column = index.column();
    // The id and the alignment are answered ahead of the column branches, so each column provides
    // them.
    if (role == PlantIdRole)
        return row.id;
    if (role == Qt::TextAlignmentRole)
        return column == PlantColumn ? QVariant(int(Qt::AlignLeft | Qt::AlignVCenter)) : QVariant(int(Qt::AlignCenter));
    // The plant and audit columns return inside their branches for every remaining role; below
    // them only section columns and the total are left. Neither has a CompleteRole value.
    if (column == PlantColumn) {
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return row.latin;
        return {};
    }
    if (column == AuditColumn) {
        if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
            return QStringLiteral("Open the plant audit");
        return {};
    }
    const bool total = column == TotalColumn;
    // The total is chosen before any subtraction, because its offset from FirstSectionColumn is
    // not a section's index.
    const int present = total ? row.allPresent : row.present[column - FirstSectionColumn];
    const int count = total ? row.all : row.total[column - FirstSectionColumn];
    // A section with 3 of its 4 checks present shows "3/4"; the total shows a percentage instead.
    if (role == Qt::DisplayRole)
        return total ? ReviewRows::percentText(present, count)
                     : QString(QString::number(present) + u'/' + QString::number(count));
    // A section without checks counts as complete, since 0 equals 0.
    if (role == CompleteRole)
        return present == count;
    return {};
}

QVariant GradingTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The view centres its headings by default; this one is set left to line up with the names
    // below it.
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section == PlantColumn)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    // Row headings, other roles and sections out of range go to the base class, so the list access
    // at the end gets only section columns.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == PlantColumn)
        return QStringLiteral("Plant");
    if (section == TotalColumn)
        return QStringLiteral("Total");
    if (section == AuditColumn)
        return QStringLiteral("Audit");
    return ReviewRows::sectionColumns()[section - FirstSectionColumn].title;
}

ReviewCardModel::ReviewCardModel(QObject* parent) : QAbstractListModel(parent) {}

void ReviewCardModel::setResults(const QList<AuditResult>& results)
{
    QVector<Row> rows;
    rows.reserve(results.size());
    // The card needs just the number of present checks and the number of all checks; the missing
    // ones are their difference.
    for (const AuditResult& result : results)
        rows.append({result.plant.id, result.plant.latin, result.completed(), int(result.checkFields.size())});
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int ReviewCardModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ReviewCardModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = rows_[index.row()];
    switch (role) {
    case Qt::DisplayRole: return row.latin;
    // Joins what the card shows in separate places into one text for screen readers: name,
    // subtitle and percentage, as in "<name>, 5/10 present; 5 missing, 50%".
    case Qt::AccessibleTextRole:
        return QString(row.latin + QStringLiteral(", ") + ReviewRows::cardSubtitle(row.present, row.total) +
                       QStringLiteral(", ") + ReviewRows::percentText(row.present, row.total));
    case SubtitleRole: return ReviewRows::cardSubtitle(row.present, row.total);
    case PercentRole: return ReviewRows::percentText(row.present, row.total);
    // As in the table, an entry without checks counts as complete.
    case CompleteRole: return row.present == row.total;
    case PlantIdRole: return row.id;
    default: return {};
    }
}

QHash<int, QByteArray> ReviewCardModel::roleNames() const
{
    // Starting from the base names keeps the standard roles available by name next to the four
    // added here.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(SubtitleRole, "subtitle");
    names.insert(PercentRole, "percent");
    names.insert(CompleteRole, "complete");
    names.insert(PlantIdRole, "plantId");
    return names;
}
