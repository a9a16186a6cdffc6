// prepare and its helpers: the verified copy of a standalone library into a transaction's candidate.
#include "migration/standalone_library_migration.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/hashing.h"
#include "core/parallel_for.h"
#include "core/platform_files.h"
#include "core/platform_paths.h"
#include "core/sqlite_db.h"
#include "photos/photo_presentation_store.h"
#include "recovery/startup_recovery_gate.h"
#include "storage/library_schema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Checked in the copied database before the upgrade, counted again after it, and checked once more
// by _validateLibrary. photo_presentation is left out because a source library may lack it;
// prepare then creates it in the copy.
const QStringList RequiredTables = {QStringLiteral("plants"), QStringLiteral("photos"), QStringLiteral("audit"),
                                    QStringLiteral("settings")};
// Frozen: the names of a library's own files, as stored libraries carry them.
const QString DatabaseName = QStringLiteral("plants.sqlite");
const QString PhotosName = QStringLiteral("photos");
const QString MarksName = QStringLiteral("instructor-marks.json");
// 256 MiB, the cap on a marks file or audit report, since each is read into memory whole before it
// is parsed.
constexpr qint64 MaxJsonFileBytes = qint64(256) << 20;
// 8 MiB, or 8388608 bytes. In _copy, a file of at least this length shows its read-back as the
// Verifying step.
constexpr qint64 VerifyStepBytes = qint64(8) << 20;
// Used for copying photographs and for the re-check of the source.
constexpr int CopyThreads = 4;

