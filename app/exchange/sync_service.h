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
    // nothing is left beside the destination and an existing file there is kept. A non-empty
    // `studentName` is carried in the manifest (cleaned as BundleFormat::cleanStudentName does) for the
    // instructor's class table; readers that do not know it ignore it.
    ExportSummary exportBundle(const QString& destination, const QString& studentName = QString());

    // How the library can be exported: as one package when it fits the readers' limits, else as
    // several complete packages, each entry with its photographs (deleted entries too) in one of them.
    // `refusal` says why one package cannot hold it. StateError for what no split mends (a missing or
    // invalid photograph, two live entries of one name, one entry whose photographs alone exceed a
    // package).
    struct ExportPlan {
        int packages = 1;
        ExportSummary whole;
        QString refusal;
    };
    ExportPlan planExport();

    // The names of a split export beside `destination` ("Tarnwick-2026-03-05.tarnwick.zip" gives
    // "Tarnwick-2026-03-05-1-of-3.tarnwick.zip" and so on).
    static QStringList splitNames(const QString& destination, int packages);

    // Writes the library as several packages under splitNames(destination, n), each written and
    // verified as exportBundle() does (an existing file of one of these names is replaced). Returns
    // the files written, in order. On failure none of this run's files stays.
    // Every package carries `studentName` as exportBundle() does.
    QStringList exportSplit(const QString& destination, const QString& studentName = QString());

    // Validates the bundle file completely (nothing it declares is trusted) and compares it with the
    // local library. Reads only: the library is never changed. The preview reads photograph bytes back
    // from the same file when applied, checking them against what was read here.
    ImportPreview inspect(const QString& bundlePath);

    struct ApplyResult {
        int written = 0;        // entries written
        int stagedPhotos = 0;   // photograph files added to photos/
        int reusedPhotos = 0;   // incoming photographs whose bytes the library already had in place
        QString backupFolder;   // backups/before-import-<microseconds> (empty when nothing to do)
        QString databaseBackup; // its plants.sqlite; the photographs are in its photos/
    };

    // Merges `preview` with the shared version taken for the entries in `approved` (incoming
    // identifiers; new entries are always taken). Checks everything first, then writes the verified
    // backup of the library (below), stages the photographs as new files (created exclusively, read back
    // and compared; a photograph whose bytes the library already holds for that record keeps its file)
    // and writes entries, photograph records, presentation and audit rows in one transaction. The
    // files staged are recorded in the staging journal first, so a run ended meanwhile leaves nothing
    // that removeApplyLeftovers() does not find. Once committed, the files of records that were
    // replaced by other bytes are removed. On failure the library is as before: staged files are
    // removed again, the backup stays. A preview with nothing to take writes nothing at all.
    ApplyResult apply(const ImportPreview& preview, const QSet<QString>& approved);

    // What an apply needs room for (its backup and the staged photographs) against the room on the
    // library's drive, so an import that cannot be backed up is refused before anything is decided.
    void checkApplyRoom(const ImportPreview& preview);

    // The staging journal of an apply in the library folder. The name is frozen: an apply of one
    // version is cleaned up by the next start of another.
    static inline const QString StagingJournalName = QStringLiteral(".exchange-staging.json");

    // Run once the library is open, before anything else uses it: removes the photographs an apply
    // ended before its commit had staged (exactly those its journal names and no record names), the
    // journal, and the leftover temporaries of the backup and the journal, by their exact names.
    void removeApplyLeftovers();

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
    // The backup before an apply: a copy of the database (SQLite's own consistent copy, checked) and
    // of every photograph file it names (each compared by SHA-256 with the original), written to
    // backups/before-import-<microseconds>.part and renamed into place when complete. It holds a
    // library of any size: it is no exchange package and no package limit applies. On failure nothing
    // of it stays, nor a backups/ folder it made.
    ApplyResult _backup();
    // The library's entries in manifest order, cut into parts that each fit one package.
    QList<Snapshot> _split(const Snapshot& whole);

    static void discardBackup(const QString& folder, const QString& temp, const QString& target,
                              bool madeFolder) noexcept;
    static bool isStagedPhotoName(const QString& name);
    // Free bytes on a drive, answered by tests through the friend below (by the system otherwise).
    static std::function<qint64(const QString&)>& roomQueryForTesting();

    // The photographs' total a single package may hold; lowered by tests through the friend below.
    static qint64 exportPhotoLimit_;
    friend struct SyncServiceTestAccess;

    PlantStorage& storage_;
};
