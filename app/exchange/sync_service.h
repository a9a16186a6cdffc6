#pragma once
#include "exchange/import_preview.h"

#include <QSet>
#include <QString>
#include <functional>

class PlantStorage;

// Exchange bundles of one open library: export, inspection with the change report, and the reviewed
// apply. Calls are synchronous and may run on a worker thread; every failure raises an AppError whose
// sentence the screens show behind "Export error: " or "Import error: ".
class SyncService {
public:
    explicit SyncService(PlantStorage& storage);

    // What an export would write, from the records and file sizes alone.
    struct ExportSummary {
        int plants = 0;
        int photos = 0;
        qint64 photoBytes = 0;
        qint64 manifestBytes = 0;
        qint64 bundleBytesAtMost = 0;
    };

    // Applies every limit a reader enforces (counts, each photograph 1 B to 25 MB, the photographs'
    // total, the manifest's size, the bundle's size, the photograph name rule, names unique ignoring
    // case, live names unique) without writing anything. StateError names the limit and by how much.
    ExportSummary checkExport();

    // Writes the bundle of the whole library (deleted entries included) to `destination`: streamed from
    // the photograph files to a temporary file beside it, flushed, read back through the same validation
    // an import runs, and only then moved into place (an existing file there is replaced). On failure
    // nothing is left beside the destination and an existing file there is kept.
    ExportSummary exportBundle(const QString& destination);

    // Validates the bundle file completely (nothing it declares is trusted) and compares it with the
    // local library. Reads only: the library is never changed. The preview reads photograph bytes back
    // from the same file when applied, checking them against what was read here.
    ImportPreview inspect(const QString& bundlePath);

    struct ApplyResult {
        int written = 0;        // entries written
        int stagedPhotos = 0;   // photograph files added to photos/
        QString bundleBackup;   // backups/before-import-<microseconds>.tarnwick.zip (empty when nothing to do)
        QString databaseBackup; // backups/before-import-<microseconds>.sqlite
    };

    // Merges `preview` with the shared version taken for the entries in `approved` (incoming
    // identifiers; new entries are always taken). Checks everything first, then writes a verified
    // backup bundle and a verified copy of the database, stages the photographs as new files (created
    // exclusively, read back and compared) and writes entries, photograph records, presentation and
    // audit rows in one transaction. On failure the library is as before: staged files are removed
    // again, the backups stay. A preview with nothing to take writes nothing at all.
    ApplyResult apply(const ImportPreview& preview, const QSet<QString>& approved);

    // The points an apply passes, for crash tests that end the process there.
    enum class ApplyStep { BundleBackupWritten, DatabaseBackupWritten, PhotoStaged, BeforeCommit, Committed };
    static void setStepObserverForTesting(std::function<void(ApplyStep)> observer);

private:
    struct Snapshot;
    Snapshot _readSnapshot();
    // With `deferDeflatedSize`, a package whose size near the limit depends on how well the manifest
    // deflates is not refused here; _confirmSize() decides that later (the export does so while writing).
    ExportSummary _check(const Snapshot& snapshot, bool deferDeflatedSize = false);
    static void _confirmSize(const Snapshot& snapshot, ExportSummary& summary);
    // A backup compares every entry's SHA-256 with what was read from the photograph files; an export
    // relies on the CRCs checked by the read-back.
    ExportSummary _write(Snapshot snapshot, const QString& destination, bool replaceExisting, bool digests);
    ApplyResult _backup();

    PlantStorage& storage_;
};
