#include "exchange/sync_service.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/file_stream.h"
#include "core/hashing.h"
#include "core/ids.h"
#include "core/parallel_for.h"
#include "core/platform_files.h"
#include "exchange/bundle_format.h"
#include "exchange/bundle_reader.h"
#include "exchange/change_report.h"
#include "exchange/sync_service_detail.h"
#include "exchange/zip_archive.h"
#include "photos/photo_presentation_transfer.h"
#include "storage/storage.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <optional>

using namespace BundleFormat;

namespace {

// The photograph bytes of an inspected bundle, read back from the bundle file when applied. copy() may
// run on several threads at once: each takes a reader of its own from a small pool.
class BundlePhotoBytes : public PhotoBytesSource {
public:
    BundlePhotoBytes(const QString& path, QHash<QString, BundlePhotoEntry> entries)
        : path_(path), entries_(std::move(entries))
    {
    }
    std::optional<PhotoBytesInfo> info(const QString& entryName) const override
    {
        const auto it = entries_.constFind(entryName);
        if (it == entries_.constEnd())
            return std::nullopt;
        return PhotoBytesInfo{it->size, it->sha256};
    }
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
        if (!reader)
            reader = std::make_unique<BundleEntryReader>(path_);
        reader->copy(entryName, *it, sink);
        QMutexLocker lock(&mutex_);
        idle_.push_back(std::move(reader));
    }

private:
    const QString path_;
    const QHash<QString, BundlePhotoEntry> entries_;
    QMutex mutex_;
    std::vector<std::unique_ptr<BundleEntryReader>> idle_;
};

QString over(qint64 value, qint64 limit)
{
    return megabytes(value - limit);
}

