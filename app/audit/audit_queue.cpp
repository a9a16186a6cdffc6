/*
 * Matches the course list with the library and turns the result into audit tasks. batches()
 * derives the numbered sections from the list, build() selects slots by section and pairs them
 * with plants by name, and start() feeds it stored data and hands the tasks to LibraryAudit.
 * build() works purely on its arguments and the course list, so it writes nothing.
 */
#include "audit/audit_queue.h"

#include "core/errors.h"
#include "storage/entry_types.h"
#include "storage/nc_cpp_batches.h"
#include "storage/storage.h"

#include <QHash>
#include <QSet>

namespace {

QString nameKey(const QString& latin)
{
    // Both sides of the name match go through this key, so " Acer Rubrum" and "acer rubrum" meet.
    return latin.trimmed().toLower();
}

QStringList missingCategories(const Plant& plant, const QSet<QString>& present)
{
    QStringList out;
    for (const QString& category : EntryTypes::photoLabels(EntryTypes::kind(plant)).keys())
        if (!present.contains(category))
            out.append(category);
    return out;
}

} // namespace

QString AuditBatch::label() const
{
    return QStringLiteral("Batch %1 · %2 (NC CPP #%3–%4)").arg(number).arg(section).arg(first).arg(last);
}

namespace AuditQueue {

QList<AuditBatch> batches()
{
    QList<AuditBatch> out;
    for (const NcCppEntry& e : NcCppBatches::entries()) {
        // A change of section opens a batch. Entries 1 and 2 in section A and 3 in B give batch 1
        // (first 1, last 2, size 2) and batch 2 (first 3, last 3, size 1).
        if (out.isEmpty() || out.last().section != e.section)
            out.append(AuditBatch{int(out.size()) + 1, e.section, e.number, e.number, 0});
        out.last().last = e.number;
        ++out.last().size;
    }
    return out;
}

QList<AuditTask> build(const QList<Plant>& plants, const QList<Photo>& photos, std::optional<int> batch)
{
    QHash<QString, QSet<QString>> categoriesOf;
    for (const Photo& photo : photos)
        categoriesOf[photo.plantId].insert(photo.category);
    // Course-list slots are plants; the first live plant of a name answers for its slot.
    QHash<QString, const Plant*> byName;
    for (const Plant& plant : plants)
        if (!plant.deleted && EntryTypes::isPlant(plant) && !byName.contains(nameKey(plant.latin)))
            byName.insert(nameKey(plant.latin), &plant);

    const QList<AuditBatch> all = batches();
    QString section;
    if (batch) {
        for (const AuditBatch& b : all)
            if (b.number == *batch)
                section = b.section;
        if (section.isEmpty())
            throw InvalidArgumentError(QStringLiteral("batch"), QString::number(*batch),
                                       QStringLiteral("There is no verification batch %1.").arg(*batch));
    }

    QList<AuditTask> tasks;
    QSet<QString> queuedIds;
    for (const NcCppEntry& slot : NcCppBatches::entries()) {
        if (batch && slot.section != section)
            continue;
        AuditTask task;
        task.slotNumber = slot.number;
        if (const Plant* plant = byName.value(nameKey(slot.scientificName))) {
            task.plant = *plant;
            task.missingPhotos = missingCategories(*plant, categoriesOf.value(plant->id));
            queuedIds.insert(plant->id);
        } else {
            task.skipReason = slot.scientificName + QStringLiteral(" is not in the library; skipped");
        }
        tasks.append(task);
    }
    if (!batch)
        for (const Plant& plant : plants) {
            // Besides entries outside the course list, this picks up a second live plant of the
            // same name, since only the first one answered for the slot.
            if (plant.deleted || queuedIds.contains(plant.id))
                continue;
            AuditTask task;
            task.plant = plant;
            task.missingPhotos = missingCategories(plant, categoriesOf.value(plant.id));
            tasks.append(task);
        }
    return tasks;
}

int start(PlantStorage& storage, std::optional<int> batch)
{
    // build() throws for an unknown batch number before startQueue() is reached.
    const QList<AuditTask> tasks = build(storage.allPlants(), storage.everyPhoto(), batch);
    LibraryAudit::startQueue(storage.root(), tasks, batch);
    return int(tasks.size());
}

} // namespace AuditQueue