// Accepts "a_1-B.JPG" and refuses "my photo.jpg", "a.b.png" and "x.gif". The stem allows no dot,
// slash or backslash, so a file name taken from the database cannot lead out of the photos folder
// when it is joined to a path.
const QRegularExpression& photoNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+\\.(jpg|jpeg|png|webp)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool isPhotoName(const QString& name)
{
    return photoNamePattern().match(name).hasMatch();
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Every entry of a folder, links included and never followed, in name order. A name that is not valid
// text could not be copied under its own name, so the whole library is refused rather than copied without it.
QStringList listFolder(const QString& folder)
{
    return listRepresentableNames(folder, QStringLiteral("The name of %1 is not valid text, so it cannot be "
                                                         "copied. Rename it on the USB drive and try again."));
}

qint64 fileSize(const QString& path)
{
    return QFileInfo(path).size();
}

// Files and bytes below `folder` (regular files only, links never followed), for the progress totals.
void measureTree(const QString& folder, qint64& files, qint64& bytes)
{
    // Adds to the caller's totals instead of setting them, which lets the recursion share one pair
    // of counters; the caller must start them at zero.
    for (const QString& name : listFolder(folder)) {
        const QString path = folder + u'/' + name;
        const EntryType type = entryType(path);
        if (type == EntryType::Directory) {
            measureTree(path, files, bytes);
        } else if (type == EntryType::File) {
            ++files;
            bytes += fileSize(path);
        }
    }
}

// Decimal units and an English locale whatever the system uses, to match the English sentence
// around it: 1500000 bytes reads as "1.5 MB".
QString byteText(qint64 bytes)
{
    return QLocale(QLocale::English).formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString noSpaceSentence(qint64 needed, qint64 available)
{
    QString sentence = QStringLiteral("Not enough free space for the library copy: it needs %1").arg(byteText(needed));
    // A negative figure means the free space could not be measured. The sentence then names only
    // what the copy needs.
    if (available >= 0)
        sentence += QStringLiteral(" and the drive of this device's library has %1 free").arg(byteText(available));
    return sentence + QStringLiteral(". Free some space and try again.");
}

CopyRoomError noSpace(qint64 needed, const QString& volume)
{
    return CopyRoomError(needed, freeDiskBytes(volume), volume);
}

// One statement per required table: table names never come from outside, and SQL is never assembled.
const char* countStatement(const QString& table)
{
    static const std::map<QString, const char*> statements = {
        {QStringLiteral("plants"), "SELECT COUNT(*) AS total FROM \"plants\""},
        {QStringLiteral("photos"), "SELECT COUNT(*) AS total FROM \"photos\""},
        {QStringLiteral("audit"), "SELECT COUNT(*) AS total FROM \"audit\""},
        {QStringLiteral("settings"), "SELECT COUNT(*) AS total FROM \"settings\""},
        {QStringLiteral("photo_presentation"), "SELECT COUNT(*) AS total FROM \"photo_presentation\""},
    };
    // A table outside this list raises an error instead of reaching the database, so a new table
    // to be counted needs its own statement above.
    const auto it = statements.find(table);
    if (it == statements.end())
        throw InvalidArgumentError(QStringLiteral("Unknown library table."));
    return it->second;
}

// Views are not listed, so a view that bears a required table's name does not pass for the table.
// The names keep their case, and the lookups made on this set are case-sensitive.
QSet<QString> tableNames(SqliteDb& db)
{
    QSet<QString> names;
    auto st = db.prepare("SELECT name FROM sqlite_master WHERE type='table'");
    while (st.step())
        names.insert(st.text(0));
    return names;
}

// A stored presentation value as it is, type and all, so that "unchanged" means exactly that.
struct StoredValue {
    // The type is compared along with the text because the integer 1 and the text "1" both read as
    // "1" and would otherwise count as equal.
    int type = SQLITE_NULL;
    QString text;
    bool operator==(const StoredValue& other) const { return type == other.type && text == other.text; }
};

StoredValue storedValue(const SqliteStatement& st, int column)
{
    return {st.columnType(column), st.text(column)};
}

// What must survive the upgrade for one photograph. prepare reads these rows before and after, and
// compares them field by field.
struct PresentationRow {
    StoredValue order, primary, updatedAt;
    bool operator==(const PresentationRow& other) const
    {
        return order == other.order && primary == other.primary && updatedAt == other.updatedAt;
    }
};

// Keyed by photo_id. Should the table hold an ID twice, the later row replaces the earlier one
// here; _ensurePhotoPresentation is what refuses such duplicates.
QHash<QString, PresentationRow> readPresentation(SqliteDb& db)
{
    QHash<QString, PresentationRow> rows;
    auto st = db.prepare("SELECT photo_id, display_order, is_primary, updated_at FROM photo_presentation");
    while (st.step())
        rows.insert(st.text(0), {storedValue(st, 1), storedValue(st, 2), storedValue(st, 3)});
    return rows;
}

// The type is tested first because SQLite converts on reading: the text "12abc" would come back as
// the integer 12 and pass the range test alone.
bool isNonNegativeInteger(const SqliteStatement& st, int column)
{
    return st.columnType(column) == SQLITE_INTEGER && st.int64(column) >= 0;
}

} // namespace

// The sentence is fixed at construction. The needed size and the volume are kept beside it so that
// withFreeSpaceNow can build a fresh one.
CopyRoomError::CopyRoomError(qint64 needed, qint64 available, QString volume)
    : StateError(noSpaceSentence(needed, available)), needed_(needed), volume_(std::move(volume))
{
}

CopyRoomError CopyRoomError::withFreeSpaceNow() const
{
    // The folder measured may have gone with the partial copy; the drive is the same one its parent is on.
    QString folder = volume_;
    // Climbs to the nearest folder that still exists: with /a/b/c and /a/b both gone, /a is
    // measured. The second condition ends the loop at the root, whose parent path is itself.
    while (entryTypeOr(folder, EntryType::Absent) == EntryType::Absent && QFileInfo(folder).absolutePath() != folder)
        folder = QFileInfo(folder).absolutePath();
    // Passes on the original volume and not the folder found, so the new error can be measured
    // again in the same way.
    return CopyRoomError(needed_, freeDiskBytes(folder), volume_);
}

// Shared by the copying threads: every member below the mutex is guarded by it.
struct StandaloneLibraryMigration::Run {
    // Set before any copying thread starts and only read afterwards, so it needs no lock.
    PrepareOptions options;
    std::mutex mutex;
    MigrationProgress progress;
    QElapsedTimer sinceReport;
    qint64 copyFilesTotal = 0;
    qint64 copyBytesTotal = 0;
    qint64 neededBytes = 0;
    QString destinationVolume;
    // A lock apart from `mutex`, which is held while the progress callback runs. Recording a hash
    // therefore does not wait for the display.
    std::mutex recordMutex; // guards the copy record while copies run side by side

    // Without a cancel flag the run cannot be cancelled.
    bool cancelled() const { return options.cancel && options.cancel->load(); }

    // The caller must hold `mutex`. The callback runs under it, so its calls never overlap and it
    // always sees one consistent set of figures, but a slow callback holds up the other copying
    // threads.
    void send()
    {
        if (options.progress)
            options.progress(progress);
        sinceReport.restart();
    }
    // A change of step is reported at once; a repeated step is held to one report in 40 ms. The
    // timer is not valid until the first report has been sent, so that one is not delayed.
    void step(MigrationProgress::Step next)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        const bool changed = progress.step != next;
        progress.step = next;
        if (changed || !sinceReport.isValid() || sinceReport.elapsed() >= 40)
            send();
    }
    // Bytes are added even when no report goes out, so the next report catches up: three blocks of
    // 1 MB within 30 ms appear together as 3 MB.
    void bytes(qint64 n)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        progress.bytesDone += n;
        if (!sinceReport.isValid() || sinceReport.elapsed() >= 40)
            send();
    }
    // Sends nothing itself; the new count travels with the next report.
    void fileDone()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        ++progress.filesDone;
    }
    void finishPass()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        progress.filesDone = progress.filesTotal;
        progress.bytesDone = progress.bytesTotal;
    }
    // Resets the counters and reports at once, regardless of the 40 ms limit, so the display does
    // not show the old pass against new totals. Totals of zero stand for a pass whose length is
    // not measured, as the upgrade does.
    void startPass(MigrationProgress::Step next, qint64 files, qint64 total)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        progress.step = next;
        progress.filesDone = 0;
        progress.filesTotal = files;
        progress.bytesDone = 0;
        progress.bytesTotal = total;
        send();
    }
    // The common part, cancellation only. _copy and the re-check add their own byte counting. It
    // captures this Run, which must outlive every observer made from it.
    FileWorkObserver observer()
    {
        FileWorkObserver o;
        o.cancelled = [this] { return cancelled(); };
        return o;
    }
};

