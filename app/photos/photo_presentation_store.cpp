/*
 * Reads and writes photo_presentation rows for a group of photographs and applies the three group
 * changes to them. Each change runs in one transaction through _reconcile, which loads the group's
 * photographs and stored records, lets PhotoPresentationLayout compute the new presentation and
 * writes back the records that differ, after which an audit row is added. The two read paths pass
 * stored rows to PhotoPresentationTransfer::snapshot and leave the database as it is. They test
 * for the table first, while the changing path creates it.
 */
#include "photos/photo_presentation_store.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/sqlite_db.h"
#include "photos/photo_presentation_transfer.h"
#include "storage/library_rows.h"

#include <QHash>
#include <QSet>

namespace {

// Presentation changes are stamped when they are written.
void insertAudit(SqliteDb& db, const QString& plantId, const QString& event, const QString& details)
{
    LibraryRows::insertAudit(db, plantId, event, nowMicros(), details);
}

// No ORDER BY is needed, because the display order comes from the layout rules and not from the
// order of this list.
QList<Photo> groupPhotos(SqliteDb& db, const QString& plantId, const QString& category)
{
    auto st = db.prepare("SELECT id, plant_id, category, file_name, updated_at, credit, source FROM photos "
                         "WHERE plant_id=? AND category=?");
    st.bind(1, plantId).bind(2, category);
    QList<Photo> out;
    while (st.step())
        out.append(Photo::fromRow(st));
    return out;
}

// The join selects records by the photograph's current plant and category, since the presentation
// table holds neither. A photograph without a record yields no row here, so the result may be
// shorter than groupPhotos; the layout rules fill the gap.
QList<PhotoPresentation> groupRecords(SqliteDb& db, const QString& plantId, const QString& category)
{
    auto st = db.prepare("SELECT m.*\n"
                         "FROM photo_presentation m\n"
                         "INNER JOIN photos p ON p.id=m.photo_id\n"
                         "WHERE p.plant_id=? AND p.category=?");
    st.bind(1, plantId).bind(2, category);
    const auto columns = PhotoPresentation::Columns::of(st);
    QList<PhotoPresentation> out;
    while (st.step())
        out.append(PhotoPresentation::fromRow(st, columns));
    return out;
}

} // namespace

const char* PhotoPresentationStore::createTableStatement()
{
    return "CREATE TABLE IF NOT EXISTS photo_presentation("
           "photo_id TEXT PRIMARY KEY NOT NULL, "
           "display_order INTEGER NOT NULL CHECK(display_order >= 0), "
           "is_primary INTEGER NOT NULL CHECK(is_primary IN (0,1)), "
           "updated_at INTEGER NOT NULL CHECK(updated_at >= 0), "
           "FOREIGN KEY(photo_id) REFERENCES photos(id) ON DELETE CASCADE)";
}

// IF NOT EXISTS makes repeated calls harmless, so _reconcile can run this before each change.
void PhotoPresentationStore::ensureTable(SqliteDb& db)
{
    db.exec(createTableStatement());
}

bool PhotoPresentationStore::tableExists(SqliteDb& db)
{
    auto st = db.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name='photo_presentation'");
    return st.step();
}

QList<PhotoPresentation> PhotoPresentationStore::readAll(SqliteDb& db)
{
    QList<PhotoPresentation> out;
    if (!tableExists(db))
        return out;
    auto st = db.prepare("SELECT * FROM photo_presentation");
    const auto columns = PhotoPresentation::Columns::of(st);
    while (st.step())
        out.append(PhotoPresentation::fromRow(st, columns));
    return out;
}

// photo_id is the primary key, so an existing row for the same photograph is replaced as a whole
// and the table keeps at most one row per photograph.
void PhotoPresentationStore::write(SqliteDb& db, const PhotoPresentation& record)
{
    auto st = db.prepare("INSERT OR REPLACE INTO photo_presentation(photo_id, display_order, is_primary, updated_at) "
                         "VALUES(?, ?, ?, ?)");
    st.bind(1, record.photoId)
        .bind(2, record.displayOrder)
        .bind(3, qint64(record.isPrimary ? 1 : 0))
        .bind(4, record.updatedAt);
    st.run();
}

// Shared by the three changes. With neither option set it only normalises the group; orderedIds
// takes precedence if both are set. It opens no transaction itself, so callers must run it inside
// one, or a failure between two writes would leave the group half renumbered.
QList<PhotoPresentation> PhotoPresentationStore::_reconcile(const QString& plantId, const QString& category,
                                                            const std::optional<QStringList>& orderedIds,
                                                            const std::optional<QString>& primaryId)
{
    // The table must exist before groupRecords joins it; in a library without one, the statement
    // would fail to prepare.
    ensureTable(db_);
    const QList<Photo> photos = groupPhotos(db_, plantId, category);
    const QList<PhotoPresentation> stored = groupRecords(db_, plantId, category);
    // One timestamp for the whole call, so the records changed together share the same updatedAt.
    const qint64 now = nowMicros();
    const QList<PhotoPresentation> result =
        orderedIds  ? PhotoPresentationLayout::reorder(stored, *orderedIds, photos, now)
        : primaryId ? PhotoPresentationLayout::selectPrimary(stored, *primaryId, photos, now)
                    : PhotoPresentationLayout::reconcile(stored, photos, now);

    // The map points into `stored`, which is const and outlives it, so no record is copied.
    QHash<QString, const PhotoPresentation*> previous;
    previous.reserve(stored.size());
    for (const PhotoPresentation& record : stored)
        previous.insert(record.photoId, &record);
    for (const PhotoPresentation& record : result) {
        // A photograph without a stored record gives a null pointer and is written. Otherwise the
        // full comparison, updatedAt included, skips untouched records: if orders 0,1,2 become
        // 0,2,1, the first record is not rewritten.
        const PhotoPresentation* before = previous.value(record.photoId);
        if (!before || *before != record)
            write(db_, record);
    }
    return result;
}

