// The apply of an inspected bundle: every check first, then the backups, then the staged photographs,
// then one transaction.
#include "exchange/sync_service.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/file_stream.h"
#include "core/hashing.h"
#include "core/parallel_for.h"
#include "core/platform_files.h"
#include "exchange/bundle_format.h"
#include "exchange/sync_service_detail.h"
#include "photos/photo_presentation_store.h"
#include "photos/photo_presentation_transfer.h"
#include "storage/entry_types.h"
#include "storage/library_rows.h"
#include "storage/storage.h"

#include <QFileInfo>
#include <QMultiHash>
#include <QSet>
#include <algorithm>
#include <vector>

using namespace BundleFormat;
using SyncServiceDetail::ApplyStep;
using SyncServiceDetail::reachStep;

namespace {

// Pairs a record with the file created for it: path is the photo folder joined with
// record.fileName, and both are set together so they stay in step.
struct StagedPhoto {
    Photo record; // the incoming record with its new file name
    QString path;
};

// Staging is bound by memory bandwidth (reading the bundle, writing, reading back); a few workers are
// enough to keep it busy.
constexpr size_t StagingWorkers = 3;

} // namespace

// Takes new entries without asking and changed ones when approved. What to write, copy and delete
// is worked out from the preview and one snapshot before the backups, so a refused import has
// changed no record. The lookups hold raw pointers into preview and local, so neither may be
// altered before the return.
SyncService::ApplyResult SyncService::apply(const ImportPreview& preview, const QSet<QString>& approved)
{
    removeApplyLeftovers();
    // Checked against the bundle's own photographs ahead of any write; when it stays unset, the
    // transaction skips the presentation step.
    std::optional<QList<PhotoPresentation>> presentation;
    if (preview.presentation)
        presentation = PhotoPresentationTransfer::validate(preview.photos, *preview.presentation);

    // A repeated id would leave one record in this hash while both could reach writeSet, so it is
    // refused.
    QHash<QString, const Plant*> incomingById;
    for (const Plant& plant : preview.plants) {
        if (incomingById.contains(plant.id))
            throw StateError(QStringLiteral("Invalid import selection."));
        incomingById.insert(plant.id, &plant);
    }
    // An approved id the bundle lacks must stop here: the deletion list below would find no
    // incoming photographs for it and mark that local entry's whole set for removal.
    for (const QString& id : approved)
        if (!incomingById.contains(id))
            throw StateError(QStringLiteral("Invalid import selection."));

    const Snapshot local = _readSnapshot();
    QHash<QString, const Plant*> localById;
    for (const Plant& plant : local.plants)
        localById.insert(plant.id, &plant);
    QHash<QString, const Photo*> localPhotoById;
    QSet<QString> localFileNames;
    for (const Photo& photo : local.photos) {
        localPhotoById.insert(photo.id, &photo);
        // Lower case makes Leaf.JPG and leaf.jpg count as one name when new names are chosen, as
        // on file systems that ignore case.
        localFileNames.insert(photo.fileName.toLower());
    }

    // An entry is written when it is approved, or when neither its id nor a mapped local twin
    // exists here. With A new, B present locally and C mapped to a local entry, an empty approval
    // writes A alone; approving C adds C.
    QList<const Plant*> writeSet;
    QSet<QString> writeIds;
    for (const Plant& plant : preview.plants)
        if ((!localById.contains(plant.id) && !preview.identityMap.contains(plant.id)) || approved.contains(plant.id)) {
            writeSet.append(&plant);
            writeIds.insert(plant.id);
        }
    // The question latinExists asks, answered from the snapshot: live entries of one kind whose names
    // match ignoring the case of ASCII letters, as SQLite's NOCASE compares them.
    auto asciiFolded = [](const Plant& plant) -> QString {
        QString name = plant.latin.trimmed();
        for (QChar& c : name)
            if (c.unicode() >= 'A' && c.unicode() <= 'Z')
                c = QChar(c.unicode() + 32);
        // The kind in front keeps equal names of different kinds apart; within one kind, "Rosa
        // ALBA" and " rosa alba" give the same key.
        return EntryTypes::kind(plant) + QLatin1Char(':') + name;
    };
    QMultiHash<QString, QString> liveNames;
    // Deleted entries are left out, so their names are free to be used again.
    for (const Plant& plant : local.plants)
        if (!plant.deleted)
            liveNames.insert(asciiFolded(plant), plant.id);
    auto latinExistsLocally = [&](const Plant& plant) {
        const QStringList ids = liveNames.values(asciiFolded(plant));
        // The entry's own id does not count, otherwise updating an entry without renaming it would
        // clash with itself.
        return std::any_of(ids.begin(), ids.end(), [&](const QString& id) { return id != plant.id; });
    };
    QSet<QString> writeKeys;
    for (const Plant* plant : std::as_const(writeSet)) {
        // Incoming deletions carry no live name, so they skip the name checks.
        if (plant->deleted)
            continue;
        if (plant->latin.trimmed().isEmpty())
            throw StateError(QStringLiteral("Imported plant has an empty Latin name."));
        const QString key = nameKey(*plant);
        if (writeKeys.contains(key))
            throw StateError(QStringLiteral("The import contains duplicate Latin names."));
        writeKeys.insert(key);
        // A mapped entry gets into writeSet through approval alone, and its local twin is then
        // marked deleted in the transaction, so the twin's name is not a clash.
        if (!preview.identityMap.contains(plant->id) && latinExistsLocally(*plant))
            throw StateError(QStringLiteral("Plant name already exists locally: ") + plant->latin.trimmed() +
                             QLatin1Char('.'));
    }

    QSet<QString> incomingPhotoIds, incomingNames;
    QHash<QString, PhotoBytesInfo> bytes;
    // These checks cover the whole bundle, including photographs that are not taken later: the
    // owner must be in the bundle, and ids and file names, compared without case, must be unique.
    for (const Photo& photo : preview.photos) {
        const QString lower = photo.fileName.toLower();
        if (!incomingById.contains(photo.plantId) || incomingPhotoIds.contains(photo.id) ||
            incomingNames.contains(lower) || !isValidPhotoFileName(photo.fileName) ||
            !PhotoCategories::isValid(photo.category))
            throw StateError(QStringLiteral("Invalid incoming photograph identity."));
        incomingPhotoIds.insert(photo.id);
        incomingNames.insert(lower);
        // A photograph id may match a local one just when both belong to the same plant; otherwise
        // the import would move a picture between entries.
        if (const Photo* mine = localPhotoById.value(photo.id); mine && mine->plantId != photo.plantId)
            throw StateError(QStringLiteral("Incoming photograph ID belongs to another plant."));
        // A bundle without a byte source fails here for its first photograph, which is why the
        // staging code can use photoBytes without testing it.
        const std::optional<PhotoBytesInfo> info =
            preview.photoBytes ? preview.photoBytes->info(PhotoPrefix + photo.fileName) : std::nullopt;
        if (!info || info->size < 1 || info->size > MaxPhotoBytes)
            throw StateError(QStringLiteral("Missing or invalid photograph bytes."));
        bytes.insert(photo.id, *info);
    }

    QSet<QString> changed;
    for (const PlantChange& change : preview.changes)
        changed.insert(change.id);
    // Compares the serialised records, so any differing field that toJson writes makes them
    // unequal; an entry missing on either side is not identical.
    auto identical = [&](const QString& plantId) {
        const Plant* mine = localById.value(plantId);
        const Plant* theirs = incomingById.value(plantId);
        return mine && theirs && json::compactUtf8(mine->toJson()) == json::compactUtf8(theirs->toJson());
    };
    QList<const Photo*> toStage;
    QHash<QString, QSet<QString>> incomingPhotosOf;
    for (const Photo& photo : preview.photos) {
        incomingPhotosOf[photo.plantId].insert(photo.id);
        const Photo* mine = localPhotoById.value(photo.id);
        // Approval takes a photograph whatever its time. Otherwise the entry must have no pending
        // change and be either newly written or identical, and the local copy must be older: for
        // an identical entry with local time 200, an incoming 150 or 200 is skipped and 250 is
        // taken. A changed entry the user kept gets no photographs.
        const bool take =
            approved.contains(photo.plantId) ||
            (!changed.contains(photo.plantId) && (writeIds.contains(photo.plantId) || identical(photo.plantId)) &&
             !(mine && mine->updatedAt >= photo.updatedAt));
        if (!take)
            continue;
        // The name must be a bare file name: one with a folder part or ".." stops the import.
        if (photo.fileName != QFileInfo(photo.fileName).fileName() || photo.fileName.contains(QLatin1String("..")))
            throw StateError(QStringLiteral("Unsafe photo name."));
        if (photo.credit.size() > Photo::MaxAttributionLength || photo.source.size() > Photo::MaxAttributionLength)
            throw FormatError(QStringLiteral("Photograph attribution exceeds 4096 characters."));
        toStage.append(&photo);
    }
    // An approved entry ends with the bundle's set of photographs: if it has p1 and p2 here and
    // the bundle brings p2 and p3, the row of p1 is deleted. Entries not approved lose none.
    QStringList photosToDelete;
    for (const Photo& photo : local.photos)
        if (approved.contains(photo.plantId) && !incomingPhotosOf.value(photo.plantId).contains(photo.id))
            photosToDelete.append(photo.id);

    // A photograph whose record this library has with the same bytes in place keeps its file: copying
    // it again would only leave the old file behind.
    const std::vector<char> sameBytes = parallelMap<char>(toStage.size(), 4, [&](qsizetype i) -> char {
        // Answers 0 on any doubt, such as no local record, no expected hash or an unreadable file.
        // That costs a fresh copy and does not stop the import.
        const Photo* mine = localPhotoById.value(toStage.at(i)->id);
        const PhotoBytesInfo expected = std::as_const(bytes).value(toStage.at(i)->id);
        if (!mine || expected.sha256.isEmpty() || !isValidPhotoFileName(mine->fileName))
            return 0;
        try {
            const QString path = storage_.photoFile(*mine);
            if (entryType(path) != EntryType::File)
                return 0;
            const FileDigest digest = sha256File(path);
            return digest.size == expected.size && digest.sha256 == expected.sha256;
        } catch (const std::exception&) {
            return 0;
        }
    });
    QList<Photo> reused;
    QList<const Photo*> toCopy;
    for (qsizetype i = 0; i < toStage.size(); ++i) {
        if (sameBytes[size_t(i)]) {
            Photo record = *toStage.at(i);
            // The incoming details are kept but the local file name is put back, so the row goes
            // on naming the file that is already in place.
            record.fileName = localPhotoById.value(record.id)->fileName;
            reused.append(record);
        } else {
            toCopy.append(toStage.at(i));
        }
    }
    // From here on the list holds just the photographs that need a new file.
    toStage = toCopy;

    ApplyResult result;
    if (writeSet.isEmpty() && toStage.isEmpty() && reused.isEmpty() && photosToDelete.isEmpty())
        return result; // nothing to take: no backup, no write

    // Comes after the refusals and the empty case, so neither leaves a backup behind, and before
    // the first staged file or changed row.
    const ApplyResult backups = _backup();
    result.backupFolder = backups.backupFolder;
    result.databaseBackup = backups.databaseBackup;

    const QString photoDir = storage_.photoDir();
    const QString journal = storage_.root() + QLatin1Char('/') + StagingJournalName;
    QStringList journalNames;
    // Rewrites the whole journal with the names chosen so far, for example
    // {"staged":["import_1700_0.jpg"]}; names added later therefore need another call.
    auto recordStaging = [&] {
        Json names = Json::array();
        for (const QString& name : std::as_const(journalNames))
            names.push_back(json::str(name));
        Json record = Json::object();
        record["staged"] = names;
        FileOps::writeAtomic(journal, json::compactUtf8(record));
    };
    bool journalWritten = false;
    // Declared outside the try block because both the failure path and the clean-up after the
    // commit read it.
    QList<StagedPhoto> staged;
    try {
        const qint64 micros = nowMicros();
        QSet<QString> chosen;
        int n = 0;
        // Names are chosen here in record order; a few workers then create, fill and read back the files.
        auto nextName = [&](const Photo& photo) {
            // Just the extension of the bundle's name survives: with micros at 1700, "Leaf.JPG" as
            // the first file becomes import_1700_0.jpg. The counter also moves on after a rejected
            // name, so the loop does not try one twice.
            const QString extension = photo.fileName.mid(photo.fileName.lastIndexOf(QLatin1Char('.'))).toLower();
            for (;;) {
                const QString name = QStringLiteral("import_") + QString::number(micros) + QLatin1Char('_') +
                                     QString::number(n++) + extension;
                const QString lower = name.toLower();
                // Three places are checked, since a local record may name a file that is missing,
                // a name chosen in this run may have no file yet, and a file on disk may have no
                // record.
                if (localFileNames.contains(lower) || chosen.contains(lower) ||
                    entryType(photoDir + QLatin1Char('/') + name) != EntryType::Absent)
                    continue;
                chosen.insert(lower);
                return name;
            }
        };
        // A worker changes just its own job, and the vector is not resized while workers run, so
        // the flags need no lock.
        struct Job {
            const Photo* source = nullptr;
            StagedPhoto item;
            bool created = false;
            bool taken = false; // another writer took the name between the check and the exclusive create
        };
        std::vector<Job> jobs;
        jobs.reserve(size_t(toStage.size()));
        auto name = [&](Job& job) {
            job.item.record.fileName = nextName(*job.source);
            job.item.path = photoDir + QLatin1Char('/') + job.item.record.fileName;
        };
        for (const Photo* photo : std::as_const(toStage)) {
            Job job{photo, StagedPhoto{*photo, {}}, false, false};
            name(job);
            journalNames.append(job.item.record.fileName);
            jobs.push_back(std::move(job));
        }
        // Written and flushed before the first file is created: whatever is staged, the journal names.
        if (!jobs.empty()) {
            // Set before the write, so that a journal write that fails part way is still cleaned
            // up below.
            journalWritten = true;
            recordStaging();
            reachStep(ApplyStep::StagingRecorded);
        }
        auto stage = [&](Job& job) {
            std::unique_ptr<FileOps::NewFileWriter> writer;
            try {
                writer = std::make_unique<FileOps::NewFileWriter>(job.item.path);
            } catch (const StateError&) {
                // If nothing exists at the path, the error was not a name clash and goes on.
                // Otherwise the job is marked taken while created stays false, so the clean-up
                // does not delete a file that belongs to someone else.
                if (entryType(job.item.path) == EntryType::Absent)
                    throw;
                job.taken = true;
                return;
            }
            // Set before the bytes are copied, so a file left half written by a failure is also
            // removed.
            job.created = true;
            preview.photoBytes->copy(PhotoPrefix + job.source->fileName,
                                     [&](const char* data, qint64 size) { writer->write(data, size); });
            // Flushed together below, before the transaction; the system may start on it now.
            writer->startWriteback(0, writer->position());
            writer->commit(false);
            const PhotoBytesInfo& expected = bytes.value(job.source->id);
            // The file is read back from its path and compared with the size and hash recorded
            // during the checks, so a bad copy stops the import before any row names it.
            const FileDigest digest = sha256File(job.item.path);
            if (digest.size != expected.size)
                throw StateError(QStringLiteral("Staged photograph length differs."));
            if (digest.sha256 != expected.sha256)
                throw StateError(QStringLiteral("Staged photograph bytes differ."));
            reachStep(ApplyStep::PhotoStaged);
        };
        // The first failure in record order is the one reported; names taken meanwhile are chosen again,
        // one by one; either way everything created is known for the clean-up.
        std::exception_ptr failure;
        try {
            // One worker per 16 files, between 1 and 3: 10 files use one, 40 use two, 48 or more
            // use three.
            parallelFor(qsizetype(jobs.size()), int(std::clamp<size_t>(jobs.size() / 16, 1, StagingWorkers)),
                        [&](qsizetype i) { stage(jobs[size_t(i)]); });
            for (Job& job : jobs)
                while (job.taken) {
                    // Runs after the parallel pass, so choosing names and changing the journal
                    // need no lock. The new name is journalled before its file is created, and the
                    // loop repeats if that name is taken as well.
                    job.taken = false;
                    name(job);
                    journalNames.append(job.item.record.fileName);
                    recordStaging();
                    stage(job);
                }
        } catch (...) {
            failure = std::current_exception();
        }
        // The failure is held back until the created files are gathered; the outer handler deletes
        // what is in staged, so throwing sooner would leave them on disk.
        for (const Job& job : jobs)
            if (job.created)
                staged.append(job.item);
        if (failure)
            std::rethrow_exception(failure);
        if (!staged.isEmpty()) {
            QStringList paths;
            for (const StagedPhoto& item : std::as_const(staged))
                paths.append(item.path);
            // Contents and directory entries are flushed before the transaction, so that a crash
            // after the commit does not leave a row naming a file that was lost.
            FileOps::flushFiles(photoDir, paths);
            FileOps::flushDirectory(photoDir);
        }

        storage_.withDatabase([&](SqliteDb& db) {
            db.transaction([&] {
                const qint64 now = nowMicros();
                // Marks the local twin of an approved mapped entry as deleted before the incoming
                // one is written, so the two are not both live under the same name. The twin's row
                // stays, and the audit names its replacement.
                for (const Plant& plant : preview.plants) {
                    const auto localId = preview.identityMap.constFind(plant.id);
                    if (localId == preview.identityMap.constEnd() || !approved.contains(plant.id))
                        continue;
                    auto st = db.prepare("UPDATE plants SET deleted = 1, updated_at = ?, updated_by = ? "
                                         "WHERE id = ? AND deleted = 0 AND updated_at = ?");
                    st.bind(1, now).bind(2, storage_.deviceId()).bind(3, *localId);
                    // The row must still carry the time seen in the preview. If that was 500 and
                    // the entry has since been edited at 620, no row matches, the count is 0 and
                    // the whole import is given up.
                    st.bind(4, preview.localStamps.value(*localId, -1));
                    st.run();
                    if (db.changes() != 1)
                        throw StateError(QStringLiteral("Conflicting local plant changed."));
                    LibraryRows::insertAudit(db, *localId, QStringLiteral("sync-merge-duplicate"), now,
                                             QStringLiteral("Replaced by ") + plant.id);
                }
                // The numbered parameters follow the column order of the insert below, which lets
                // bindPlantRow fill both statements; a new column has to be added in the same
                // place in both.
                auto update = db.prepare("UPDATE plants SET id = ?1, latin = ?2, common = ?3, fields_json = ?4, "
                                         "traits_json = ?5, created_at = ?6, updated_at = ?7, updated_by = ?8, "
                                         "deleted = ?9 WHERE id = ?1");
                auto insert = db.prepare("INSERT INTO plants(id, latin, common, fields_json, traits_json, "
                                         "created_at, updated_at, updated_by, deleted) "
                                         "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
                auto audit = db.prepare("INSERT INTO audit(plant_id, event, at, details) VALUES(?, ?, ?, ?)");
                for (const Plant* plant : std::as_const(writeSet)) {
                    update.reset();
                    bindPlantRow(update, *plant);
                    update.run();
                    // Read straight after the update, because the next statement that changes rows
                    // replaces the count. Zero means the id is new and the row is inserted.
                    const int changes = db.changes();
                    if (changes == 0) {
                        insert.reset();
                        bindPlantRow(insert, *plant);
                        insert.run();
                    } else if (changes > 1) {
                        throw StateError(QStringLiteral("Imported plant identity is not unique."));
                    }
                    // SQLite refuses new bindings on a statement that has been stepped and not
                    // reset, hence the reset before each reuse.
                    audit.reset();
                    audit.bind(1, plant->id)
                        .bind(2, QStringLiteral("sync-import"))
                        .bind(3, now)
                        .bind(4, plant->updatedBy);
                    audit.run();
                }
                for (const QString& id : std::as_const(photosToDelete)) {
                    auto st = db.prepare("DELETE FROM photos WHERE id = ?");
                    st.bind(1, id);
                    st.run();
                }
                auto owner = db.prepare("SELECT plant_id FROM photos WHERE id = ?");
                auto addPhoto = db.prepare("INSERT INTO photos(id, plant_id, category, file_name, updated_at, "
                                           "credit, source) VALUES(?, ?, ?, ?, ?, ?, ?)");
                // Reused and staged records share one path; for a reused one the update refreshes
                // the details and leaves the file name as it was.
                QList<Photo> photoRecords = reused;
                for (const StagedPhoto& item : std::as_const(staged))
                    photoRecords.append(item.record);
                for (const Photo& p : std::as_const(photoRecords)) {
                    // Ownership is asked of the database again, since the earlier check used the
                    // snapshot. No row leads to an insert, one row of the same plant to an update,
                    // and anything else abandons the import.
                    owner.reset();
                    owner.bind(1, p.id);
                    QStringList owners;
                    while (owner.step())
                        owners.append(owner.text(0));
                    if (owners.isEmpty()) {
                        auto& st = addPhoto;
                        st.reset();
                        st.bind(1, p.id).bind(2, p.plantId).bind(3, p.category).bind(4, p.fileName);
                        st.bind(5, p.updatedAt).bind(6, p.credit).bind(7, p.source);
                        st.run();
                    } else if (owners.size() == 1 && owners.first() == p.plantId) {
                        auto st = db.prepare("UPDATE photos SET category = ?, file_name = ?, updated_at = ?, "
                                             "credit = ?, source = ? WHERE id = ? AND plant_id = ?");
                        st.bind(1, p.category).bind(2, p.fileName).bind(3, p.updatedAt).bind(4, p.credit);
                        st.bind(5, p.source).bind(6, p.id).bind(7, p.plantId);
                        st.run();
                        if (db.changes() != 1)
                            throw StateError(QStringLiteral("Photograph update was not unique."));
                    } else {
                        throw StateError(QStringLiteral("Photograph ownership changed."));
                    }
                }
                if (presentation) {
                    PhotoPresentationStore::ensureTable(db);
                    QHash<QString, QString> ownerOf;
                    for (const Photo& photo : preview.photos)
                        ownerOf.insert(photo.id, photo.plantId);
                    QSet<QString> touched;
                    for (const PhotoPresentation& record : std::as_const(*presentation)) {
                        const QString plantId = ownerOf.value(record.photoId);
                        // Presentation is taken for written entries alone; an identical entry that
                        // merely gained a newer photograph keeps its own.
                        if (!writeIds.contains(plantId))
                            continue;
                        // Depends on the photograph rows having been written above, so this block
                        // has to stay after that loop.
                        auto exists = db.prepare("SELECT 1 FROM photos WHERE id = ? AND plant_id = ?");
                        exists.bind(1, record.photoId).bind(2, plantId);
                        if (!exists.step())
                            throw StateError(QStringLiteral("Imported presentation photograph is missing."));
                        PhotoPresentationStore::write(db, record);
                        touched.insert(plantId);
                    }
                    if (!touched.isEmpty()) {
                        // The first validation saw the bundle by itself. This one checks the
                        // entry's photographs and presentation records as now stored, and a
                        // failure still undoes the import because the transaction is open.
                        const QList<PhotoPresentation> stored = PhotoPresentationStore::readAll(db);
                        for (const Plant* plant : std::as_const(writeSet)) {
                            if (!touched.contains(plant->id))
                                continue;
                            const QList<Photo> photos = LibraryRows::entryPhotos(db, plant->id);
                            QSet<QString> ids;
                            for (const Photo& photo : photos)
                                ids.insert(photo.id);
                            QList<PhotoPresentation> records;
                            for (const PhotoPresentation& record : stored)
                                if (ids.contains(record.photoId))
                                    records.append(record);
                            PhotoPresentationTransfer::validate(photos, records);
                            LibraryRows::insertAudit(db, plant->id, QStringLiteral("photo-presentation-import"), now,
                                                     QStringLiteral("Restored approved photograph presentation"));
                        }
                    }
                }
                reachStep(ApplyStep::BeforeCommit);
            });
        });
    } catch (...) {
        // Files go before the journal: if the process stops in between, the journal still names
        // what is left. The backups made earlier are kept.
        for (const StagedPhoto& item : std::as_const(staged))
            FileOps::discardFile(item.path);
        if (journalWritten)
            FileOps::discardFile(journal);
        throw;
    }
    // Outside the try block on purpose: the rows now name the staged files, so nothing from here
    // on may reach the handler that deletes them.
    reachStep(ApplyStep::Committed);
    // Counts entries, incoming deletions included, and not photographs, so an import that takes
    // photographs alone reports 0.
    result.written = int(writeSet.size());
    result.stagedPhotos = int(staged.size());
    result.reusedPhotos = int(reused.size());
    // Committed: the records name the staged files now. The files of records that took other bytes are
    // named by nothing any more (unless another record shares one) and go; a failure here leaves only
    // such a file, never a record without its file.
    try {
        if (journalWritten) {
            FileOps::removeFile(journal);
            FileOps::flushDirectory(storage_.root());
        }
        QSet<QString> superseded;
        // Collects the old file names of records that received a new file; reused records are not
        // in staged, so their files are not candidates.
        for (const StagedPhoto& item : std::as_const(staged))
            if (const Photo* mine = localPhotoById.value(item.record.id))
                superseded.insert(mine->fileName);
        if (!superseded.isEmpty()) {
            // Asks the database again because the snapshot still has the old names. If p1 moved
            // from old.jpg to a new file but p2 still names old.jpg, the file stays.
            for (const Photo& photo : storage_.everyPhoto())
                superseded.remove(photo.fileName);
            for (const QString& name : std::as_const(superseded))
                if (isValidPhotoFileName(name) && entryType(photoDir + QLatin1Char('/') + name) == EntryType::File)
                    FileOps::removeFile(photoDir + QLatin1Char('/') + name);
        }
    } catch (const AppError&) {
        // The import itself is complete; what stays is at most an unnamed file (and a journal the next
        // start reads as committed).
    }
    return result;
}
