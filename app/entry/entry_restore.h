#pragma once
#include "storage/photo.h"
#include "storage/plant.h"

#include <QList>
#include <QString>
#include <optional>

class PlantStorage;

// Deleted entries (tombstones) and bringing one back. A tombstone keeps its row and its photographs, so
// restoring it is a save of the same entry with its deletion mark cleared.
namespace EntryRestore {

// One tombstone as the "Recently deleted" list shows it.
struct DeletedEntry {
    Plant entry;
    QString kind;                    // EntryTypes::kind of the entry
    qint64 deletedAt = 0;            // the tombstone's updated_at: when the deletion was saved
    std::optional<Photo> firstPhoto; // the first photograph in category and display order
};

// Every tombstone of the library, newest deletion first (ties by name, then identifier). Reads only.
QList<DeletedEntry> deletedEntries(PlantStorage& storage);

// Restores the tombstone `id` through the checks of saving, with the audit event "restore", and returns
// the entry as stored. Refuses (StateError, nothing written) when the entry is missing or not deleted,
// when its name is blank, and when a live entry of the same kind holds the name: that sentence names
// the live entry.
Plant restore(PlantStorage& storage, const QString& id);

// The sentence of the clash refusal for the live entry that holds the name.
QString nameHeldBy(const Plant& liveEntry);

} // namespace EntryRestore
