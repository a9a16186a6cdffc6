#pragma once
#include "storage/photo.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class PlantStorage;

// Reducing the photographs a library already holds, as adding them reduces new ones. Each photograph is
// replaced on its own: the new file is written whole (atomic write) before the record names it, and the
// record changes in one transaction, so an interruption at any point leaves every photograph with either its
// old or its new file and a record naming that file. When the name changes (a PNG becoming a JPEG) the
// old file is removed after the record; a file left by an interruption names a photograph whose record names
// another file, and sweepReplaced() removes it before every run.
namespace LibraryPhotoReduction {

struct Candidate {
    Photo photo;
    qint64 bytes = 0;
    qint64 estimatedBytes = 0; // what it would take reduced, about
};

struct Survey {
    QList<Candidate> candidates;
    qint64 bytes = 0;
    qint64 estimatedBytes = 0;
};

// The library's photographs over the intake limits (their file or their long side, read from the header),
// with what they would take reduced. Unreadable files are left out: the reduction would refuse them too.
Survey survey(PlantStorage& storage);

struct Outcome {
    int reduced = 0;
    qint64 bytesBefore = 0;
    qint64 bytesAfter = 0;
    QStringList failures; // "<file name>: <error>"
    bool cancelled = false;
};

// Reduces `candidates` on `threads` threads (decoding and encoding in parallel) until done or `cancel` is
// set; a photograph being replaced when cancel is set is finished first. `progress(done, total)` runs on a
// worker thread after each photograph. A photograph that fails is left as it was and named in `failures`.
Outcome reduce(PlantStorage& storage, const QList<Candidate>& candidates, const std::atomic<bool>& cancel,
               const std::function<void(int, int)>& progress = {}, int threads = 0);

// Removes the files of photos/ named "<id>.<extension>" for a photograph whose record names another file of
// that id: what an interrupted replacement leaves. Nothing else is touched (a deleted photograph's file has
// no record and stays). Returns how many were removed.
int sweepReplaced(PlantStorage& storage);

} // namespace LibraryPhotoReduction
