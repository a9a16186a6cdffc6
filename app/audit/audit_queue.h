#pragma once
#include "audit/library_audit.h"
#include "storage/photo.h"
#include "storage/plant.h"

#include <QList>
#include <QString>
#include <optional>

class PlantStorage;

// One verification batch: a section of the course list, numbered in list order.
struct AuditBatch {
    int number = 0;
    QString section;
    int first = 0; // lowest and highest course-list number of the section
    int last = 0;
    int size = 0;

    // "Batch 2 · Shrubs (NC CPP #76–155)".
    QString label() const;
};

// How an audit's queue is first filled: the course list's slots with their library entries, each with the
// photo categories it has no photograph in. A slot without an entry is queued with a skip reason, so the
// progress counts every slot of the batch.
namespace AuditQueue {

// The sections of the loaded course list in number order; empty when the list is not loaded.
QList<AuditBatch> batches();

// The tasks of one batch, or of the whole library (every course-list slot, then every other live entry
// with slot -1) when `batch` is absent. Deleted entries are never queued.
QList<AuditTask> build(const QList<Plant>& plants, const QList<Photo>& photos, std::optional<int> batch);

// Reads the library, builds the queue and starts it (a new progress file carrying the batch number).
// Returns the number of queued tasks. Raises the storage's or the file helpers' error; on failure the
// previous queue and progress stay as they were or the queue is unchanged with a fresh progress file.
int start(PlantStorage& storage, std::optional<int> batch);

} // namespace AuditQueue