Photo PhotoPresentationStore::deletePhoto(const QString& plantId, const QString& category, const QString& photoId)
{
    Photo deleted;
    db_.transaction([&] {
        auto st = db_.prepare("SELECT id, plant_id, category, file_name, updated_at, credit, source FROM photos "
                              "WHERE id=? AND plant_id=? AND category=?");
        st.bind(1, photoId).bind(2, plantId).bind(3, category);
        QList<Photo> rows;
        while (st.step())
            rows.append(Photo::fromRow(st));
        // The query also matches plant and category, so an ID that exists in another group ends
        // here, before anything is written.
        if (rows.size() != 1)
            throw StateError(QStringLiteral("Photograph not found in the requested category."));
        deleted = rows.front();

        // Store the group as it is shown before the change, so the renumbering below starts from it.
        _reconcile(plantId, category);
        // The record is removed explicitly, so the result does not depend on foreign key
        // enforcement being switched on for this connection.
        auto dropRecord = db_.prepare("DELETE FROM photo_presentation WHERE photo_id=?");
        dropRecord.bind(1, photoId);
        dropRecord.run();
        auto dropPhoto = db_.prepare("DELETE FROM photos WHERE id=? AND plant_id=? AND category=?");
        dropPhoto.bind(1, photoId).bind(2, plantId).bind(3, category);
        dropPhoto.run();
        // Checked directly after the photograph's DELETE, because a later statement would replace
        // the change count.
        if (db_.changes() != 1)
            throw StateError(QStringLiteral("Photograph deletion was not unique."));
        // Closes the gap left by the deletion. With orders 0,1,2 and the middle photograph gone, 0
        // and 2 remain; the last becomes 1 and is the one order rewritten. A group that is now
        // empty writes nothing.
        _reconcile(plantId, category);
        insertAudit(db_, plantId, QStringLiteral("photo-delete:") + category, photoId);
    });
    return deleted;
}

QList<PhotoPresentation> PhotoPresentationStore::reorder(const QString& plantId, const QString& category,
                                                         const QStringList& orderedIds)
{
    QList<PhotoPresentation> result;
    db_.transaction([&] {
        // The list is wrapped explicitly so that even an empty one counts as a requested order and
        // is checked against the group, instead of falling back to a plain reconcile.
        result = _reconcile(plantId, category, QStringList(orderedIds));
        insertAudit(db_, plantId, QStringLiteral("photo-reorder:") + category,
                    QStringLiteral("Reordered %1 photographs").arg(result.size()));
    });
    return result;
}

QList<PhotoPresentation> PhotoPresentationStore::selectPrimary(const QString& plantId, const QString& category,
                                                               const QString& photoId)
{
    QList<PhotoPresentation> result;
    db_.transaction([&] {
        result = _reconcile(plantId, category, std::nullopt, photoId);
        insertAudit(db_, plantId, QStringLiteral("photo-primary:") + category, photoId);
    });
    return result;
}

QList<PhotoPresentation> PhotoPresentationStore::read(const QList<Photo>& photos)
{
    // Every stored row is checked, as the snapshot would check it, but only the rows of the requested
    // photographs are turned into records: the snapshot drops the others anyway.
    QList<PhotoPresentation> records;
    if (tableExists(db_)) {
        // Identifiers are held as UTF-8 so that they can be compared with the column's bytes
        // directly, without building a QString for each row of the table.
        QSet<QByteArray> wanted;
        wanted.reserve(photos.size());
        for (const Photo& photo : photos)
            wanted.insert(photo.id.toUtf8());
        auto st = db_.prepare("SELECT * FROM photo_presentation");
        const auto columns = PhotoPresentation::Columns::of(st);
        while (st.step()) {
            // Validation comes before the filter, so a malformed row fails the read even when its
            // photograph was not requested.
            PhotoPresentation::validateRow(st, columns);
            const std::string_view id = st.utf8View(columns.photoId);
            // fromRawData wraps the column's bytes without copying. The wrapper serves this one
            // lookup and is gone before the next step() can invalidate them.
            if (wanted.contains(QByteArray::fromRawData(id.data(), qsizetype(id.size()))))
                records.append(PhotoPresentation::fromRow(st, columns));
        }
    }
    return PhotoPresentationTransfer::snapshot(records, photos);
}

// `photos` should hold photographs of this plantId only: records of other entries are not loaded,
// so a photograph from elsewhere would get a computed presentation in place of its stored one.
// Unlike read, a malformed row of another entry does not fail this call.
QList<PhotoPresentation> PhotoPresentationStore::readEntry(const QString& plantId, const QList<Photo>& photos)
{
    // Groups are per entry and category, so the entry's own rows give the same snapshot as the whole
    // table does for its photographs, through the photographs' plant index instead of a full scan.
    QList<PhotoPresentation> records;
    if (tableExists(db_)) {
        auto st = db_.prepare("SELECT m.* FROM photo_presentation m INNER JOIN photos p ON p.id=m.photo_id "
                              "WHERE p.plant_id=?");
        st.bind(1, plantId);
        const auto columns = PhotoPresentation::Columns::of(st);
        while (st.step())
            records.append(PhotoPresentation::fromRow(st, columns));
    }
    return PhotoPresentationTransfer::snapshot(records, photos);
}
