/*
 * Flattens the grouped entries of a LibraryIndex into one list of heading and entry rows for a
 * view. An entry row holds only the entry's number, and its texts are read from the index on
 * request, so row numbers and index must change together. New content resets the model, a toggled
 * header replaces just the stretch of rows that differs, and a single changed entry is renumbered
 * or moved in place. rowOfEntry_ is the reverse of rows_ and has to be brought up to date with
 * every change of rows or numbers.
 */
#include "library/library_list_model.h"

#include "core/text.h"

#include <algorithm>

LibraryListModel::LibraryListModel(QObject* parent) : QAbstractListModel(parent) {}

void LibraryListModel::setContent(const LibraryIndex* index, const QList<LibraryIndex::Section>& sections,
                                  const QVector<QString>* thumbnails, const QString& query, bool narrow)
{
    beginResetModel();
    index_ = index;
    sections_ = sections;
    thumbnails_ = thumbnails;
    query_ = query;
    narrow_ = narrow;
    // buildRows reads the members set above, so it runs after them. remembered_ is left alone,
    // which lets toggled headers keep their state across new content.
    rows_ = buildRows();
    indexRows();
    endResetModel();
}

void LibraryListModel::indexRows()
{
    // Sized by the index, not by the rows: entries that are filtered out or inside a collapsed
    // header keep -1.
    rowOfEntry_.fill(-1, index_ ? index_->entries().size() : 0);
    for (int r = 0; r < rows_.size(); ++r)
        if (rows_[r].entry >= 0 && rows_[r].entry < rowOfEntry_.size())
            rowOfEntry_[rows_[r].entry] = r;
}

int LibraryListModel::rowOfEntry(int entry) const
{
    return entry >= 0 && entry < rowOfEntry_.size() ? rowOfEntry_[entry] : -1;
}

// LibraryListView compares the roles of a change with this list and lays rows out again if one of
// them is named or no role is named at all. A role that starts to influence sizes belongs here.
QList<int> LibraryListModel::rowHeightRoles()
{
    return {KindRole, CompactRole, LastInCardRole, Qt::SizeHintRole};
}

void LibraryListModel::replaceEntryIndexes(int removedAt, int insertedAt)
{
    if (removedAt == insertedAt)
        return;
    // Entry indexes between the two places shifted by one, so every row is renumbered.
    const auto remap = [removedAt, insertedAt](int i) {
        // The changed entry goes straight to its new place. The others first close the gap it
        // left, then make room for it: with removedAt 2 and insertedAt 5, entry 2 becomes 5, entry
        // 4 becomes 3, entry 5 becomes 4, and entry 6 goes to 5 and back to 6.
        if (i == removedAt)
            return insertedAt;
        const int shifted = i > removedAt ? i - 1 : i;
        return shifted >= insertedAt ? shifted + 1 : shifted;
    };
    // sections_ is renumbered along with the rows because a later toggle builds its rows from it;
    // old numbers there would show the wrong entries.
    for (LibraryIndex::Section& section : sections_)
        for (LibraryIndex::Subsection& sub : section.subsections)
            for (int& entry : sub.entries)
                entry = remap(entry);
    for (Row& row : rows_)
        if (row.entry >= 0)
            row.entry = remap(row.entry);
    indexRows();
}

void LibraryListModel::replaceEntry(int removedAt, int insertedAt)
{
    // The renumbering is needed even if the entry has no row, since it shifts the numbers of rows
    // that are shown.
    replaceEntryIndexes(removedAt, insertedAt);
    const int changed = rowOfEntry(insertedAt);
    if (changed < 0)
        return;
    // What an entry row shows; its height stays as it was.
    Q_EMIT dataChanged(index(changed), index(changed),
                       {Qt::DisplayRole, Qt::AccessibleTextRole, IdRole, LatinRole, CommonRole, ThumbnailRole});
}