// A companion file may hold changes that plants.sqlite lacks, so copying or moving the database
// then could lose them. prepare asks this of the source both at the start and at the end, since a
// program may open it meanwhile.
void StandaloneLibraryMigration::_requireClosed(const QString& folder)
{
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        if (entryType(folder + u'/' + DatabaseName + QLatin1String(suffix)) != EntryType::Absent)
            throw StateError(QStringLiteral("Close the source application before migrating."));
}

void StandaloneLibraryMigration::_requireNoRecoveryEvidence(const QString& folder)
{
    // Activated, a library carrying the startup gate's evidence folder would block every later start.
    if (entryType(folder + u'/' + StartupRecoveryGate::TransactionFolderName) != EntryType::Absent)
        throw StateError(QStringLiteral("The USB library holds an interrupted synchronization transaction (%1), "
                                        "which would block every start of the loaded library, so it cannot be "
                                        "loaded.")
                             .arg(StartupRecoveryGate::TransactionFolderName));
}

// Called without an observer, the hash reports no progress and cannot be cancelled.
QString StandaloneLibraryMigration::_hash(const QString& file, const FileWorkObserver* observer)
{
    return hashRegularFile(file, observer ? *observer : FileWorkObserver{});
}

void StandaloneLibraryMigration::_open(SqliteDb& database, const QString& path, bool readOnly)
{
    // A connection of its own: never the application's, never shared with another opening.
    database.open(path, readOnly ? SqliteDb::Mode::ReadOnly : SqliteDb::Mode::ReadWrite);
    // Waits up to 5000 ms for another connection's lock before giving up, so a brief lock does not
    // fail the migration.
    sqlite3_busy_timeout(database.handle(), 5000);
}

void StandaloneLibraryMigration::_integrity(SqliteDb& database)
{
    if (!database.integrityOk(false))
        throw StateError(QStringLiteral("Database integrity validation failed."));
    auto st = database.prepare("PRAGMA foreign_key_check");
    if (st.step())
        throw StateError(QStringLiteral("Invalid database references."));
}

qint64 StandaloneLibraryMigration::_count(SqliteDb& database, const QString& table)
{
    auto st = database.prepare(countStatement(table));
    return st.step() ? st.int64(0) : 0;
}

// Judges the source first, then the destination, and copies only when both are as expected; a
// destination that exists is never overwritten. Empty files are refused unless the caller allows
// them, which only the auxiliary files do. The hash is recorded after the copy has been verified,
// so the re-check at the end covers finished copies.
void StandaloneLibraryMigration::_copy(const QString& from, const QString& to, CopyRecord& copyRecord, bool allowEmpty)
{
    if (entryType(from) != EntryType::File)
        throw StateError(QStringLiteral("Missing or linked file: ") + shown(from));
    // Taken before the copy and compared afterwards with both byte counts, so a file that grows or
    // shrinks in between is refused.
    const qint64 length = fileSize(from);
    if (!allowEmpty && length == 0)
        throw StateError(QStringLiteral("Empty file: ") + shown(from));
    if (entryType(to) != EntryType::Absent)
        throw StateError(QStringLiteral("Destination already exists: ") + shown(to));
    FileOps::makeDirectories(QFileInfo(to).absolutePath());

    // May be null: the copy then has no progress, no cancellation and no locking.
    Run* run = copyRecord.run;
    FileWorkObserver observer;
    if (run) {
        observer = run->observer();
        // Called with the bytes of each block read. Together with `verified` below, each byte
        // counts twice, which is why prepare doubles the byte total of this pass.
        observer.read = [run](qint64 n) {
            run->step(MigrationProgress::Step::Copying);
            run->bytes(n);
        };
        // Small files are copied and read back within a few milliseconds; naming the read-back as a
        // step of its own would only make the step flicker, so it is named for large files only.
        const bool namedReadBack = length >= VerifyStepBytes;
        observer.verified = [run, namedReadBack](qint64 n) {
            run->step(namedReadBack ? MigrationProgress::Step::Verifying : MigrationProgress::Step::Copying);
            run->bytes(n);
        };
    }
    VerifiedCopy copy;
    try {
        copy = copyFileVerified(from, to, observer);
    } catch (const NoSpaceError&) {
        // Within a run the need of the whole library is reported, not that of the file that
        // happened to hit the limit: freeing room for one photograph would only move the failure
        // to the next.
        throw noSpace(run ? run->neededBytes : length, run ? run->destinationVolume : QFileInfo(to).absolutePath());
    }
    // Equal hashes alone would not show that the file still has the length first seen, and equal
    // lengths would not show equal content, so all three must hold.
    if (copy.sourceBytes != length || copy.copyBytes != length || copy.copySha256 != copy.sourceSha256)
        throw StateError(QStringLiteral("Copy verification failed: ") + shown(from));
    // _copyAll uses a single thread when there is no run, so the record can be changed here
    // without a lock.
    if (!run) {
        copyRecord.hashes.insert(from, copy.sourceSha256);
        return;
    }
    {
        // Copies run side by side and QMap does not allow concurrent inserts. The key is the
        // source path, because prepare later reads the source again and compares.
        const std::lock_guard<std::mutex> hold(run->recordMutex);
        copyRecord.hashes.insert(from, copy.sourceSha256);
    }
    run->fileDone();
}

