/*
 * Feeds deleted entries to item views by keeping two parallel lists, the entries and their
 * thumbnail paths, joined only by row number. A new list replaces both inside a model reset, so
 * views drop their old indexes. Each later read is answered from those lists, with the time text
 * worked out on request.
 */
#include "entry/deleted_entries_model.h"

#include <QDateTime>

DeletedEntriesModel::DeletedEntriesModel(QObject* parent) : QAbstractListModel(parent) {}

void DeletedEntriesModel::setEntries(QList<EntryRestore::DeletedEntry> entries, QVector<QString> thumbnails)
{
    beginResetModel();
    entries_ = std::move(entries);
    thumbnails_ = std::move(thumbnails);
    // Keeps one slot per entry: three entries with two paths get an empty third path, and surplus
    // paths are dropped.
    thumbnails_.resize(entries_.size());
    endResetModel();
}

const EntryRestore::DeletedEntry* DeletedEntriesModel::entryAt(int row) const
{
    // The pointer reaches into entries_, so it must not be kept across setEntries.
    return row >= 0 && row < entries_.size() ? &entries_[row] : nullptr;
}

int DeletedEntriesModel::rowOf(const QString& id) const
{
    for (int row = 0; row < entries_.size(); ++row)
        if (entries_[row].entry.id == id)
            return row;
    // entryAt turns this -1 into a null pointer.
    return -1;
}

QString DeletedEntriesModel::deletedText(qint64 deletedAtMicros)
{
    // Microseconds become milliseconds, so 1,500,000 becomes 1500; the text stops at minutes, so
    // the lost fraction never shows.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(deletedAtMicros / 1000, Qt::LocalTime);
    return QStringLiteral("Deleted ") + local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

int DeletedEntriesModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant DeletedEntriesModel::data(const QModelIndex& index, int role) const
{
    // An index from a proxy model counts rows in its own order and would pick the wrong entry
    // here.
    if (!index.isValid() || index.model() != this || index.column() != 0 || index.parent().isValid())
        return {};
    const EntryRestore::DeletedEntry* row = entryAt(index.row());
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case LatinRole: return row->entry.latin;
    case Qt::AccessibleTextRole: {
        QString text = row->entry.latin;
        if (!row->entry.common.isEmpty())
            text += QStringLiteral(", ") + row->entry.common;
        return QVariant(text + QStringLiteral(", ") + row->kind + QStringLiteral(", ") + deletedText(row->deletedAt));
    }
    case IdRole: return row->entry.id;
    case CommonRole: return row->entry.common;
    case KindRole: return row->kind;
    case DeletedAtRole: return row->deletedAt;
    case DeletedTextRole: return deletedText(row->deletedAt);
    case ThumbnailRole: return thumbnails_.value(index.row());
    default: return {};
    }
}

QHash<int, QByteArray> DeletedEntriesModel::roleNames() const
{
    // Starting from the base names keeps Qt's standard roles available by name.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "id");
    names.insert(LatinRole, "latin");
    names.insert(CommonRole, "common");
    names.insert(KindRole, "kind");
    names.insert(DeletedAtRole, "deletedAt");
    names.insert(DeletedTextRole, "deletedText");
    names.insert(ThumbnailRole, "thumbnail");
    return names;
}