bool LibraryListModel::moveEntryWithin(int removedAt, int insertedAt, int shift)
{
    // The rows still carry the numbers from before the update, so the entry is looked up by its
    // old place. All checks come before the first change, so a false return leaves the model
    // untouched.
    const int from = rowOfEntry(removedAt);
    const int to = from + shift;
    if (from < 0 || to < 0 || to >= rows_.size())
        return false;
    const int first = qMin(from, to), last = qMax(from, to);
    // A heading or a different depth in the stretch means that the move would cross into another
    // subsection.
    for (int r = first; r <= last; ++r)
        if (rows_[r].kind != RowKind::Entry || rows_[r].depth != rows_[from].depth)
            return false;
    // The subsection holding the rows, and the place of the moved entry in it.
    QList<int>* list = nullptr;
    qsizetype at = -1;
    for (LibraryIndex::Section& section : sections_) {
        for (LibraryIndex::Subsection& sub : section.subsections) {
            at = sub.entries.indexOf(removedAt);
            if (at >= 0) {
                list = &sub.entries;
                break;
            }
        }
        if (list)
            break;
    }
    // Adjacent unnamed subsections would have no heading between them, so the target is also
    // checked against the bounds of the entry's own subsection.
    if (!list || at + shift < 0 || at + shift >= list->size())
        return false;
    // First the rows' entry indexes follow the index's shift, then the entries change rows: each row keeps
    // its kind and card place (its height), only which entry it shows moves.
    replaceEntryIndexes(removedAt, insertedAt);
    // The moved entry is at the front of the stretch when it goes down and at the back when it
    // goes up. With shift 2, A B C becomes B C A; with shift -2, A B C becomes C A B.
    const auto rotate = [shift](auto begin, auto end) {
        if (shift > 0)
            std::rotate(begin, begin + 1, end);
        else
            std::rotate(begin, end - 1, end);
    };
    QVector<int> shown;
    shown.reserve(last - first + 1);
    for (int r = first; r <= last; ++r)
        shown.append(rows_[r].entry);
    rotate(shown.begin(), shown.end());
    for (int r = first; r <= last; ++r) {
        rows_[r].entry = shown[r - first];
        // Only the entries in this stretch changed rows, so the rest of rowOfEntry_ stays valid.
        rowOfEntry_[rows_[r].entry] = r;
    }
    const qsizetype a = qMin(at, at + shift), b = qMax(at, at + shift);
    // The stored subsection gets the same rotation as the rows, so that a rebuild after a toggle
    // gives the same order. The end is exclusive, hence b + 1.
    rotate(list->begin() + a, list->begin() + b + 1);
    Q_EMIT dataChanged(index(first), index(last),
                       {Qt::DisplayRole, Qt::AccessibleTextRole, IdRole, LatinRole, CommonRole, ThumbnailRole});
    return true;
}

// A null `subgroup` gives the key of the group's own header. As the query is part of the key, a
// header toggled during one search keeps its separate state in another.
QString LibraryListModel::keyFor(const QString& group, const QString* subgroup) const
{
    // Unit separators cannot occur in typed text, so query, group and subgroup stay apart.
    QString key = query_ + u'\x1f' + group;
    if (subgroup)
        key += u'\x1f' + *subgroup;
    return key;
}

bool LibraryListModel::expandedFor(const QString& key) const
{
    const auto it = remembered_.constFind(key);
    return it != remembered_.constEnd() ? it.value() : !query_.isEmpty();
}

QVector<LibraryListModel::Row> LibraryListModel::buildRows() const
{
    QVector<Row> rows;
    if (!index_)
        return rows;
    // An upper bound that counts every header as open and every subsection as named: 12 entries in
    // 3 subsections reserve 16 rows.
    qsizetype count = 0;
    for (const LibraryIndex::Section& section : sections_)
        count += section.count + 1 + section.subsections.size();
    rows.reserve(count);
    auto entryRow = [&](int entry, int depth) {
        Row row;
        row.kind = RowKind::Entry;
        row.entry = entry;
        row.depth = depth;
        return row;
    };
    for (const LibraryIndex::Section& section : sections_) {
        // Wide headings get no key, and that is what makes them fixed: toggle, flags and
        // CollapsibleRole all go by an empty key.
        if (!narrow_) {
            Row heading;
            heading.kind = RowKind::GroupHeading;
            heading.title = section.group + QStringLiteral(" (") + QString::number(section.count) + u')';
            rows.append(heading);
            for (const LibraryIndex::Subsection& sub : section.subsections) {
                if (!sub.name.isEmpty()) {
                    Row subheading;
                    subheading.kind = RowKind::SubgroupHeading;
                    subheading.title = sub.name;
                    subheading.depth = 1;
                    rows.append(subheading);
                }
                for (int entry : sub.entries)
                    rows.append(entryRow(entry, 1));
            }
            continue;
        }
        Row header;
        header.kind = RowKind::GroupHeading;
        header.title = section.group;
        header.subtitle = countedText(section.count, QStringLiteral("entry"), QStringLiteral("entries"));
        header.key = keyFor(section.group, nullptr);
        header.expanded = expandedFor(header.key);
        rows.append(header);
        // A collapsed header adds no rows for what is inside it, so those entries have no row at
        // all and rowOfEntry gives -1 for them.
        if (header.expanded) {
            for (const LibraryIndex::Subsection& sub : section.subsections) {
                if (sub.name.isEmpty()) {
                    for (int entry : sub.entries)
                        rows.append(entryRow(entry, 1));
                    continue;
                }
                Row subheader;
                subheader.kind = RowKind::SubgroupHeading;
                subheader.depth = 1;
                subheader.title = sub.name;
                subheader.subtitle =
                    countedText(sub.entries.size(), QStringLiteral("entry"), QStringLiteral("entries"));
                subheader.key = keyFor(section.group, &sub.name);
                subheader.expanded = expandedFor(subheader.key);
                rows.append(subheader);
                if (subheader.expanded)
                    for (int entry : sub.entries)
                        rows.append(entryRow(entry, 2));
            }
        }
        // The group's header was appended above, so there is a last row; in a collapsed group it
        // is the header itself.
        rows.last().lastInCard = true;
    }
    return rows;
}