void StandaloneLibraryMigration::_copyAll(const QList<QPair<QString, QString>>& files, CopyRecord& copyRecord)
{
    // A few copies at a time keep the drive busy while each one waits for its flush; nothing about a
    // single copy changes.
    const int threads = copyRecord.run ? CopyThreads : 1;
    parallelFor(files.size(), threads, [&](qsizetype i) { _copy(files[i].first, files[i].second, copyRecord); });
}

// Copies whatever prepare has no step of its own for, depth first. `to` must already exist. Each
// folder is flushed after its contents, when its entries are complete. copiedFiles gathers the
// destination paths of the files, not of the folders, and its size becomes additionalFileCount.
void StandaloneLibraryMigration::_copyAuxiliaryTree(const QString& from, const QString& to, CopyRecord& copyRecord,
                                                    QStringList& copiedFiles)
{
    for (const QString& name : listFolder(from)) {
        if (name == DatabaseName || name == PhotosName || name == MarksName)
            continue;
        const QString path = from + u'/' + name;
        // Goes by the prefix, so it covers more than the three suffixes of _requireClosed, and it
        // also catches a companion that appeared after that check ran.
        if (name.startsWith(DatabaseName + u'-'))
            throw StateError(QStringLiteral("SQLite journal files must be closed before migration."));
        switch (entryType(path)) {
        case EntryType::Directory:
            makeDirectoryExclusive(to + u'/' + name);
            _copyAuxiliaryTree(path, to + u'/' + name, copyRecord, copiedFiles);
            FileOps::flushDirectory(to + u'/' + name);
            break;
        case EntryType::File:
            // Empty files are accepted here, as an auxiliary file may rightly have no content.
            _copy(path, to + u'/' + name, copyRecord, true);
            copiedFiles.append(to + u'/' + name);
            break;
        default:
            // A link, FIFO, socket or device: refused by what lstat says, never opened.
            throw StateError(QStringLiteral("Unsupported or linked library item: ") + shown(path));
        }
    }
}

// Leaves each photograph with exactly one presentation row. Rows already there are checked but
// never changed; photographs without one are appended after the highest order of their plant and
// category. Returns the number of rows. prepare runs it inside a transaction and then compares the
// old rows itself.
qint64 StandaloneLibraryMigration::_ensurePhotoPresentation(SqliteDb& transaction)
{
    // Asked before the table is created, since afterwards the answer would always be yes. Only a
    // newly made table gets the extra read-back at the end.
    const bool existed = PhotoPresentationStore::tableExists(transaction);
    transaction.exec(PhotoPresentationStore::createTableStatement());

    struct PhotoRow {
        QString id, plantId, category;
        qint64 updatedAt = 0;
    };
    std::vector<PhotoRow> photos;
    QSet<QString> photoIds;
    {
        auto st = transaction.prepare(
            "SELECT id, plant_id, category, updated_at FROM photos ORDER BY plant_id, category, updated_at DESC, id");
        while (st.step()) {
            photos.push_back({st.text(0), st.text(1), st.text(2), st.int64(3)});
            photoIds.insert(photos.back().id);
        }
    }
    struct Existing {
        qint64 order = 0;
        bool primary = false;
    };
    QHash<QString, Existing> existing;
    {
        auto st = transaction.prepare("SELECT photo_id, display_order, is_primary, updated_at FROM photo_presentation");
        QList<QString> ids;
        bool invalid = false;
        while (st.step()) {
            const QString id = st.text(0);
            if (existing.contains(id))
                throw StateError(QStringLiteral("Duplicate photograph presentation IDs."));
            // A row for a photograph that does not exist is invalid too. Without that rule the row
            // count at the end could match while some photograph had no row.
            const bool valid = st.columnType(0) == SQLITE_TEXT && photoIds.contains(id) &&
                               isNonNegativeInteger(st, 1) && st.columnType(2) == SQLITE_INTEGER &&
                               (st.int64(2) == 0 || st.int64(2) == 1) && isNonNegativeInteger(st, 3);
            // Duplicates are reported before bad values, whichever row comes first.
            invalid = invalid || !valid;
            existing.insert(id, {st.int64(1), st.int64(2) == 1});
        }
        if (invalid)
            throw StateError(QStringLiteral("Invalid existing photograph presentation data."));
    }

    // Groups by (plant, category) in order of first appearance, query order kept within each.
    std::vector<std::vector<const PhotoRow*>> groups;
    // Holds positions in `groups`, not pointers, because `groups` grows while this is being
    // filled.
    QHash<QPair<QString, QString>, size_t> groupIndex;
    // The groups point into `photos`, which is complete by now. Adding to it after this would
    // leave those pointers dangling.
    for (const PhotoRow& photo : photos) {
        const auto key = qMakePair(photo.plantId, photo.category);
        auto it = groupIndex.find(key);
        if (it == groupIndex.end()) {
            // The size before the new group is added is the index that group gets: 0 for the
            // first, 1 for the second.
            it = groupIndex.insert(key, groups.size());
            groups.emplace_back();
        }
        groups[*it].push_back(&photo);
    }

    auto insert = transaction.prepare(
        "INSERT INTO photo_presentation(photo_id, display_order, is_primary, updated_at) VALUES(?, ?, ?, ?)");
    for (std::vector<const PhotoRow*>& group : groups) {
        QSet<qint64> orders;
        int primaries = 0;
        // Ends up one above the highest order in use. Gaps are not filled: with orders 0 and 5
        // taken, the first new photograph gets 6.
        qint64 next = 0;
        for (const PhotoRow* photo : group) {
            const auto it = existing.constFind(photo->id);
            if (it == existing.constEnd())
                continue;
            // Orders must differ only within one plant and category; two categories may both have
            // an order 0.
            if (orders.contains(it->order))
                throw StateError(QStringLiteral("Duplicate photograph display order."));
            orders.insert(it->order);
            primaries += it->primary ? 1 : 0;
            next = std::max(next, it->order + 1);
        }
        if (primaries > 1)
            throw StateError(QStringLiteral("Multiple primary photographs in one category."));
        // Photographs with a row come first in their stored order, then the new ones, newest
        // first, with the ID settling ties. With A stored at order 2 and new B and C updated at 50
        // and 90, the result is A, C, B; C then gets order 3 and B gets 4.
        std::stable_sort(group.begin(), group.end(), [&](const PhotoRow* a, const PhotoRow* b) {
            const auto ea = existing.constFind(a->id);
            const auto eb = existing.constFind(b->id);
            const bool ha = ea != existing.constEnd(), hb = eb != existing.constEnd();
            if (ha != hb)
                return ha;
            if (ha && ea->order != eb->order)
                return ea->order < eb->order;
            if (a->updatedAt != b->updatedAt)
                return a->updatedAt > b->updatedAt;
            return a->id < b->id;
        });
        bool hasPrimary = primaries > 0;
        for (size_t position = 0; position < group.size(); ++position) {
            const PhotoRow* photo = group[position];
            if (existing.contains(photo->id))
                continue;
            // Position 0 holds a new photograph only when nobody in the group has a row yet. So a
            // group with stored rows but no primary stays without one, and a wholly new group
            // makes its newest photograph the primary.
            const bool primary = !hasPrimary && position == 0;
            hasPrimary = hasPrimary || primary;
            insert.reset();
            // The order advances only for rows written here. The photograph's own update time is
            // stored, not the time of the migration.
            insert.bind(1, photo->id).bind(2, next++).bind(3, qint64(primary ? 1 : 0)).bind(4, photo->updatedAt);
            insert.run();
        }
    }

    // Unknown and duplicate IDs were refused above and each missing row was inserted, so the two
    // numbers must agree.
    const qint64 total = _count(transaction, QStringLiteral("photo_presentation"));
    if (total != qint64(photos.size()))
        throw StateError(QStringLiteral("Photograph presentation migration is incomplete."));
    if (!existed && !photos.empty()) {
        auto st = transaction.prepare("SELECT photo_id FROM photo_presentation ORDER BY display_order");
        qint64 rows = 0;
        while (st.step())
            ++rows;
        if (rows != qint64(photos.size()))
            throw StateError(QStringLiteral("Legacy photograph layout could not be seeded."));
    }
    return total;
}

