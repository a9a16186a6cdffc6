/*
 * Turns the plant library into zip packages for exchange and prepares the import of such a
 * package. Export takes one consistent snapshot, checks it against the format's limits, writes a
 * temporary archive, reads it back and renames it into place only when it matches; a library too
 * large for one package is divided into parts that go through the same write. The import side
 * compares a package with the library for a preview, estimates the disk room needed and makes a
 * verified backup. A clean-up removes staged photographs and half-written backups that an
 * interrupted import left, recognising them by journal entries and strict name patterns.
 */
#include "exchange/sync_service.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/file_stream.h"
#include "core/file_tree.h"
#include "core/hashing.h"
#include "core/ids.h"
#include "core/parallel_for.h"
#include "core/platform_files.h"
#include "core/platform_file_system.h"
#include "core/platform_paths.h"
#include "core/step_hook.h"
#include "exchange/bundle_format.h"
#include "exchange/bundle_reader.h"
#include "exchange/change_report.h"
#include "exchange/sync_service_detail.h"
#include "exchange/zip_archive.h"
#include "photos/photo_presentation_transfer.h"
#include "storage/storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <optional>

using namespace BundleFormat;
using SyncServiceDetail::ApplyStep;

namespace {

// The photograph bytes of an inspected bundle, read back from the bundle file when applied. copy() may
// run on several threads at once: each takes a reader of its own from a small pool.
class BundlePhotoBytes : public PhotoBytesSource {
public:
    BundlePhotoBytes(const QString& path, QHash<QString, BundlePhotoEntry> entries)
        : path_(path), entries_(std::move(entries))
    {
    }
    // Answers from the entry list taken at inspection without opening the bundle. An unknown name
    // gives nullopt here, while copy() throws for it.
    std::optional<PhotoBytesInfo> info(const QString& entryName) const override
    {
        const auto it = entries_.constFind(entryName);
        if (it == entries_.constEnd())
            return std::nullopt;
        return PhotoBytesInfo{it->size, it->sha256};
    }
    // The lock covers just taking a reader and giving it back, so the copying itself runs in
    // parallel. If the copy throws, the reader is destroyed rather than returned to the pool, and
    // the next call opens a fresh one.
    void copy(const QString& entryName, const std::function<void(const char*, qint64)>& sink) override
    {
        const auto it = entries_.constFind(entryName);
        if (it == entries_.constEnd())
            throw FormatError(QStringLiteral("Missing or invalid photograph bytes."));
        std::unique_ptr<BundleEntryReader> reader;
        {
            QMutexLocker lock(&mutex_);
            if (!idle_.empty()) {
                reader = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        // Created outside the lock, so opening the bundle does not hold up other threads. The pool
        // therefore grows to at most the number of copies that ran at the same time.
        if (!reader)
            reader = std::make_unique<BundleEntryReader>(path_);
        reader->copy(entryName, *it, sink);
        QMutexLocker lock(&mutex_);
        idle_.push_back(std::move(reader));
    }

private:
    const QString path_;
    // Const after construction, which lets info() and copy() read it without the mutex.
    const QHash<QString, BundlePhotoEntry> entries_;
    // Guards idle_ alone. A reader that has been taken out belongs to one thread until it is put
    // back.
    QMutex mutex_;
    std::vector<std::unique_ptr<BundleEntryReader>> idle_;
};

// Gives the excess as text for the refusal messages. Call it only once value is known to be above
// limit, as the callers do.
QString over(qint64 value, qint64 limit)
{
    return megabytes(value - limit);
}

QByteArray buildManifest(const QString& deviceId, const QString& studentName, const QList<Plant>& plants,
                         const QList<Photo>& photos)
{
    // The entries' JSON texts are made in parallel, a batch at a time so only one batch of texts exists
    // besides the manifest, and joined into the same compact text a single dump of the whole manifest
    // object gives.
    constexpr qsizetype Batch = 2048;
    Json head = Json::object();
    head["format"] = json::str(FormatName);
    head["schema"] = ExportSchema;
    head["from_device"] = json::str(deviceId);
    if (!studentName.isEmpty())
        head[StudentNameMember.toStdString()] = json::str(studentName);
    QByteArray out = json::compactUtf8(head);
    // The head always has at least three members, so dropping its brace and going on with a comma
    // gives valid JSON. The brace comes back with the closing text at the end.
    out.chop(1); // the closing brace
    out += ",\"plants\":[";
    for (qsizetype first = 0; first < plants.size(); first += Batch) {
        // With 5000 plants the batches hold 2048, 2048 and 904 entries.
        const qsizetype batch = std::min(Batch, plants.size() - first);
        const std::vector<QByteArray> texts = parallelMap<QByteArray>(
            batch, defaultParallelism(), [&](qsizetype i) { return json::compactUtf8(plants.at(first + i).toJson()); });
        // A one-time estimate that takes the first entry's length, plus a margin, as typical of
        // them all. A wrong guess costs a reallocation or some spare room, which squeeze() gives
        // back at the end; the text is the same either way.
        if (first == 0)
            out.reserve(out.size() + (texts.empty() ? 0 : texts.front().size() + 64) * plants.size() +
                        photos.size() * 200);
        for (size_t i = 0; i < texts.size(); ++i) {
            // The index counts across batches, so the first entry of the second batch still gets
            // its comma and only the very first entry of the list goes without.
            if (first + qsizetype(i))
                out += ',';
            out += texts.at(i);
        }
    }
    out += "],\"photos\":[";
    for (qsizetype i = 0; i < photos.size(); ++i) {
        if (i)
            out += ',';
        out += json::compactUtf8(photos.at(i).toJson());
    }
    out += "]}";
    out.squeeze();
    return out;
}

} // namespace

namespace SyncServiceDetail {
void reachStep(ApplyStep step)
{
    // Indexed by the numeric value of ApplyStep, so the texts must stay in the order of the
    // enumerators, and a new step needs its text at the matching position.
    static const char* const names[] = {"database backup written", "photographs backed up", "staging recorded",
                                        "photograph staged",       "before commit",         "committed"};
    StepHook::reached(QStringLiteral("exchange apply"), QString::fromLatin1(names[int(step)]));
}
} // namespace SyncServiceDetail

// Read by both _check and _split, so a changed value moves the refusal and the division into parts
// together.
qint64 SyncService::exportPhotoLimit_ = MaxTotalPhotoBytes;

// Returns a reference so that a test can assign a query. It lasts for the whole process: until it
// is set back to empty, checkApplyRoom asks it instead of the drive.
std::function<qint64(const QString&)>& SyncService::roomQueryForTesting()
{
    static std::function<qint64(const QString&)> query;
    return query;
}

bool SyncService::isStagedPhotoName(const QString& name)
{
    // "import_" + microseconds + "_" + n + extension, as the apply chooses them.
    static const QRegularExpression pattern(QStringLiteral("^import_[0-9]+_[0-9]+\\.(jpg|jpeg|png|webp)$"));
    // Clean-up deletes a journalled photograph only if its name passes here, so the names given
    // while staging and this pattern must change together. "import_12_3.jpg" passes;
    // "import_12.jpg" and "import_12_3.JPG" do not.
    return pattern.match(name).hasMatch();
}

SyncService::SyncService(PlantStorage& storage) : storage_(storage) {}

SyncService::Snapshot SyncService::_readSnapshot()
{
    Snapshot snapshot;
    // One read transaction: a photograph added meanwhile cannot name an entry missing from the bundle.
    storage_.withDatabase([&](SqliteDb& db) {
        // A plain BEGIN takes no lock yet; SQLite fixes the view at the first read, and the second
        // list is then read from that same view.
        db.exec("BEGIN");
        try {
            snapshot.plants = storage_.allPlants(true);
            snapshot.photos = storage_.everyPhoto();
            db.exec("COMMIT");
        } catch (...) {
            // The transaction must not stay open on the connection, and a failing rollback must
            // not hide the error that led here.
            db.rollbackQuietly();
            throw;
        }
    });
    return snapshot;
}

// Throws StateError at the first rule the library breaks, with the cheap counts tested before any
// file is touched. Besides the summary it fills the snapshot's manifest and sizeWithoutManifest,
// which _confirmSize and _write use afterwards. With deferDeflatedSize the caller has to call
// _confirmSize itself, or an oversized package goes unnoticed at this stage.
SyncService::ExportSummary SyncService::_check(const Snapshot& snapshot, bool deferDeflatedSize)
{
    ExportSummary summary;
    summary.plants = int(snapshot.plants.size());
    summary.photos = int(snapshot.photos.size());
    if (summary.plants > MaxPlants)
        throw StateError(QStringLiteral("Cannot export: the library has %1 entries, %2 more than the %3 a "
                                        "synchronization package may hold.")
                             .arg(summary.plants)
                             .arg(summary.plants - MaxPlants)
                             .arg(MaxPlants));
    if (summary.photos > MaxPhotos)
        throw StateError(QStringLiteral("Cannot export: the library has %1 photographs, %2 more than the %3 a "
                                        "synchronization package may hold.")
                             .arg(summary.photos)
                             .arg(summary.photos - MaxPhotos)
                             .arg(MaxPhotos));
    QSet<QString> liveKeys;
    for (const Plant& plant : snapshot.plants) {
        // Deleted entries travel too but claim no name, so a deleted entry and a live one may
        // share theirs.
        if (plant.deleted)
            continue;
        const QString key = nameKey(plant);
        if (liveKeys.contains(key))
            throw StateError(QStringLiteral("Cannot export: two entries are named %1. Rename one of them before "
                                            "syncing.")
                                 .arg(plant.latin.trimmed()));
        liveKeys.insert(key);
    }
    // The manifest is built while the photograph files are looked at (in parallel; what each record
    // gets reported for still follows the record order).
    ResultBeside<QByteArray> manifest(
        [deviceId = storage_.deviceId(), name = snapshot.studentName, plants = snapshot.plants,
         photos = snapshot.photos] { return buildManifest(deviceId, name, plants, photos); });
    // The defaults describe a missing file, and size stays 0 for whatever is not a plain file. The
    // loop below turns both into messages.
    struct FileState {
        EntryType type = EntryType::Absent;
        qint64 size = 0;
    };
    const std::vector<FileState> files =
        parallelMap<FileState>(snapshot.photos.size(), defaultParallelism(), [&](qsizetype i) {
            const QString path = storage_.photoFile(snapshot.photos.at(i));
            FileState state;
            state.type = entryTypeOr(path, EntryType::Other);
            if (state.type == EntryType::File)
                state.size = QFileInfo(path).size();
            return state;
        });
    // Per entry: a local and a central header with the name twice, and room for the extra fields.
    qint64 overhead = 22 + 76 + 1024;
    QSet<QString> lowerNames;
    lowerNames.reserve(snapshot.photos.size());
    for (qsizetype i = 0; i < snapshot.photos.size(); ++i) {
        const Photo& photo = snapshot.photos.at(i);
        // Compared in lower case, so "A.jpg" and "a.jpg" clash: on a file system that ignores case
        // they would be one file.
        const QString lower = photo.fileName.toLower();
        if (!isValidPhotoFileName(photo.fileName) || lowerNames.contains(lower))
            throw StateError(QStringLiteral("Duplicate or invalid photo file name: ") + photo.fileName);
        lowerNames.insert(lower);
        if (files.at(i).type != EntryType::File)
            throw StateError(QStringLiteral("Cannot export: %1 photo for %2 is missing. Restore or replace it before "
                                            "syncing.")
                                 .arg(photo.category, photo.plantId));
        const qint64 size = files.at(i).size;
        // A size that cannot be read comes back from QFileInfo as 0, so it is refused here as
        // well.
        if (size <= 0 || size > MaxPhotoBytes)
            throw StateError(QStringLiteral("Cannot export: %1 photo for %2 is empty or exceeds 25 MB.")
                                 .arg(photo.category, photo.plantId));
        summary.photoBytes += size;
        // If the prefix and the file name have 40 characters together, this adds 76 + 80 + 128 =
        // 284 bytes. The add lambda in _split uses the same sum; change both together, or parts
        // may be planned that this check refuses.
        overhead += 76 + 2 * (PhotoPrefix.size() + photo.fileName.size()) + 2 * 64;
    }
    if (summary.photoBytes > exportPhotoLimit_)
        throw StateError(QStringLiteral("Cannot export: the photographs total %1, %2 over the 300 MB a "
                                        "synchronization package may hold. Export / backup can write the library "
                                        "as several packages instead.")
                             .arg(megabytes(summary.photoBytes), over(summary.photoBytes, exportPhotoLimit_)));
    // Taken only after the photograph checks, whose errors therefore come before any failure in
    // making the manifest.
    snapshot.manifest = manifest.result();
    summary.manifestBytes = snapshot.manifest.size();
    if (summary.manifestBytes > MaxManifestBytes)
        throw StateError(QStringLiteral("Cannot export: the record list would take %1, %2 over the 15 MB a "
                                        "synchronization package may hold.")
                             .arg(megabytes(summary.manifestBytes), over(summary.manifestBytes, MaxManifestBytes)));
    // zlib's bound on deflated output, and only near the limit the deflated size itself (zlib's output
    // adds a few header bytes to it).
    const qint64 raw = summary.manifestBytes;
    // For a manifest of 1,048,576 bytes the added terms are 256 + 64 + 0 + 13, so it is counted as
    // 1,048,909 bytes. The result is a ceiling, not the size the file will have.
    summary.bundleBytesAtMost = summary.photoBytes + overhead + raw + (raw >> 12) + (raw >> 14) + (raw >> 25) + 13;
    // A negative value tells _confirmSize that the ceiling already fits and nothing needs
    // deflating.
    snapshot.sizeWithoutManifest = -1;
    if (summary.bundleBytesAtMost > MaxBundleBytes) {
        // Kept apart from the manifest's share so that _confirmSize can add the real deflated size
        // in place of the ceiling.
        snapshot.sizeWithoutManifest = summary.photoBytes + overhead;
        if (!deferDeflatedSize)
            _confirmSize(snapshot, summary);
    }
    return summary;
}

// Replaces the ceiling in the summary by photographs, headers and the manifest's actual deflated
// size, then refuses if that is still too much. It needs a snapshot that _check has been through,
// since the manifest and the marker come from there. Deflating a large manifest takes time, which
// is why _write runs this beside the archive writer.
void SyncService::_confirmSize(const Snapshot& snapshot, ExportSummary& summary)
{
    if (snapshot.sizeWithoutManifest < 0)
        return;
    // The manifest is deflated as fast as zlib can (as in the bundle itself).
    summary.bundleBytesAtMost = snapshot.sizeWithoutManifest + qCompress(snapshot.manifest, 1).size();
    if (summary.bundleBytesAtMost > MaxBundleBytes)
        throw StateError(
            QStringLiteral("Cannot export: the package would take up to %1, %2 over the 300 MB a "
                           "synchronization package may hold. Export / backup can write the library as several "
                           "packages instead.")
                .arg(megabytes(summary.bundleBytesAtMost), over(summary.bundleBytesAtMost, MaxBundleBytes)));
}

// Runs every check, including making the manifest, and then drops the snapshot. An export started
// later reads the library anew and can therefore come to another answer.
SyncService::ExportSummary SyncService::checkExport()
{
    return _check(_readSnapshot());
}

// Takes the snapshot by value because it empties the plant list on the way. The destination is not
// touched until the archive has been written, flushed, read back and compared; a failure before
// that removes just the temporary file. digests goes to the writer and to the read-back alike, so
// the sha256 values compared at the end were made under the same setting.
SyncService::ExportSummary SyncService::_write(Snapshot snapshot, const QString& destination, bool replaceExisting,
                                               bool digests)
{
    // Defers the deflated size: near the limit it is worked out below, while the worker is already
    // writing.
    ExportSummary summary = _check(snapshot, true);
    // The entries are in the manifest now; the decoder below makes its own records from it.
    snapshot.plants = QList<Plant>();
    releaseFreedMemory();
    const QFileInfo target(destination);
    const QString folder = target.absolutePath();
    // In the destination's own folder, so the final rename stays within one file system. The
    // random id keeps two exports to the same name from sharing a temporary file.
    const QString temp =
        folder + QStringLiteral("/.") + target.fileName() + QLatin1Char('.') + randomId() + QStringLiteral(".part");
    // The archive is written on a worker while the import's own decoder checks the manifest's records
    // here, so the read-back below only has to find exactly these bytes in the archive. Work handed to
    // other threads reports its failure back as it is, to be raised here.
    QList<std::shared_ptr<const ZipWrittenFile>> written;
    // Declared before the workers so they are joined (in reverse order) before it goes.
    std::optional<ThreadBeside> writing, flushing;
    // An export of a large library passes a few hundred megabytes through the heap in pieces; they go
    // back to the system afterwards rather than stay with the program.
    struct GiveBackMemory {
        ~GiveBackMemory() { releaseFreedMemory(); }
    } giveBackMemory;
    try {
        // The worker uses snapshot by reference and appends to written. Until wait() returns, this
        // thread may only read snapshot and must leave written alone.
        writing.emplace([&] {
            ZipWriter zip(temp);
            zip.addData(ManifestName, snapshot.manifest);
            for (const Photo& photo : snapshot.photos)
                written.append(zip.addFile(PhotoPrefix + photo.fileName, storage_.photoFile(photo), digests));
            zip.close(false);
        });
        BundleContents known;
        // Held back rather than raised at once, so that a size refusal or a write error is
        // reported first. It is rethrown inside the next try block, where a FormatError becomes
        // the message about the failed check.
        std::exception_ptr decodeFailure;
        try {
            known = decodeBundleManifest(snapshot.manifest, ManifestRecords::CheckEntriesOnly);
        } catch (...) {
            decodeFailure = std::current_exception();
        }
        // May throw while the worker is still writing; the outer catch joins the worker before it
        // discards the file.
        _confirmSize(snapshot, summary);
        // Raises the worker's failure, if there was one. From here on written is complete and in
        // the order of snapshot.photos.
        writing->wait();
        // The file goes to disk while it is read back; it is moved into place only when both are done.
        flushing.emplace([temp] { FileOps::flushFile(temp); });
        BundleContents check;
        try {
            if (decodeFailure)
                std::rethrow_exception(decodeFailure);
            check = readBundle(temp, digests, &known);
        } catch (const FormatError& error) {
            throw StateError(QStringLiteral("The written package did not pass its check: ") + error.sentence());
        }
        // A failed flush surfaces here, before the existing destination is touched.
        flushing->wait();
        FileOps::flushDirectory(folder);
        // The manifest must hash the same and the number of photographs must agree; then each
        // photograph is looked up by its archive name and compared in size and digest. Position i
        // means the same photograph in written and in snapshot.photos, and the loop ends at the
        // first mismatch.
        bool same = check.manifestSha256 == known.manifestSha256 && check.photos.size() == written.size();
        for (qsizetype i = 0; same && i < written.size(); ++i) {
            const auto entry = check.photoEntries.constFind(PhotoPrefix + snapshot.photos.at(i).fileName);
            same = entry != check.photoEntries.constEnd() && entry->size == written.at(i)->bytes &&
                   entry->sha256 == written.at(i)->sha256;
        }
        if (!same)
            throw StateError(QStringLiteral("The written package does not match the library; it was not saved."));
        // The older package goes only now that its replacement has passed the comparison. Anything
        // but a plain file is left alone.
        if (replaceExisting && entryType(destination) == EntryType::File)
            FileOps::removeFile(destination);
        FileOps::renamePath(temp, destination);
    } catch (...) {
        // The writer may still be creating the file.
        writing.reset();
        // The flush works on the same file, so it too has to end before the file is discarded.
        flushing.reset();
        FileOps::discardFile(temp);
        throw;
    }
    return summary;
}

SyncService::ExportSummary SyncService::exportBundle(const QString& destination, const QString& studentName)
{
    // Looked at before the library is read, so a folder standing at the chosen place is refused
    // without any work done.
    const EntryType existing = entryType(destination);
    if (existing != EntryType::Absent && existing != EntryType::File)
        throw StateError(QStringLiteral("Cannot export: something other than a file is in the way at the chosen "
                                        "location."));
    Snapshot snapshot = _readSnapshot();
    snapshot.studentName = cleanStudentName(studentName);
    return _write(std::move(snapshot), destination, true, false);
}

// Fills parts greedily in the order of the entries, keeping an entry and its photographs together,
// and never goes back to an earlier part. There is always at least one part, even for an empty
// library. Sizes are estimates: each part still goes through _check, which also reports missing or
// invalid files.
QList<SyncService::Snapshot> SyncService::_split(const Snapshot& whole)
{
    // Budgets below the readers' limits, with room for the headers and the manifest's own text.
    constexpr qint64 ManifestBudget = MaxManifestBytes - (qint64(64) << 10);
    constexpr qint64 BundleBudget = MaxBundleBytes - (qint64(1) << 20);
    QHash<QString, int> plantIndex;
    // Maps ids to positions so that photographs can be grouped in one pass instead of searching
    // the plants for each of them.
    for (qsizetype i = 0; i < whole.plants.size(); ++i)
        plantIndex.insert(whole.plants.at(i).id, int(i));
    // Each entry with its photographs; a photograph whose entry is missing goes with the first part,
    // where the reader's check names the fault as it would for a single package.
    QList<QList<qsizetype>> photosOf(whole.plants.size());
    QList<qsizetype> strays;
    for (qsizetype i = 0; i < whole.photos.size(); ++i) {
        const auto it = plantIndex.constFind(whole.photos.at(i).plantId);
        (it == plantIndex.constEnd() ? strays : photosOf[*it]).append(i);
    }
    // A missing file counts as 0 bytes here; _check names it when the part that holds it is
    // checked.
    const std::vector<qint64> sizes = parallelMap<qint64>(whole.photos.size(), defaultParallelism(), [&](qsizetype i) {
        const QString path = storage_.photoFile(whole.photos.at(i));
        return entryType(path) == EntryType::File ? QFileInfo(path).size() : qint64(0);
    });
    QList<Snapshot> parts;
    struct Totals {
        // The starting 512 is counted once for each part, not for each entry.
        qint64 photoBytes = 0, overhead = 0, manifest = 512;
        qsizetype photos = 0, plants = 0;
    } totals;
    // Counts the manifest at its full size, not deflated, so the estimate leans towards smaller
    // parts.
    auto fits = [&](const Totals& t) {
        return t.photoBytes <= exportPhotoLimit_ && t.photos <= MaxPhotos && t.plants <= MaxPlants &&
               t.manifest <= ManifestBudget && t.photoBytes + t.overhead + t.manifest <= BundleBudget;
    };
    auto add = [&](Totals& t, qsizetype photo) {
        const Photo& p = whole.photos.at(photo);
        t.photoBytes += sizes[size_t(photo)];
        t.overhead += 76 + 2 * (PhotoPrefix.size() + p.fileName.size()) + 2 * 64;
        // The extra byte is the comma between entries.
        t.manifest += json::compactUtf8(p.toJson()).size() + 1;
        ++t.photos;
    };
    parts.append(Snapshot());
    for (qsizetype photo : std::as_const(strays)) {
        add(totals, photo);
        parts.last().photos.append(whole.photos.at(photo));
    }
    for (qsizetype i = 0; i < whole.plants.size(); ++i) {
        Totals entry;
        // Overwrites the starting 512, so adding this entry to a part does not count that
        // allowance a second time.
        entry.manifest = json::compactUtf8(whole.plants.at(i).toJson()).size() + 1;
        entry.plants = 1;
        for (qsizetype photo : std::as_const(photosOf.at(i)))
            add(entry, photo);
        Totals together = totals;
        together.photoBytes += entry.photoBytes;
        together.overhead += entry.overhead;
        together.manifest += entry.manifest;
        together.photos += entry.photos;
        together.plants += entry.plants;
        // With a limit of 300 MB, entries with 200, 90 and 50 MB of photographs give a first part
        // of 290 MB, and the third entry opens a second part. The test for a part already in use
        // avoids leaving an empty part behind when the very first entry is too large by itself.
        if (!fits(together) && (totals.plants > 0 || totals.photos > 0)) {
            parts.append(Snapshot());
            Totals alone = entry;
            alone.manifest += 512;
            together = alone;
        }
        // Reached when the entry exceeds a limit even in a part of its own. Entries are not
        // divided, so the export has to stop here.
        if (!fits(together))
            throw StateError(QStringLiteral("Cannot export: the photographs of %1 total %2, more than one "
                                            "synchronization package may hold. Remove some of them first.")
                                 .arg(whole.plants.at(i).latin.trimmed(), megabytes(entry.photoBytes)));
        totals = together;
        parts.last().plants.append(whole.plants.at(i));
        for (qsizetype photo : std::as_const(photosOf.at(i)))
            parts.last().photos.append(whole.photos.at(photo));
    }
    return parts;
}

// Tries the library as one package first and divides it only if _check refuses. It writes no
// files. A plan for several packages keeps the refusal text, which tells why one was not enough.
SyncService::ExportPlan SyncService::planExport()
{
    const Snapshot whole = _readSnapshot();
    ExportPlan plan;
    try {
        plan.whole = _check(whole);
        return plan;
    } catch (const StateError& error) {
        plan.refusal = error.sentence();
    }
    // Whatever is wrong with the library itself is wrong with some part too; the name rule spans the
    // whole library, since the parts meet again in one library.
    const QList<Snapshot> parts = _split(whole);
    // Everything fits one part, so size was not the reason for the refusal, and the first message
    // is the true one.
    if (parts.size() < 2)
        throw StateError(plan.refusal);
    QSet<QString> liveKeys;
    for (const Plant& plant : whole.plants) {
        if (plant.deleted)
            continue;
        // _check sees one part at a time and would miss two equal names that landed in different
        // parts.
        if (liveKeys.contains(nameKey(plant)))
            throw StateError(QStringLiteral("Cannot export: two entries are named %1. Rename one of them before "
                                            "syncing.")
                                 .arg(plant.latin.trimmed()));
        liveKeys.insert(nameKey(plant));
    }
    for (const Snapshot& part : parts) {
        // A fault in a part, such as a missing photograph, ends the planning with that part's
        // message. plan.whole still has its initial values here, because the refused _check threw
        // before the assignment, so the sums start from those.
        const ExportSummary summary = _check(part);
        plan.whole.photoBytes += summary.photoBytes;
        plan.whole.manifestBytes += summary.manifestBytes;
        plan.whole.bundleBytesAtMost += summary.bundleBytesAtMost;
    }
    plan.whole.plants = int(whole.plants.size());
    plan.whole.photos = int(whole.photos.size());
    plan.packages = int(parts.size());
    return plan;
}

// "Trip.zip" with two packages gives "Trip-1-of-2.zip" and "Trip-2-of-2.zip" in the same folder.
// The suffix keeps the letter case the user typed, and a name with neither known suffix gets
// FileSuffix.
QStringList SyncService::splitNames(const QString& destination, int packages)
{
    const QFileInfo target(destination);
    QString stem = target.fileName(), suffix = FileSuffix;
    // Tested before the plain ".zip", since FileSuffix may itself end in ".zip" and would then be
    // cut only in part.
    if (stem.endsWith(FileSuffix, Qt::CaseInsensitive)) {
        suffix = stem.right(FileSuffix.size());
        stem.chop(FileSuffix.size());
    } else if (stem.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) {
        suffix = stem.right(4);
        stem.chop(4);
    }
    QStringList out;
    for (int i = 1; i <= packages; ++i)
        out.append(target.absolutePath() + QLatin1Char('/') + stem + QStringLiteral("-%1-of-%2").arg(i).arg(packages) +
                   suffix);
    return out;
}

// Divides a fresh snapshot, so the number of packages can differ from an earlier planExport if the
// library changed in between. Either the whole set is written or the packages finished so far are
// removed again.
QStringList SyncService::exportSplit(const QString& destination, const QString& studentName)
{
    const Snapshot whole = _readSnapshot();
    QList<Snapshot> parts = _split(whole);
    for (Snapshot& part : parts)
        part.studentName = cleanStudentName(studentName);
    const QStringList names = splitNames(destination, int(parts.size()));
    // All names are looked at before the first package is written, so an obstacle at the last one
    // does not cost the work of the others.
    for (const QString& name : names) {
        const EntryType existing = entryType(name);
        if (existing != EntryType::Absent && existing != EntryType::File)
            throw StateError(QStringLiteral("Cannot export: something other than a file is in the way at the chosen "
                                            "location."));
    }
    QStringList written;
    try {
        for (qsizetype i = 0; i < parts.size(); ++i) {
            _write(parts.at(i), names.at(i), true, false);
            // Added only after success: a package that fails has already had its temporary file
            // removed by _write.
            written.append(names.at(i));
        }
    } catch (...) {
        for (const QString& name : std::as_const(written))
            FileOps::discardFile(name);
        throw;
    }
    return written;
}

namespace {

// The backup's folder while it is written, and what the start-up clean-up looks for.
// Frozen: stored libraries hold their backups under these names.
const QString BackupPrefix = QStringLiteral("before-import-");
// Marks a backup as unfinished. _backup drops the ending by renaming the folder after its checks,
// so a folder without it is complete, and removeApplyLeftovers sweeps only names that end in it.
const QString PartSuffix = QStringLiteral(".part");

bool allDigits(const QString& text)
{
    // ASCII digits only, and an empty text fails, so a bare "before-import-" is not taken for a
    // backup name.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

// Exactly 32 lower-case hexadecimal characters. The clean-up deletes files by this test, so
// loosening it widens what gets removed.
bool isRandomId(const QString& text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(),
                                            [](QChar c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Copies one photograph file into the backup, hashing what it read, and compares the copy's digest
// with it once written.
FileDigest copyWithDigest(const QString& from, const QString& to)
{
    QFile source;
    FileOps::openForReading(source, from);
    FileOps::NewFileWriter writer(to);
    Sha256 hash;
    qint64 size = 0;
    // Blocks of at most 1 MiB keep the memory use the same whatever the size of the photograph.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(block.data(), block.size());
        // A negative count is a read error and zero is the end of the file. Mixing them up would
        // let a truncated copy pass with a matching digest.
        if (n < 0)
            throw StateError(QStringLiteral("A photograph could not be read for the backup: ") +
                             QFileInfo(from).fileName() + QLatin1Char('.'));
        if (n == 0)
            break;
        hash.update(block.constData(), n);
        writer.write(block.constData(), n);
        size += n;
    }
    // _backup flushes the copies afterwards, all together, and does the comparison with the digest
    // returned here.
    writer.commit(false);
    return FileDigest{size, hash.finalHex()};
}

} // namespace

// Builds the backup in a ".part" folder: first the database, then the photographs that this copy
// names, then a read-back of every copied photograph. Only after that does the folder get its
// final name. On failure discardBackup removes what was made, and an AppError is raised again as a
// StateError that says the backup failed.
SyncService::ApplyResult SyncService::_backup()
{
    const QString folder = storage_.root() + QStringLiteral("/backups");
    // Noted before the folder is created, so that a failed attempt removes the backups folder only
    // if it made it.
    const bool madeFolder = entryType(folder) == EntryType::Absent;
    ApplyResult result;
    QString temp;
    try {
        FileOps::makeDirectories(folder);
        // Starts at the current time and counts up until neither the final nor the unfinished name
        // is taken. If 1000 exists as a backup and 1001 as a ".part" folder, 1002 is used.
        for (qint64 micros = nowMicros();; ++micros) {
            const QString base = folder + QLatin1Char('/') + BackupPrefix + QString::number(micros);
            if (entryType(base) == EntryType::Absent && entryType(base + PartSuffix) == EntryType::Absent) {
                result.backupFolder = base;
                temp = base + PartSuffix;
                break;
            }
        }
        FileOps::makeDirectories(temp + QStringLiteral("/photos"));
        // The database first, in one consistent copy; the photographs it names are then the ones copied.
        const QString database = temp + QStringLiteral("/plants.sqlite");
        // SQLite refuses VACUUM inside a transaction, so unlike _readSnapshot this callback must
        // not begin one.
        storage_.withDatabase([&](SqliteDb& db) {
            auto vacuum = db.prepare("VACUUM INTO ?");
            vacuum.bind(1, database);
            vacuum.run();
        });
        FileOps::flushFile(database);
        QStringList names;
        {
            // Lives only in this block, so it is gone before the folder is renamed; Windows
            // refuses to rename a folder while a file inside it is open.
            SqliteDb copy;
            copy.open(database, SqliteDb::Mode::ReadOnly);
            if (!copy.integrityOk(false))
                throw StateError(QStringLiteral("The database backup did not pass its integrity check."));
            // DISTINCT matters because the copies run in parallel: a file named by two records
            // would otherwise be written twice to the same target at once.
            auto list = copy.prepare("SELECT DISTINCT file_name FROM photos ORDER BY file_name");
            while (list.step())
                names.append(list.text(0));
        }
        SyncServiceDetail::reachStep(ApplyStep::DatabaseBackupWritten);

        // Only names that are plain file names of photos/ are copied; a file the library lacks is
        // missing from the backup as it is missing from the library.
        const QString photoDir = storage_.photoDir();
        QStringList present;
        for (const QString& name : std::as_const(names))
            if (isValidPhotoFileName(name) && entryType(photoDir + QLatin1Char('/') + name) == EntryType::File)
                present.append(name);
        // Results keep the order of the input, so present, digests, copies and written all
        // describe the same photograph at the same index.
        std::vector<FileDigest> digests = parallelMap<FileDigest>(present.size(), 4, [&](qsizetype i) {
            return copyWithDigest(photoDir + QLatin1Char('/') + present.at(i),
                                  temp + QStringLiteral("/photos/") + present.at(i));
        });
        QStringList copies;
        for (const QString& name : std::as_const(present))
            copies.append(temp + QStringLiteral("/photos/") + name);
        if (!copies.isEmpty())
            FileOps::flushFiles(temp + QStringLiteral("/photos"), copies);
        // Read back from the drive, not from what was handed to it.
        const std::vector<FileDigest> written =
            parallelMap<FileDigest>(copies.size(), 4, [&](qsizetype i) { return sha256File(copies.at(i)); });
        // Compares what was read from the library with what the copy holds now; one difference
        // rejects the whole backup.
        for (size_t i = 0; i < written.size(); ++i)
            if (written[i].size != digests[i].size || written[i].sha256 != digests[i].sha256)
                throw StateError(QStringLiteral("The copy of a photograph in the backup differs from the original: ") +
                                 present.at(qsizetype(i)) + QLatin1Char('.'));
        // From the inside out: the contents of the folder are made durable before it gets its
        // final name, and the parent is flushed last so that the rename itself lasts. In another
        // order a power loss could leave a finished name on an incomplete backup.
        FileOps::flushDirectory(temp + QStringLiteral("/photos"));
        FileOps::flushDirectory(temp);
        FileOps::renamePath(temp, result.backupFolder);
        FileOps::flushDirectory(folder);
        // An empty temp tells discardBackup that there is no unfinished backup to remove.
        temp.clear();
        result.databaseBackup = result.backupFolder + QStringLiteral("/plants.sqlite");
    } catch (const AppError& error) {
        discardBackup(folder, temp, result.backupFolder, madeFolder);
        throw StateError(QStringLiteral("The backup before importing could not be made: ") + error.sentence());
    } catch (...) {
        discardBackup(folder, temp, result.backupFolder, madeFolder);
        throw;
    }
    // Stands outside the try, so an exception from the hook leaves the finished backup in place.
    SyncServiceDetail::reachStep(ApplyStep::PhotosBackedUp);
    return result;
}

// Called from catch handlers, where an exception of its own would replace the real error, so
// nothing gets out. temp is empty when the attempt failed before choosing a name, and then target
// is not touched either.
void SyncService::discardBackup(const QString& folder, const QString& temp, const QString& target,
                                bool madeFolder) noexcept
{
    try {
        // The target was free when chosen: whatever stands there now, a rename that failed after
        // moving the folder left it.
        if (!temp.isEmpty()) {
            FileOps::removeTree(temp);
            FileOps::removeTree(target);
        }
        if (madeFolder && entryType(folder) == EntryType::Directory &&
            QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            FileOps::removeTree(folder); // empty: nothing but the folder this attempt made goes
    } catch (...) {
        // What stays is swept at the next start by its name.
    }
}

// Adds up the database, the library's photographs for the backup and the incoming photographs,
// with an allowance for each file. A 4 MiB database, 100 local photographs of 200 MiB and 28
// incoming ones of 56 MiB need 4 + 200 + 56 + 1 + 16 = 277 MiB. Nothing is reserved, so the room
// can still shrink before the import writes.
void SyncService::checkApplyRoom(const ImportPreview& preview)
{
    const Snapshot local = _readSnapshot();
    qint64 need = QFileInfo(storage_.root() + QStringLiteral("/plants.sqlite")).size();
    for (const Photo& photo : local.photos)
        need += std::max<qint64>(QFileInfo(storage_.photoFile(photo)).size(), 0);
    // Without a byte source, or for a photograph the source does not know, no incoming bytes are
    // counted.
    if (preview.photoBytes)
        for (const Photo& photo : preview.photos)
            if (const auto info = preview.photoBytes->info(PhotoPrefix + photo.fileName))
                need += info->size;
    // Room for the file systems' own records of the new files, and a little to spare.
    need += qint64(local.photos.size() + preview.photos.size()) * 8192 + (qint64(16) << 20);
    const qint64 available =
        roomQueryForTesting() ? roomQueryForTesting()(storage_.root()) : freeDiskBytes(storage_.root());
    // A negative answer means the free space is unknown, and the import is then not held back.
    // Exactly enough room passes.
    if (available >= 0 && available < need)
        throw StateError(QStringLiteral("There is not enough room on the library's drive to import: the backup "
                                        "before importing and the incoming photographs need %1, %2 are free. Free "
                                        "%3 and try again.")
                             .arg(megabytes(need), megabytes(available), megabytes(need - available)));
}

// Removes staged photographs that no record names, the journal with its temporary siblings, and
// unfinished backups. It must not run beside an import, because a ".part" folder still being
// written looks just like an abandoned one.
void SyncService::removeApplyLeftovers()
{
    const QString root = storage_.root();
    const QString photoDir = storage_.photoDir();
    const QString journal = root + QLatin1Char('/') + StagingJournalName;
    if (entryType(journal) == EntryType::File) {
        QStringList staged;
        try {
            // Only a FormatError is swallowed below. Any other failure leaves this method with the
            // journal still in place, so the next run can try again.
            const Json record = json::parse(FileOps::readFile(journal, qint64(64) << 20), StagingJournalName);
            if (const auto names = record.find("staged"); names != record.end() && names->is_array())
                for (const Json& name : *names)
                    if (name.is_string())
                        staged.append(json::toQString(name));
        } catch (const FormatError&) {
            // A journal is written whole or not at all; one that does not read names nothing to remove.
        }
        QSet<QString> named;
        // Records decide what was committed. If the journal lists import_50_0.jpg and
        // import_50_1.jpg and a record names only the first, the second is removed.
        for (const Photo& photo : storage_.everyPhoto())
            named.insert(photo.fileName.toLower());
        bool removed = false;
        for (const QString& name : std::as_const(staged)) {
            if (!isStagedPhotoName(name) || named.contains(name.toLower()))
                continue; // committed (a record names it), or not a name an apply gives
            const QString path = photoDir + QLatin1Char('/') + name;
            if (entryType(path) == EntryType::File) {
                FileOps::removeFile(path);
                removed = true;
            }
        }
        // The deletions are made durable before the journal goes. The other way round, a crash
        // could bring staged files back with no journal left to name them.
        if (removed)
            FileOps::flushDirectory(photoDir);
        FileOps::removeFile(journal);
        FileOps::flushDirectory(root);
    }
    // The journal's own temporary siblings (the atomic write's ".<name>.<random id>.tmp").
    const QString journalTemp = QLatin1Char('.') + StagingJournalName + QLatin1Char('.');
    // Hidden files have to be asked for, because these names begin with a dot.
    for (const QString& name : QDir(root).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        // The middle part is what remains between the prefix and the four characters of ".tmp",
        // and it must be a full random id, so a similar file of another origin stays.
        if (name.startsWith(journalTemp) && name.endsWith(QLatin1String(".tmp")) &&
            isRandomId(name.mid(journalTemp.size(), name.size() - journalTemp.size() - 4)))
            FileOps::removeFile(root + QLatin1Char('/') + name);
    }
    // The backup's folder while written ("before-import-<microseconds>.part"), and the files of the
    // earlier backup writer ("before-import-<microseconds>.sqlite.<random id>.part" and
    // ".before-import-<microseconds>.tarnwick.zip.<random id>.part").
    const QString backups = root + QStringLiteral("/backups");
    if (entryType(backups) != EntryType::Directory)
        return;
    for (const QString& name :
         QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = backups + QLatin1Char('/') + name;
        // Finished backups lack this ending and are passed over here.
        if (!name.endsWith(PartSuffix))
            continue;
        const QString stem = name.chopped(PartSuffix.size());
        // The present form of backup. Only a folder is removed; a plain file with such a name
        // stays, and the continue keeps it from the older patterns below.
        if (stem.startsWith(BackupPrefix) && allDigits(stem.mid(BackupPrefix.size()))) {
            if (entryType(path) == EntryType::Directory)
                FileOps::removeTree(path);
            continue;
        }
        if (entryType(path) != EntryType::File)
            continue;
        // For "before-import-17.sqlite.<random id>.part" the stem ends in the id, the last dot
        // separates it, and target becomes "before-import-17.sqlite". The checks below then find
        // "17" between the prefix and the seven characters of ".sqlite".
        const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
        if (dot < 0 || !isRandomId(stem.mid(dot + 1)))
            continue;
        const QString target = stem.left(dot);
        const bool database = target.startsWith(BackupPrefix) && target.endsWith(QLatin1String(".sqlite")) &&
                              allDigits(target.mid(BackupPrefix.size(), target.size() - BackupPrefix.size() - 7));
        const QString bundlePrefix = QLatin1Char('.') + BackupPrefix;
        const bool bundle =
            target.startsWith(bundlePrefix) && target.endsWith(FileSuffix) &&
            allDigits(target.mid(bundlePrefix.size(), target.size() - bundlePrefix.size() - FileSuffix.size()));
        if (database || bundle)
            FileOps::removeFile(path);
    }
}

// Reads the package and compares it with one snapshot of the library, changing neither. The
// photographs stay in the package: the preview carries a reader for bundlePath, so the file has to
// remain there unchanged until the import has used it.
ImportPreview SyncService::inspect(const QString& bundlePath)
{
    BundleContents bundle = readBundle(bundlePath);
    const Snapshot local = _readSnapshot();

    ImportPreview preview;
    preview.fromDevice = bundle.fromDevice;
    preview.plants = bundle.plants;
    preview.photos = bundle.photos;
    preview.presentation = bundle.presentation;

    // These point into local.plants, which must not be changed while the maps are in use.
    // localById also holds deleted entries; liveByKey holds live ones only, and the first wins if
    // a name occurs twice.
    QHash<QString, const Plant*> localById, liveByKey;
    for (const Plant& plant : local.plants) {
        localById.insert(plant.id, &plant);
        if (!plant.deleted && !liveByKey.contains(nameKey(plant)))
            liveByKey.insert(nameKey(plant), &plant);
    }
    QHash<QString, QHash<QString, Photo>> localPhotos, incomingPhotos;
    QHash<QString, QString> localPhotoOwner;
    for (const Photo& photo : local.photos) {
        localPhotos[photo.plantId].insert(photo.id, photo);
        localPhotoOwner.insert(photo.id, photo.plantId);
    }
    for (const Photo& photo : std::as_const(bundle.photos)) {
        incomingPhotos[photo.plantId].insert(photo.id, photo);
        const auto owner = localPhotoOwner.constFind(photo.id);
        // Checked before any matching by name. If photograph P belongs to local plant A and comes
        // in under plant B, the package is refused even if B would later be matched to A by its
        // name.
        if (owner != localPhotoOwner.constEnd() && *owner != photo.plantId)
            throw FormatError(QStringLiteral("Incoming photograph ID belongs to another plant."));
    }
    QHash<QString, PhotoPresentation> localLayout, incomingLayout;
    // A package without presentation data is not compared on that point, so its absence does not
    // show up as a change.
    if (preview.presentation) {
        for (const PhotoPresentation& record : storage_.readPhotoPresentation(local.photos))
            localLayout.insert(record.photoId, record);
        for (const PhotoPresentation& record : std::as_const(*preview.presentation))
            incomingLayout.insert(record.photoId, record);
    }
    // Picks the records of one plant's photographs. The list follows the hash's order, not the
    // display order, and photographs without a record are left out.
    auto layoutOf = [](const QHash<QString, PhotoPresentation>& layout, const QHash<QString, Photo>& photos) {
        QList<PhotoPresentation> out;
        for (auto it = photos.constBegin(); it != photos.constEnd(); ++it)
            if (const auto record = layout.constFind(it.key()); record != layout.constEnd())
                out.append(*record);
        return out;
    };
    const SameImage sameImage = [&](const Photo& mine, const Photo& theirs) {
        const auto entry = bundle.photoEntries.constFind(PhotoPrefix + theirs.fileName);
        if (entry == bundle.photoEntries.constEnd())
            return false;
        try {
            // Reads and hashes the whole local file at each call, which makes this the costly part
            // of a comparison.
            const FileDigest digest = sha256File(storage_.photoFile(mine));
            return digest.size == entry->size && digest.sha256 == entry->sha256;
        } catch (const std::exception&) {
            return false; // a missing or unreadable local file is a different image
        }
    };

    QSet<QString> incomingKeys;
    for (const Plant& incoming : std::as_const(bundle.plants)) {
        const QString key = nameKey(incoming);
        if (!incoming.deleted) {
            // Two live entries with one name could not both be matched to a local record, so the
            // package is refused.
            if (incomingKeys.contains(key))
                throw FormatError(QStringLiteral("The shared library contains duplicate Latin names: ") +
                                  incoming.latin.trimmed() + QLatin1Char('.'));
            incomingKeys.insert(key);
        }
        // The id comes first and also finds a local entry that is deleted. The name is tried only
        // for a live incoming entry whose id is unknown here.
        const Plant* counterpart = localById.value(incoming.id);
        bool matchedByName = false;
        if (!counterpart && !incoming.deleted) {
            const Plant* byName = liveByKey.value(key);
            if (byName && byName->id != incoming.id) {
                counterpart = byName;
                matchedByName = true;
                // If incoming X is unknown but live local Y has the same name, this records X to
                // Y, along with the time stamp Y had in this snapshot.
                preview.identityMap.insert(incoming.id, byName->id);
                preview.localStamps.insert(byName->id, byName->updatedAt);
            }
        }
        // Neither id nor name matched. An incoming entry that is marked deleted and has an unknown
        // id is listed here too.
        if (!counterpart) {
            preview.newPlants.append(incoming);
            ++preview.additions;
            continue;
        }
        // For a match by name the two ids differ, so each side has to be looked up under its own.
        const QHash<QString, Photo> mine = localPhotos.value(counterpart->id);
        const QHash<QString, Photo> theirs = incomingPhotos.value(incoming.id);
        QList<FieldDifference> differences = describeChanges(*counterpart, incoming, mine, theirs, sameImage);
        if (preview.presentation &&
            !PhotoPresentationTransfer::sameLayout(layoutOf(localLayout, mine), layoutOf(incomingLayout, theirs)))
            differences.append({QStringLiteral("Photograph presentation"),
                                QStringLiteral("Existing photo order and primary selections"),
                                QStringLiteral("Incoming photo order and primary selections")});
        // Put first, and added even if all the fields agree, so that a match by name always
        // appears among the changes.
        if (matchedByName)
            differences.prepend({QStringLiteral("Record identity"), QStringLiteral("Local record ") + counterpart->id,
                                 QStringLiteral("Different shared record ") + incoming.id});
        if (!differences.isEmpty())
            preview.changes.append({incoming.id, incoming.latin, differences});
    }
    // Moves the entry table out of bundle. sameImage looks into that table, so this has to come
    // after the last comparison.
    preview.photoBytes = std::make_shared<BundlePhotoBytes>(bundlePath, std::move(bundle.photoEntries));
    return preview;
}