QByteArray buildManifest(const QString& deviceId, const QList<Plant>& plants, const QList<Photo>& photos)
{
    // The entries' JSON texts are made in parallel, a batch at a time so only one batch of texts exists
    // besides the manifest, and joined into the same compact text a single dump of the whole manifest
    // object gives.
    constexpr qsizetype Batch = 2048;
    Json head = Json::object();
    head["format"] = json::str(FormatName);
    head["schema"] = ExportSchema;
    head["from_device"] = json::str(deviceId);
    QByteArray out = json::compactUtf8(head);
    out.chop(1); // the closing brace
    out += ",\"plants\":[";
    for (qsizetype first = 0; first < plants.size(); first += Batch) {
        const qsizetype batch = std::min(Batch, plants.size() - first);
        const std::vector<QByteArray> texts = parallelMap<QByteArray>(
            batch, defaultParallelism(), [&](qsizetype i) { return json::compactUtf8(plants.at(first + i).toJson()); });
        if (first == 0)
            out.reserve(out.size() + (texts.empty() ? 0 : texts.front().size() + 64) * plants.size() +
                        photos.size() * 200);
        for (size_t i = 0; i < texts.size(); ++i) {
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

namespace exchange_detail {
std::function<void(SyncService::ApplyStep)>& stepObserver()
{
    static std::function<void(SyncService::ApplyStep)> observer;
    return observer;
}
void reachStep(SyncService::ApplyStep step)
{
    // Photographs are staged on several threads; the observer sees one step at a time.
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    if (stepObserver())
        stepObserver()(step);
}
} // namespace exchange_detail

void SyncService::setStepObserverForTesting(std::function<void(ApplyStep)> observer)
{
    exchange_detail::stepObserver() = std::move(observer);
}

SyncService::SyncService(PlantStorage& storage) : storage_(storage) {}

SyncService::Snapshot SyncService::_readSnapshot()
{
    Snapshot snapshot;
    // One read transaction: a photograph added meanwhile cannot name an entry missing from the bundle.
    storage_.withDatabase([&](SqliteDb& db) {
        db.exec("BEGIN");
        try {
            snapshot.plants = storage_.allPlants(true);
            snapshot.photos = storage_.everyPhoto();
            db.exec("COMMIT");
        } catch (...) {
            db.rollbackQuietly();
            throw;
        }
    });
    return snapshot;
}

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
    ResultBeside<QByteArray> manifest([deviceId = storage_.deviceId(), plants = snapshot.plants,
                                       photos = snapshot.photos] { return buildManifest(deviceId, plants, photos); });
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
        const QString lower = photo.fileName.toLower();
        if (!isValidPhotoFileName(photo.fileName) || lowerNames.contains(lower))
            throw StateError(QStringLiteral("Duplicate or invalid photo file name: ") + photo.fileName);
        lowerNames.insert(lower);
        if (files.at(i).type != EntryType::File)
            throw StateError(QStringLiteral("Cannot export: %1 photo for %2 is missing. Restore or replace it before "
                                            "syncing.")
                                 .arg(photo.category, photo.plantId));
        const qint64 size = files.at(i).size;
        if (size <= 0 || size > MaxPhotoBytes)
            throw StateError(QStringLiteral("Cannot export: %1 photo for %2 is empty or exceeds 25 MB.")
                                 .arg(photo.category, photo.plantId));
        summary.photoBytes += size;
        overhead += 76 + 2 * (PhotoPrefix.size() + photo.fileName.size()) + 2 * 64;
    }
    if (summary.photoBytes > MaxTotalPhotoBytes)
        throw StateError(QStringLiteral("Cannot export: the photographs total %1, %2 over the 300 MB a "
                                        "synchronization package may hold.")
                             .arg(megabytes(summary.photoBytes), over(summary.photoBytes, MaxTotalPhotoBytes)));
    snapshot.manifest = manifest.result();
    summary.manifestBytes = snapshot.manifest.size();
    if (summary.manifestBytes > MaxManifestBytes)
        throw StateError(QStringLiteral("Cannot export: the record list would take %1, %2 over the 15 MB a "
                                        "synchronization package may hold.")
                             .arg(megabytes(summary.manifestBytes), over(summary.manifestBytes, MaxManifestBytes)));
    // zlib's bound on deflated output, and only near the limit the deflated size itself (zlib's output
    // adds a few header bytes to it).
    const qint64 raw = summary.manifestBytes;
    summary.bundleBytesAtMost = summary.photoBytes + overhead + raw + (raw >> 12) + (raw >> 14) + (raw >> 25) + 13;
    snapshot.sizeWithoutManifest = -1;
    if (summary.bundleBytesAtMost > MaxBundleBytes) {
        snapshot.sizeWithoutManifest = summary.photoBytes + overhead;
        if (!deferDeflatedSize)
            _confirmSize(snapshot, summary);
    }
    return summary;
}

void SyncService::_confirmSize(const Snapshot& snapshot, ExportSummary& summary)
{
    if (snapshot.sizeWithoutManifest < 0)
        return;
    // The manifest is deflated as fast as zlib can (as in the bundle itself).
    summary.bundleBytesAtMost = snapshot.sizeWithoutManifest + qCompress(snapshot.manifest, 1).size();
    if (summary.bundleBytesAtMost > MaxBundleBytes)
        throw StateError(
            QStringLiteral("Cannot export: the package would take up to %1, %2 over the 300 MB a "
                           "synchronization package may hold.")
                .arg(megabytes(summary.bundleBytesAtMost), over(summary.bundleBytesAtMost, MaxBundleBytes)));
}

SyncService::ExportSummary SyncService::checkExport()
{
    return _check(_readSnapshot());
}

SyncService::ExportSummary SyncService::_write(Snapshot snapshot, const QString& destination, bool replaceExisting,
                                               bool digests)
{
    ExportSummary summary = _check(snapshot, true);
    // The entries are in the manifest now; the decoder below makes its own records from it.
    snapshot.plants = QList<Plant>();
    releaseFreedMemory();
    const QFileInfo target(destination);
    const QString folder = target.absolutePath();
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
        writing.emplace([&] {
            ZipWriter zip(temp);
            zip.addData(ManifestName, snapshot.manifest);
            for (const Photo& photo : snapshot.photos)
                written.append(zip.addFile(PhotoPrefix + photo.fileName, storage_.photoFile(photo), digests));
            zip.close(false);
        });
        BundleContents known;
        std::exception_ptr decodeFailure;
        try {
            known = decodeBundleManifest(snapshot.manifest, ManifestRecords::CheckEntriesOnly);
        } catch (...) {
            decodeFailure = std::current_exception();
        }
        _confirmSize(snapshot, summary);
        writing->wait();
        // The file goes to disk while it is read back; it is moved into place only when both are done.
        flushing.emplace([temp] { fileops::flushFile(temp); });
        BundleContents check;
        try {
            if (decodeFailure)
                std::rethrow_exception(decodeFailure);
            check = readBundle(temp, digests, &known);
        } catch (const FormatError& error) {
            throw StateError(QStringLiteral("The written package did not pass its check: ") + error.sentence());
        }
        flushing->wait();
        fileops::flushDirectory(folder);
        bool same = check.manifestSha256 == known.manifestSha256 && check.photos.size() == written.size();
        for (qsizetype i = 0; same && i < written.size(); ++i) {
            const auto entry = check.photoEntries.constFind(PhotoPrefix + snapshot.photos.at(i).fileName);
            same = entry != check.photoEntries.constEnd() && entry->size == written.at(i)->bytes &&
                   entry->sha256 == written.at(i)->sha256;
        }
        if (!same)
            throw StateError(QStringLiteral("The written package does not match the library; it was not saved."));
        if (replaceExisting && entryType(destination) == EntryType::File)
            fileops::removeFile(destination);
        fileops::renamePath(temp, destination);
    } catch (...) {
        // The writer may still be creating the file.
        writing.reset();
        flushing.reset();
        fileops::discardFile(temp);
        throw;
    }
    return summary;
}

SyncService::ExportSummary SyncService::exportBundle(const QString& destination)
{
    const EntryType existing = entryType(destination);
    if (existing != EntryType::Absent && existing != EntryType::File)
        throw StateError(QStringLiteral("Cannot export: something other than a file is in the way at the chosen "
                                        "location."));
    return _write(_readSnapshot(), destination, true, false);
}