// Finds the new place of a photograph named in an audit report. With activatedRoot /app/Library,
// "D:\Library\library_audits\r1\p.jpg" becomes "/app/Library/library_audits/r1/p.jpg" in the
// platform's separators. A path without a library_audits folder gives nullopt and stays as it is;
// one that has it but no copied file raises an error.
std::optional<QString> StandaloneLibraryMigration::_mappedAuditPath(const QString& path, const QString& candidate,
                                                                    const QString& activatedRoot)
{
    QString slashed = path;
    slashed.replace(u'\\', u'/');
    const QString marker = QStringLiteral("/library_audits/");
    // The last occurrence counts, as a folder further up may bear the same name. Letter case is
    // ignored in the search, while the rest of the path is taken with its own case.
    const qsizetype at = slashed.toLower().lastIndexOf(marker);
    if (at < 0)
        return std::nullopt;
    // "a//b" yields an empty segment, and ".." could climb out of library_audits, so either one
    // stops the migration before the path is used.
    QStringList segments = slashed.mid(at + marker.size()).split(u'/');
    for (const QString& segment : segments)
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            throw StateError(QStringLiteral("Unsafe audit report photograph path."));
    segments.prepend(QStringLiteral("library_audits"));
    const QString relative = segments.join(u'/');
    const QString copy = candidate + u'/' + relative;
    // Looked up in the candidate, because activatedRoot still holds the library being replaced, or
    // nothing at all.
    if (entryType(copy) != EntryType::File || fileSize(copy) <= 0)
        throw StateError(QStringLiteral("An external audit report photograph is missing from the library copy."));
    return QDir::toNativeSeparators(QDir::cleanPath(activatedRoot + u'/' + relative));
}

