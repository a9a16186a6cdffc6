#pragma once
#include "entry/entry_restore.h"

#include <QAbstractListModel>
#include <QVector>

// The rows of the "Recently deleted" list, one per tombstone, newest deletion first. Only the rows a
// view shows are painted (by DeletedEntryDelegate); no widget exists per row.
class DeletedEntriesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        LatinRole,
        CommonRole,
        KindRole,      // the entry kind as shown ("Plant", "Disease", ...)
        DeletedAtRole, // microseconds since the epoch
        DeletedTextRole,
        ThumbnailRole, // file path of the first photograph, or empty
    };

    explicit DeletedEntriesModel(QObject* parent = nullptr);

    // `thumbnails` holds one file path per row of `entries` (empty for none).
    void setEntries(QList<EntryRestore::DeletedEntry> entries, QVector<QString> thumbnails);
    const EntryRestore::DeletedEntry* entryAt(int row) const;
    int rowOf(const QString& id) const;

    // "Deleted <local date and time>", as each row shows it.
    static QString deletedText(qint64 deletedAtMicros);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<EntryRestore::DeletedEntry> entries_;
    QVector<QString> thumbnails_;
};
