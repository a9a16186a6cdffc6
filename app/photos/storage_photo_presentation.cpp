// PlantStorage's photo presentation operations: guarded wrappers that hand the open database to the
// presentation store of the photos area.
#include "photos/photo_presentation_store.h"
#include "storage/storage.h"

// Returns the Photo that the store's deletePhoto hands back, with the change noted on plantId's
// entry through the same open handle.
Photo PlantStorage::deletePhoto(const QString& plantId, const QString& category, const QString& photoId)
{
    return withDatabase([&](SqliteDb& db) {
        // The write count has to be read before the store call: recordEntryChange gets it as the
        // value from before the operation, and a later reading would already include the store's
        // own writes.
        const qint64 writesBefore = writeCount(db);
        auto result = PhotoPresentationStore(db).deletePhoto(plantId, category, photoId);
        recordEntryChange(db, plantId, writesBefore);
        return result;
    });
}

QList<PhotoPresentation> PlantStorage::reorderPhotos(const QString& plantId, const QString& category,
                                                     const QStringList& orderedIds)
{
    // Follows the same three steps as deletePhoto: count, store call, recordEntryChange.
    return withDatabase([&](SqliteDb& db) {
        const qint64 writesBefore = writeCount(db);
        auto result = PhotoPresentationStore(db).reorder(plantId, category, orderedIds);
        recordEntryChange(db, plantId, writesBefore);
        return result;
    });
}

QList<PhotoPresentation> PlantStorage::setPrimaryPhoto(const QString& plantId, const QString& category,
                                                       const QString& photoId)
{
    return withDatabase([&](SqliteDb& db) {
        const qint64 writesBefore = writeCount(db);
        // The result is held in a local so that recordEntryChange can still run after the store
        // has finished and before the lambda returns.
        auto result = PhotoPresentationStore(db).selectPrimary(plantId, category, photoId);
        recordEntryChange(db, plantId, writesBefore);
        return result;
    });
}

QList<PhotoPresentation> PlantStorage::readPhotoPresentation(const QList<Photo>& photos)
{
    // Nothing is recorded here, so no write count is taken.
    return withReader([&](SqliteDb& db) { return PhotoPresentationStore(db).read(photos); });
}

QList<PhotoPresentation> PlantStorage::readEntryPhotoPresentation(const QString& plantId, const QList<Photo>& photos)
{
    // Unlike readPhotoPresentation this goes through withDatabase, not withReader.
    return withDatabase([&](SqliteDb& db) { return PhotoPresentationStore(db).readEntry(plantId, photos); });
}