// Changes only the copy, and runs after the source has been re-checked. Returns the number of
// report files looked at, whether or not they needed a change; a library without a library_audits
// folder has none.
qint64 StandaloneLibraryMigration::_rewriteAuditPaths(const QString& candidate, const QString& activatedRoot)
{
    const QString audits = candidate + QStringLiteral("/library_audits");
    if (entryType(audits) != EntryType::Directory)
        return 0;
    qint64 count = 0;
    // A list of folders still to visit takes the place of recursion. The order of visits does not
    // matter, since each report is handled by itself.
    std::vector<QString> folders{audits};
    while (!folders.empty()) {
        const QString folder = folders.back();
        folders.pop_back();
        for (const QString& name : listFolder(folder)) {
            const QString path = folder + u'/' + name;
            const EntryType type = entryType(path);
            if (type == EntryType::Directory) {
                folders.push_back(path);
                continue;
            }
            if (type != EntryType::File || !path.toLower().endsWith(QLatin1String(".json")) ||
                name == QLatin1String("pending_queue.json") || name == QLatin1String("progress.json"))
                continue;
            // Counted before its content is judged, so a report without photographs is included.
            // Malformed JSON raises an error and ends prepare.
            ++count;
            Json report = json::parse(FileOps::readFile(path, MaxJsonFileBytes), QStringLiteral("audit report"));
            if (!report.is_object())
                continue;
            auto photos = report.find("photos");
            if (photos == report.end() || !photos->is_array())
                continue;
            bool changed = false;
            for (Json& photo : *photos) {
                if (!photo.is_object())
                    continue;
                auto file = photo.find("file");
                if (file == photo.end() || !file->is_string())
                    continue;
                const std::optional<QString> mapped =
                    _mappedAuditPath(json::toQString(*file), candidate, activatedRoot);
                // `changed` is set only when a path really differs, so a report that needs nothing
                // is not rewritten and stays byte for byte as copied.
                if (mapped && *mapped != json::toQString(*file)) {
                    *file = json::str(*mapped);
                    changed = true;
                }
            }
            if (changed)
                FileOps::writeAtomic(path, json::compactUtf8(report));
        }
    }
    return count;
}

// Asks whether a folder can serve as the active library: a sound database, the needed tables, a
// file for every photograph row, and as many presentation rows as photographs. activate runs it on
// the candidate before the marker is written and again once the folder is in place; a failure the
// second time triggers the rollback.
void StandaloneLibraryMigration::_validateLibrary(const QString& folder)
{
    if (entryType(folder) != EntryType::Directory)
        throw StateError(QStringLiteral("Migrated library directory is missing or linked."));
    const QString database = folder + u'/' + DatabaseName;
    if (entryType(database) != EntryType::File || fileSize(database) <= 0)
        throw StateError(QStringLiteral("Migrated library database is missing."));
    SqliteDb db;
    // Read-only, as a check must not alter the library it judges.
    _open(db, database, true);
    _integrity(db);
    const QSet<QString> tables = tableNames(db);
    for (const QString& table : RequiredTables)
        if (!tables.contains(table))
            throw StateError(QStringLiteral("Migrated library is missing table: ") + table);
    if (!tables.contains(QStringLiteral("photo_presentation")))
        throw StateError(QStringLiteral("Migrated library is missing photograph presentation metadata."));
    qint64 photos = 0;
    {
        auto st = db.prepare("SELECT file_name FROM photos");
        while (st.step()) {
            ++photos;
            const QString name = st.text(0);
            // The name is checked before it is joined to a path, so no file outside the photos
            // folder is ever looked at.
            if (st.columnType(0) != SQLITE_TEXT || !isPhotoName(name))
                throw StateError(QStringLiteral("Invalid migrated photograph filename."));
            const QString file = folder + u'/' + PhotosName + u'/' + name;
            if (entryType(file) != EntryType::File || fileSize(file) <= 0)
                throw StateError(QStringLiteral("Migrated photograph is missing: ") + name);
        }
    }
    if (_count(db, QStringLiteral("photo_presentation")) != photos)
        throw StateError(QStringLiteral("Migrated photograph presentation is incomplete."));
}

