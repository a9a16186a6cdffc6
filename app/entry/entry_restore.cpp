/*
 * Lists the entries marked deleted and brings one back by clearing that mark. The listing gathers
 * the tombstones first, then picks a first photograph for each, and sorts only at the end, because
 * the photo step finds its rows by position. Restoring runs its checks and its write inside one
 * database call, and a refusal is thrown before anything is saved.
 */
#include "entry/entry_restore.h"

#include "core/errors.h"
#include "photos/photo_presentation.h"
#include "storage/entry_types.h"
#include "storage/storage.h"

#include <QHash>
#include <algorithm>
#include <tuple>

namespace EntryRestore {

QList<DeletedEntry> deletedEntries(PlantStorage& storage)
{
    QList<DeletedEntry> out;
    QHash<QString, qsizetype> rowOf;
    for (Plant& plant : storage.allPlants(true)) {
        if (!plant.deleted)
            continue;
        DeletedEntry row;
        // The kind and the deletion time are read here because the plant is moved from just below.
        row.kind = EntryTypes::kind(plant);
        row.deletedAt = plant.updatedAt;
        row.entry = std::move(plant);
        // The size before the append is the index this row will get: the first tombstone maps to
        // 0, the second to 1.
        rowOf.insert(row.entry.id, out.size());
        out.append(std::move(row));
    }
    if (out.isEmpty())
        return out;

    QList<Photo> photos;
    for (const Photo& photo : storage.everyPhoto())
        if (rowOf.contains(photo.plantId))
            photos.append(photo);
    QHash<QString, PhotoPresentation> layout;
    try {
        for (const PhotoPresentation& record : storage.readPhotoPresentation(photos))
            layout.insert(record.photoId, record);
    } catch (const std::exception&) {
        layout.clear(); // without a readable layout the photographs keep the order they were added in
    }
    // The first photograph: earliest category, then the group's primary, then display order.
    auto rank = [&layout](const Photo& photo) {
        // A photograph without a record gets a default one, so photographs of one category that
        // all lack records are ordered by time, then identifier.
        const PhotoPresentation record = layout.value(photo.id);
        return std::make_tuple(PhotoCategories::all().indexOf(photo.category), record.isPrimary ? 0 : 1,
                               record.displayOrder, photo.updatedAt, photo.id);
    };
    for (const Photo& photo : std::as_const(photos)) {
        // One pass keeps the lowest rank seen so far for each entry; an entry without photographs
        // keeps an empty optional.
        std::optional<Photo>& first = out[rowOf.value(photo.plantId)].firstPhoto;
        if (!first || rank(photo) < rank(*first))
            first = photo;
    }
    // Reordering makes the positions in rowOf stale, so it must not be used after this.
    std::sort(out.begin(), out.end(), [](const DeletedEntry& a, const DeletedEntry& b) {
        if (a.deletedAt != b.deletedAt)
            return a.deletedAt > b.deletedAt;
        const int byName = a.entry.latin.compare(b.entry.latin, Qt::CaseInsensitive);
        return byName != 0 ? byName < 0 : a.entry.id < b.entry.id;
    });
    return out;
}

QString nameHeldBy(const Plant& liveEntry)
{
    // Latin "Acer rubrum" with common "red maple" gives "Acer rubrum (red maple)"; a blank common
    // name adds no brackets.
    QString holder = liveEntry.latin.trimmed();
    if (!liveEntry.common.trimmed().isEmpty())
        holder += QStringLiteral(" (") + liveEntry.common.trimmed() + QLatin1Char(')');
    // The refusal of saving, completed with the entry that holds the name.
    return PlantStorage::nameTakenText().chopped(1) + QStringLiteral(": the live entry ") + holder +
           QStringLiteral(" holds it.");
}

Plant restore(PlantStorage& storage, const QString& id)
{
    // One locked step, so no other save can take the name between the check and the write.
    return storage.withDatabase([&](SqliteDb&) {
        std::optional<Plant> stored = storage.byId(id);
        if (!stored)
            throw StateError(QStringLiteral("The deleted entry no longer exists."));
        if (!stored->deleted)
            throw StateError(QStringLiteral("This entry is not deleted."));
        Plant plant = std::move(*stored);
        if (plant.latin.trimmed().isEmpty())
            throw StateError(QStringLiteral("A name is required."));
        if (const std::optional<Plant> holder = storage.liveEntryNamed(plant.latin, plant.id, EntryTypes::kind(plant)))
            throw StateError(nameHeldBy(*holder));
        // Only the local copy changes here; the save below writes it.
        plant.deleted = false;
        storage.save(plant, QStringLiteral("restore"));
        return plant;
    });
}

} // namespace EntryRestore
