#include "review/class_table_model.h"

namespace {
QString percentText(int p)
{
    return p < 0 ? QStringLiteral("—") : QString::number(p) + u'%';
}

QString markText(const QString& mark)
{
    if (mark == QLatin1String("present"))
        return QStringLiteral("Present");
    if (mark == QLatin1String("missing"))
        return QStringLiteral("Missing");
    if (mark == QLatin1String("na"))
        return QStringLiteral("N/A");
    return QString();
}
} // namespace

ClassTableModel::ClassTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void ClassTableModel::setBundles(const QList<StudentBundle>* bundles)
{
    beginResetModel();
    bundles_ = bundles;
    rebuild();
    endResetModel();
}

void ClassTableModel::refresh()
{
    rebuild();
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
        for (const QString& s : ClassGrading::sections())
            row.percents.append(b.readable() ? ClassGrading::sectionPercent(b, s) : -1);
        row.overall = b.readable() ? ClassGrading::overallPercent(b) : -1;
        rows_.append(row);
    }
}

int ClassTableModel::deviceColumn() const
{
    return FirstSectionColumn + int(ClassGrading::sections().size());
}

int ClassTableModel::rowCount(const QModelIndex& parent) const
{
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
    if (role != Qt::DisplayRole && role != SortRole && role != Qt::ToolTipRole)
        return {};
    switch (c) {
    case StudentColumn: return b.studentName.isEmpty() ? QStringLiteral("—") : b.studentName;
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
    return ClassGrading::sections()[section - FirstSectionColumn];
}

StudentChecksModel::StudentChecksModel(QObject* parent) : QAbstractTableModel(parent) {}

void StudentChecksModel::setResults(const QList<AuditResult>& results)
{
    QList<Row> rows;
    for (const AuditResult& r : results)
        for (const CheckField& f : r.checkFields)
            rows.append(
                {r.plant.id, r.plant.latin, f.section, f.label, f.key, f.mark, f.detected, f.present(), f.isNA()});
    if (rows.size() == rows_.size()) {
        // Same checks, new marks: the view keeps its selection and scroll position.
        rows_ = std::move(rows);
        if (!rows_.isEmpty())
            Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int StudentChecksModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int StudentChecksModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant StudentChecksModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size() || index.column() >= ColumnCount)
        return {};
    const Row& r = rows_[index.row()];
    if (role == PlantIdRole)
        return r.plantId;
    if (role == CheckKeyRole)
        return r.key;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case EntryColumn: return r.latin;
    case SectionColumn: return r.section;
    case CheckColumn: return r.label;
    case DetectedColumn: return r.detected ? QStringLiteral("Present") : QStringLiteral("Missing");
    case MarkColumn: return markText(r.mark);
    default: return r.na ? QStringLiteral("N/A") : (r.present ? QStringLiteral("Present") : QStringLiteral("Missing"));
    }
}

QVariant StudentChecksModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QStringList titles = {QStringLiteral("Entry"), QStringLiteral("Section"), QStringLiteral("Check"),
                                       QStringLiteral("Found"), QStringLiteral("Mark"),    QStringLiteral("Status")};
    return section >= 0 && section < titles.size() ? titles[section] : QVariant();
}