void LibraryListModel::applyRows(QVector<Row> rows)
{
    // Only the stretch between the unchanged beginning and end is replaced, so the rows above a
    // toggled header keep their place on screen.
    qsizetype prefix = 0;
    while (prefix < rows.size() && prefix < rows_.size() && rows[prefix] == rows_[prefix])
        ++prefix;
    qsizetype suffix = 0;
    // Limiting the suffix to what the prefix left over keeps equal rows from being counted twice.
    while (suffix < rows.size() - prefix && suffix < rows_.size() - prefix &&
           rows[rows.size() - 1 - suffix] == rows_[rows_.size() - 1 - suffix])
        ++suffix;
    // A toggled header differs in `expanded`, so it is part of the replaced stretch. Opening the
    // second of three collapsed headers with two entries gives prefix 1 and suffix 1: one row is
    // removed and three are inserted.
    const int removeCount = int(rows_.size() - prefix - suffix);
    if (removeCount > 0) {
        beginRemoveRows(QModelIndex(), int(prefix), int(prefix) + removeCount - 1);
        rows_.remove(prefix, removeCount);
        // The map is renewed before the end call, because views may ask for rows as soon as that
        // signal arrives.
        indexRows();
        endRemoveRows();
    }
    const int insertCount = int(rows.size() - prefix - suffix);
    if (insertCount > 0) {
        beginInsertRows(QModelIndex(), int(prefix), int(prefix) + insertCount - 1);
        rows_.insert(prefix, insertCount, Row());
        for (int i = 0; i < insertCount; ++i)
            rows_[prefix + i] = rows[prefix + i];
        indexRows();
        endInsertRows();
    }
}

bool LibraryListModel::toggle(int row)
{
    if (!narrow_ || row < 0 || row >= rows_.size() || rows_[row].key.isEmpty())
        return false;
    // The new state is stored first, since buildRows learns it only through expandedFor.
    remembered_[rows_[row].key] = !rows_[row].expanded;
    applyRows(buildRows());
    return true;
}

int LibraryListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : int(rows_.size());
}

Qt::ItemFlags LibraryListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return Qt::NoItemFlags;
    const Row& row = rows_[index.row()];
    // Wide headings are plain text; everything else reacts to a click.
    if (row.kind != RowKind::Entry && row.key.isEmpty())
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QVariant LibraryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size() || !index_)
        return {};
    const Row& row = rows_[index.row()];
    // This needs row numbers that fit the index as it is now. After LibraryIndex::moveEntry they
    // are out of date until replaceEntry, moveEntryWithin or setContent has run, so nothing should
    // be read from the model in between.
    const LibraryIndex::Entry* entry = row.entry >= 0 ? &index_->entries()[row.entry] : nullptr;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Screen readers get both names, "Latin, common"; a heading falls through to its title for
        // either role.
        if (entry && role == Qt::AccessibleTextRole)
            return entry->common.isEmpty() ? entry->latin : entry->latin + QStringLiteral(", ") + entry->common;
        return entry ? entry->latin : row.title;
    case KindRole: return int(row.kind);
    case IdRole: return entry ? entry->id : QString();
    case LatinRole: return entry ? entry->latin : QString();
    case CommonRole: return entry ? entry->common : QString();
    case SubtitleRole: return row.subtitle;
    case ExpandedRole: return row.expanded;
    case CollapsibleRole: return !row.key.isEmpty();
    case CompactRole: return narrow_;
    case LastInCardRole: return row.lastInCard;
    case ThumbnailRole:
        return entry && thumbnails_ && row.entry < thumbnails_->size() ? thumbnails_->at(row.entry) : QString();
    case DepthRole: return row.depth;
    default: return {};
    }
}

QHash<int, QByteArray> LibraryListModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(KindRole, "kind");
    names.insert(IdRole, "entryId");
    names.insert(LatinRole, "latin");
    names.insert(CommonRole, "common");
    names.insert(SubtitleRole, "subtitle");
    names.insert(ExpandedRole, "expanded");
    names.insert(CollapsibleRole, "collapsible");
    names.insert(CompactRole, "compact");
    names.insert(LastInCardRole, "lastInCard");
    names.insert(ThumbnailRole, "thumbnail");
    names.insert(DepthRole, "depth");
    return names;
}
