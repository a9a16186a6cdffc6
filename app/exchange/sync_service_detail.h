#pragma once
#include "exchange/sync_service.h"

#include "storage/photo.h"
#include "storage/plant.h"

// The library's entries and photograph records, read in one transaction; the manifest is built by the
// export check.
struct SyncService::Snapshot {
    QList<Plant> plants;
    QList<Photo> photos;
    // The student's name the manifest carries (already cleaned); empty writes no member.
    QString studentName;
    mutable QByteArray manifest;
    // Set by a check that left the deflated size of a manifest near the size limit to be confirmed
    // later: the bundle's size without the manifest entry's data.
    mutable qint64 sizeWithoutManifest = -1;
};

// Shared between the files of the sync service; not part of its interface.
namespace SyncServiceDetail {
// The durable points an apply passes, reported to the step hook as steps of "exchange apply".
enum class ApplyStep { DatabaseBackupWritten, PhotosBackedUp, StagingRecorded, PhotoStaged, BeforeCommit, Committed };
void reachStep(ApplyStep step);
} // namespace SyncServiceDetail