// The database is copied and checked first, so a damaged or foreign library is refused before its
// photographs are copied. Marks and auxiliary files follow, then the upgrade of the copy, the
// comparison with the earlier counts, the re-check of the source, and last the audit paths.
// Failures leave the partial copy where it is.
StandaloneMigrationResult StandaloneLibraryMigration::prepare(const QString& destination, const QString& source,
                                                              const PrepareOptions& options)
{
    // 1-4: the source, resolved once; everything below uses the resolved path it was checked on.
    if (entryType(source) != EntryType::Directory)
        throw StateError(QStringLiteral("Select a valid standalone Library folder."));
    const QString from = resolvedPath(source);
    const QFileInfo destinationInfo(QDir::cleanPath(QFileInfo(destination).absoluteFilePath()));
    const QString parent = resolvedPath(destinationInfo.absolutePath());
    if (from.isEmpty() || entryType(from) != EntryType::Directory)
        throw StateError(QStringLiteral("Select a valid standalone Library folder."));
    if (parent.isEmpty() || entryType(parent) != EntryType::Directory)
        throw StateError(QStringLiteral("The migration folder is missing."));
    const QString to = parent + u'/' + destinationInfo.fileName();
    // Tested in both directions: a destination inside the source would change the folder being
    // copied, and a source inside the destination would not be independent of it.
    if (samePath(from, to) || pathInside(from, to) || pathInside(to, from))
        throw StateError(QStringLiteral("Independent migration destination required."));
    if (entryType(to) != EntryType::Absent)
        throw StateError(QStringLiteral("Migration destination already exists."));
    _requireClosed(from);
    _requireNoRecoveryEvidence(from);

    Run run;
    run.options = options;
    run.destinationVolume = parent;
    // Also the basis for the room needed: a tree of 900 MB that includes a 100 MB database asks
    // for 1000 MB, the database being counted a second time for its rollback journal.
    measureTree(from, run.copyFilesTotal, run.copyBytesTotal);
    // Room for the whole copy, and for the rollback journal of the upgrade, is looked for before the
    // first byte is written.
    run.neededBytes = run.copyBytesTotal + std::max<qint64>(0, fileSize(from + u'/' + DatabaseName));
    const qint64 available = freeDiskBytes(parent);
    // When the free space cannot be measured the copy is tried anyway, and _copy raises the same
    // kind of error if the drive does fill up.
    if (available >= 0 && available < run.neededBytes)
        throw CopyRoomError(run.neededBytes, available, parent);
    // Twice the bytes, once for reading and once for the read-back: a 10 MB file moves the bar by
    // 20 MB.
    run.startPass(MigrationProgress::Step::Copying, run.copyFilesTotal, run.copyBytesTotal * 2);

    // 6-7
    makeDirectoryExclusive(to);
    CopyRecord record;
    record.run = &run;
    _copy(from + u'/' + DatabaseName, to + u'/' + DatabaseName, record);

    // 8-13: only the copy is ever opened. What its database cannot do here is the USB library's fault,
    // and is said so: the user's own library is not involved.
    SqliteDb db;
    // Row counts from before the upgrade. They are compared again after it and then returned as
    // the result.
    QMap<QString, qint64> counts;
    QHash<QString, PresentationRow> presentationBefore;
    QSet<QString> databasePhotos;
    try {
        _open(db, to + u'/' + DatabaseName);
        // The copy keeps a rollback journal, as the application's own library does; a WAL copy would leave
        // companion files that activation takes for an open database.
        db.exec("PRAGMA journal_mode = DELETE");
        _integrity(db);
        const int version = db.userVersion();
        // SQLite reports 0 when no version was ever set, and a number above LibrarySchemaVersion
        // belongs to a schema this program does not know; neither can be upgraded.
        if (version < 1 || version > LibrarySchemaVersion)
            throw StateError(QStringLiteral("Unsupported database version: ") + QString::number(version));
        const QSet<QString> tables = tableNames(db);
        for (const QString& table : RequiredTables) {
            if (!tables.contains(table))
                throw StateError(QStringLiteral("Missing required table: ") + table);
            counts.insert(table, _count(db, table));
        }
        // Without the table, presentationBefore stays empty and the later comparison has nothing
        // to check.
        if (tables.contains(QStringLiteral("photo_presentation")))
            presentationBefore = readPresentation(db);

        {
            auto st = db.prepare("SELECT file_name FROM photos");
            while (st.step()) {
                // Compared in lower case, because "A.jpg" and "a.jpg" would be one and the same
                // file on a drive that ignores case.
                const QString lower = st.text(0).toLower();
                if (st.columnType(0) != SQLITE_TEXT || !isPhotoName(st.text(0)) || databasePhotos.contains(lower))
                    throw StateError(QStringLiteral("Invalid or duplicate photograph filename."));
                databasePhotos.insert(lower);
            }
        }
    } catch (const SqliteError& error) {
        // Only SQLite's own errors are reworded. The refusals raised above already carry their own
        // sentence and pass through.
        throw StateError(QStringLiteral("The database of the USB library is damaged or is not a plant library "
                                        "database, so it cannot be loaded (SQLite: %1). The library on this "
                                        "computer is unchanged.")
                             .arg(error.detail()));
    }

    // 14-17
    const QString sourcePhotos = from + u'/' + PhotosName;
    // A missing photos folder is accepted only when the database names no photograph. The copy
    // gets an empty one in that case.
    const EntryType photosType = entryType(sourcePhotos);
    const bool photosValid =
        photosType == EntryType::Directory || (photosType == EntryType::Absent && databasePhotos.isEmpty());
    if (!photosValid)
        throw StateError(QStringLiteral("Invalid source photograph directory."));
    makeDirectoryExclusive(to + u'/' + PhotosName);
    QSet<QString> copiedPhotos;
    if (photosType == EntryType::Directory) {
        // Every entry is judged before the first photograph is copied.
        QList<QPair<QString, QString>> copies;
        for (const QString& name : listFolder(sourcePhotos)) {
            const QString path = sourcePhotos + u'/' + name;
            const EntryType type = entryType(path);
            // Left out of the copy, but only as a regular file; a link or folder of that name
            // falls through to the refusal below.
            if (type == EntryType::File && name.compare(QLatin1String("readme.txt"), Qt::CaseInsensitive) == 0)
                continue;
            const QString lower = name.toLower();
            if (type != EntryType::File || !isPhotoName(name) || copiedPhotos.contains(lower))
                throw StateError(QStringLiteral("Unsupported, linked or duplicate photograph file: ") + name);
            copies.append({path, to + u'/' + PhotosName + u'/' + name});
            copiedPhotos.insert(lower);
        }
        _copyAll(copies, record);
    }
    FileOps::flushDirectory(to + u'/' + PhotosName);
    // Checked in one direction only: a photograph the database does not name is still copied,
    // while a named one that is absent stops the migration. Both sets hold lower-case names.
    for (const QString& name : databasePhotos)
        if (!copiedPhotos.contains(name))
            throw StateError(QStringLiteral("One or more database photographs are missing."));

    // 18: instructor marks, read through the limited parser.
    const QString marksPath = from + u'/' + MarksName;
    // Remembered for the end. The hashes cover only files that were copied, so a marks file that
    // appears during the copy would go unnoticed without this.
    const bool hadMarks = entryType(marksPath) != EntryType::Absent;
    qint64 markCount = 0;
    if (hadMarks) {
        if (entryType(marksPath) != EntryType::File)
            throw StateError(QStringLiteral("Missing or linked file: ") + shown(marksPath));
        const Json marks =
            json::parse(FileOps::readFile(marksPath, MaxJsonFileBytes), QStringLiteral("instructor marks"));
        // Each key is tested before it is read, since reading a missing key from a constant object
        // is not allowed.
        const bool shape = marks.is_object() && marks.contains("format") && marks["format"] == "SorrelaneMarks" &&
                           marks.contains("schema") && marks["schema"].is_number_integer() && marks["schema"] == 1 &&
                           marks.contains("marks") && marks["marks"].is_object();
        if (!shape)
            throw StateError(QStringLiteral("Invalid instructor marks."));
        for (const auto& [key, value] : marks["marks"].items()) {
            Q_UNUSED(key);
            if (!value.is_string() || (value != "present" && value != "missing" && value != "na"))
                throw StateError(QStringLiteral("Invalid grading record."));
        }
        markCount = qint64(marks["marks"].size());
        _copy(marksPath, to + u'/' + MarksName, record);
    }

    // 19
    QStringList copiedFiles;
    _copyAuxiliaryTree(from, to, record, copiedFiles);
    FileOps::flushDirectory(to);
    run.finishPass();

    // 20-23: the schema of the copy brought up to date.
    run.startPass(MigrationProgress::Step::Upgrading, 0, 0);
    db.transaction([&] { upgradeLibrarySchema(db); });
    qint64 presentationCount = 0;
    db.transaction([&] { presentationCount = _ensurePhotoPresentation(db); });
    // Set after both transactions have gone through, so this line never marks a copy as current
    // while a step of the upgrade is still outstanding.
    db.setUserVersion(LibrarySchemaVersion);
    _integrity(db);

    // 24-25: nothing retained changed.
    for (const QString& table : RequiredTables)
        if (_count(db, table) != counts.value(table))
            throw StateError(QStringLiteral("Retained table changed: ") + table);
    // Rows added for other photographs are fine; the loop goes through the earlier rows only and
    // requires each one to be there unchanged in value and type.
    const QHash<QString, PresentationRow> presentationAfter = readPresentation(db);
    for (auto it = presentationBefore.constBegin(); it != presentationBefore.constEnd(); ++it) {
        const auto after = presentationAfter.constFind(it.key());
        if (after == presentationAfter.constEnd() || !(*after == it.value()))
            throw StateError(QStringLiteral("Existing photograph order or primary selection changed."));
    }

    // 26-28: the source is as it was when each file was copied.
    _requireClosed(from);
    if ((entryType(marksPath) != EntryType::Absent) != hadMarks)
        throw StateError(QStringLiteral("Source grading records changed."));
    qint64 recheckBytes = 0;
    // These sizes feed the progress total alone. Whether a file changed is decided by its hash.
    for (auto it = record.hashes.constBegin(); it != record.hashes.constEnd(); ++it)
        recheckBytes += fileSize(it.key());
    run.startPass(MigrationProgress::Step::Rechecking, record.hashes.size(), recheckBytes);
    FileWorkObserver recheck = run.observer();
    recheck.read = [&run](qint64 n) { run.bytes(n); };
    // A list, so that the threads can pick files by index. The record itself is only read from
    // here on and needs no lock.
    const QList<QString> copiedSources = record.hashes.keys();
    parallelFor(copiedSources.size(), CopyThreads, [&](qsizetype i) {
        const QString& path = copiedSources[i];
        QString now;
        try {
            now = _hash(path, &recheck);
        } catch (const OperationCancelled&) {
            throw;
        } catch (const StateError&) {
            throw StateError(QStringLiteral("Source changed during migration."));
        }
        if (now != record.hashes.value(path))
            throw StateError(QStringLiteral("Source changed during migration."));
        run.fileDone();
    });

    // 29-30
    const qint64 reportCount =
        _rewriteAuditPaths(to, options.activatedRoot.isEmpty() ? to : QDir::cleanPath(options.activatedRoot));
    // Closed before returning, so that prepare no longer holds the candidate's database open when
    // activate validates and renames the folder.
    db.close();

    StandaloneMigrationResult result;
    // The four table counts date from before the upgrade, and the check above proved them equal to
    // those after it. The presentation count includes the rows added for photographs that had
    // none.
    result.plantCount = counts.value(QStringLiteral("plants"));
    result.photoCount = counts.value(QStringLiteral("photos"));
    result.auditRecordCount = counts.value(QStringLiteral("audit"));
    result.settingCount = counts.value(QStringLiteral("settings"));
    result.presentationRecordCount = presentationCount;
    result.instructorMarkCount = markCount;
    result.externalAuditReportCount = reportCount;
    result.additionalFileCount = copiedFiles.size();
    return result;
}