SyncService::ApplyResult SyncService::_backup()
{
    const QString folder = storage_.root() + QStringLiteral("/backups");
    fileops::makeDirectories(folder);
    ApplyResult result;
    for (qint64 micros = nowMicros();; ++micros) {
        const QString base = folder + QStringLiteral("/before-import-") + QString::number(micros);
        if (entryType(base + FileSuffix) == EntryType::Absent &&
            entryType(base + QStringLiteral(".sqlite")) == EntryType::Absent) {
            result.bundleBackup = base + FileSuffix;
            result.databaseBackup = base + QStringLiteral(".sqlite");
            break;
        }
    }
    try {
        _write(_readSnapshot(), result.bundleBackup, false, true);
    } catch (const AppError& error) {
        // The export's own sentences speak of exporting; here the user is importing.
        throw StateError(QStringLiteral("The backup before importing could not be made: ") + error.sentence());
    }
    exchange_detail::reachStep(ApplyStep::BundleBackupWritten);

    // The bundle cannot carry presentation records, audit rows or settings; the database copy does.
    const QString temp = result.databaseBackup + QLatin1Char('.') + randomId() + QStringLiteral(".part");
    try {
        storage_.withDatabase([&](SqliteDb& db) {
            auto vacuum = db.prepare("VACUUM INTO ?");
            vacuum.bind(1, temp);
            vacuum.run();
        });
        fileops::flushFile(temp);
        {
            SqliteDb copy;
            copy.open(temp, SqliteDb::Mode::ReadOnly);
            auto check = copy.prepare("PRAGMA integrity_check");
            const bool ok = check.step() && check.text(0) == QLatin1String("ok") && !check.step();
            if (!ok)
                throw StateError(QStringLiteral("The database backup did not pass its integrity check."));
        }
        fileops::renamePath(temp, result.databaseBackup);
    } catch (...) {
        fileops::discardFile(temp);
        throw;
    }
    exchange_detail::reachStep(ApplyStep::DatabaseBackupWritten);
    return result;
}

ImportPreview SyncService::inspect(const QString& bundlePath)
{
    BundleContents bundle = readBundle(bundlePath);
    const Snapshot local = _readSnapshot();

    ImportPreview preview;
    preview.fromDevice = bundle.fromDevice;
    preview.plants = bundle.plants;
    preview.photos = bundle.photos;
    preview.presentation = bundle.presentation;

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
        if (owner != localPhotoOwner.constEnd() && *owner != photo.plantId)
            throw FormatError(QStringLiteral("Incoming photograph ID belongs to another plant."));
    }
    QHash<QString, PhotoPresentation> localLayout, incomingLayout;
    if (preview.presentation) {
        for (const PhotoPresentation& record : storage_.readPhotoPresentation(local.photos))
            localLayout.insert(record.photoId, record);
        for (const PhotoPresentation& record : std::as_const(*preview.presentation))
            incomingLayout.insert(record.photoId, record);
    }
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
            if (incomingKeys.contains(key))
                throw FormatError(QStringLiteral("The shared library contains duplicate Latin names: ") +
                                  incoming.latin.trimmed() + QLatin1Char('.'));
            incomingKeys.insert(key);
        }
        const Plant* counterpart = localById.value(incoming.id);
        bool matchedByName = false;
        if (!counterpart && !incoming.deleted) {
            const Plant* byName = liveByKey.value(key);
            if (byName && byName->id != incoming.id) {
                counterpart = byName;
                matchedByName = true;
                preview.identityMap.insert(incoming.id, byName->id);
                preview.localStamps.insert(byName->id, byName->updatedAt);
            }
        }
        if (!counterpart) {
            preview.newPlants.append(incoming);
            ++preview.additions;
            continue;
        }
        const QHash<QString, Photo> mine = localPhotos.value(counterpart->id);
        const QHash<QString, Photo> theirs = incomingPhotos.value(incoming.id);
        QList<FieldDifference> differences = describeChanges(*counterpart, incoming, mine, theirs, sameImage);
        if (preview.presentation &&
            !PhotoPresentationTransfer::sameLayout(layoutOf(localLayout, mine), layoutOf(incomingLayout, theirs)))
            differences.append({QStringLiteral("Photograph presentation"),
                                QStringLiteral("Existing photo order and primary selections"),
                                QStringLiteral("Incoming photo order and primary selections")});
        if (matchedByName)
            differences.prepend({QStringLiteral("Record identity"), QStringLiteral("Local record ") + counterpart->id,
                                 QStringLiteral("Different shared record ") + incoming.id});
        if (!differences.isEmpty())
            preview.changes.append({incoming.id, incoming.latin, differences});
    }
    preview.photoBytes = std::make_shared<BundlePhotoBytes>(bundlePath, std::move(bundle.photoEntries));
    return preview;
}
