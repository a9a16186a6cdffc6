#pragma once
#include "photos/photo_presentation.h"
#include "storage/photo.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class SqliteDb;

// The three changes of a group's presentation on the open library database,
// each one transaction with its audit row. Any failure rolls the whole
// transaction back: no presentation row, photograph row or audit row changes,
// and the error reaches the caller unchanged. Made for one operation and
// discarded.
class PhotoPresentationStore {
public:
    explicit PhotoPresentationStore(SqliteDb& db) : db_(db) {}

    // Removes the photograph's row (its image file stays in photos/) and
    // renumbers the rest of the group; when it was the primary one the first
    // remaining photograph becomes primary.
    Photo deletePhoto(const QString& plantId, const QString& category, const QString& photoId);
    QList<PhotoPresentation> reorder(const QString& plantId, const QString& category, const QStringList& orderedIds);
    QList<PhotoPresentation> selectPrimary(const QString& plantId, const QString& category, const QString& photoId);

    // Read-only: the snapshot of the given photographs over every stored record.
    // Never creates the table.
    QList<PhotoPresentation> read(const QList<Photo>& photos);
    // Read-only: the same snapshot for the photographs of one entry, from that entry's rows alone.
    QList<PhotoPresentation> readEntry(const QString& plantId, const QList<Photo>& photos);

    // The table is not part of the initial schema; whoever writes presentation
    // rows creates it first.
    static const char* createTableStatement();
    static void ensureTable(SqliteDb& db);
    static bool tableExists(SqliteDb& db);
    // Every stored row, parsed; empty when the table does not exist.
    static QList<PhotoPresentation> readAll(SqliteDb& db);
    // INSERT OR REPLACE of one record.
    static void write(SqliteDb& db, const PhotoPresentation& record);

private:
    QList<PhotoPresentation> _reconcile(const QString& plantId, const QString& category,
                                        const std::optional<QStringList>& orderedIds = std::nullopt,
                                        const std::optional<QString>& primaryId = std::nullopt);

    SqliteDb& db_;
};
