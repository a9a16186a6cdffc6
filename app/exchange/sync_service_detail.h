#pragma once
#include "exchange/sync_service.h"

#include "storage/photo.h"
#include "storage/plant.h"

// The library's entries and photograph records, read in one transaction; the manifest is built by the
// export check.
struct SyncService::Snapshot {
    QList<Plant> plants;
    QList<Photo> photos;
    mutable QByteArray manifest;
};

// Shared between the files of the sync service; not part of its interface.
namespace exchange_detail {
void reachStep(SyncService::ApplyStep step);
} // namespace exchange_detail
