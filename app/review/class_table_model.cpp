/*
 * Presents a borrowed bundle list as a read-only table, with percentages worked out ahead of time
 * so that painting and sorting only look them up. Setting the list or refreshing rebuilds one
 * cached row per bundle, in list order, so the same row number serves both lists. The section
 * columns follow ClassGrading::sections(), which places the device column right after them.
 */
#include "review/class_table_model.h"

namespace {
QString percentText(int p)
{
    // Negative stands for no percentage, which keeps it apart from a real 0%.
    return p < 0 ? QStringLiteral("—") : QString::number(p) + u'%';
}

// A name as it sorts, whatever the locale: without regard to case or accents ("Émile" among the E's).
QString nameSortKey(const QString& name)
{
    // KD form splits "É" into "E" and a combining accent, which the next line removes, so "Émile"
    // becomes "emile". The original name after the null character settles ties between "Emile" and
    // "Émile", and the null keeps "ann" ahead of "anna".
    QString key = name.normalized(QString::NormalizationForm_KD);
    key.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
    return key.toCaseFolded() + u'\0' + name;
}
} // namespace

ClassTableModel::ClassTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void ClassTableModel::setBundles(const QList<StudentBundle>* bundles)
{
    // The reset makes views and proxies drop their indexes, which could point past the end of a
    // shorter list.
    beginResetModel();
    bundles_ = bundles;
    rebuild();
    endResetModel();
}

void ClassTableModel::refresh()
{
    rebuild();
    // With no rows the last index would be row -1, which is invalid, so nothing is emitted.
    if (!rows_.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void ClassTableModel::rebuild()
{
    rows_.clear();
    if (!bundles_)
        return;
    for (const StudentBundle& b : *bundles_) {
        Row row;
        // Appended in sections() order, the order headerData uses too, so each percentage stands
        // under its own heading. A refused bundle gets -1 throughout.
        for (const QString& s : ClassGrading::sections())
            row.percents.append(b.readable() ? ClassGrading::sectionPercent(b, s) : -1);
        row.overall = b.readable() ? ClassGrading::overallPercent(b) : -1;
        rows_.append(row);
    }
}

int ClassTableModel::deviceColumn() const
{
    // With five sections, columns 4 to 8 hold percentages and the device is column 9, for ten
    // columns in all.
    return FirstSectionColumn + int(ClassGrading::sections().size());
}

int ClassTableModel::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(rows_.size());
}

int ClassTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : deviceColumn() + 1;
}

QVariant ClassTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !bundles_ || index.row() >= rows_.size() || index.column() >= columnCount())
        return {};
    const StudentBundle& b = (*bundles_)[index.row()];
    const Row& row = rows_[index.row()];
    const int c = index.column();
    // Gives the row in the bundle list, which stays the same when read through a sorting proxy.
    if (role == RowRole)
        return index.row();
    if (c >= OverallColumn && c < deviceColumn()) {
        const int p = c == OverallColumn ? row.overall : row.percents[c - FirstSectionColumn];
        if (role == SortRole)
            return p;
        if (role == Qt::DisplayRole)
            return percentText(p);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    // The text columns give their full text as tooltip too, so a refusal cut short by the column
    // width can still be read.
    if (role != Qt::DisplayRole && role != SortRole && role != Qt::ToolTipRole)
        return {};
    switch (c) {
    case StudentColumn:
        if (role == SortRole)
            return b.studentName.isEmpty() ? QString() : nameSortKey(b.studentName);
        return b.studentName.isEmpty() ? QStringLiteral("—") : b.studentName;
    case FileColumn: return b.fileName;
    case StatusColumn: return b.readable() ? QStringLiteral("Read") : b.refusal;
    default: return b.deviceId;
    }
}

QVariant ClassTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
        return {};
    if (section == StudentColumn)
        return QStringLiteral("Student");
    if (section == FileColumn)
        return QStringLiteral("Bundle");
    if (section == StatusColumn)
        return QStringLiteral("Status");
    if (section == OverallColumn)
        return QStringLiteral("Overall");
    if (section == deviceColumn())
        return QStringLiteral("Device");
    // The fixed columns and the device are handled above, so what remains is a section: column 4
    // is sections()[0].
    return ClassGrading::sections()[section - FirstSectionColumn];
}
