/*
 * Checks an extracted backup folder against its own manifest and the open library, then merges the
 * approved part into a separate candidate copy of that library. Inspection yields a preview with
 * the parsed records, the digests and the identifiers that would be overwritten. Preparation
 * repeats the inspection and requires the same result as the approved preview before it makes the
 * candidate, copies photographs into it and writes the rows in one transaction. The code relies on
 * _x13Need not returning when its condition is false, so each line may assume the checks above it.
 */
#include "import/file_backed_import.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/sqlite_db.h"
#include "exchange/bundle_format.h"
#include "generation/disk_preflight.h"
#include "generation/generation_files.h"
#include "generation/generation_io.h"
#include "photos/photo_presentation_store.h"
#include "photos/photo_presentation_transfer.h"
#include "storage/library_rows.h"
#include "storage/storage.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <exception>

using namespace Generation;

namespace {

// 128 MiB, the same bound the extraction helper puts on manifest.json.
constexpr qint64 ManifestLimitBytes = 134217728;
constexpr int EntryLimit = 30000;
// With the manifest this makes 200001 files, which is the number of kept entries the extraction
// helper admits.
constexpr int PhotographRecordLimit = 200000;
constexpr int NameLimit = 255;

Platform::Node nodeOf(const QString& path)
{
    return Platform::inspect(native(path));
}

bool validName(const QString& name)
{
    return name.size() <= NameLimit && BundleFormat::isValidPhotoFileName(name);
}

QStringList listNames(const QString& folder)
{
    std::vector<std::string> listed;
    _x13Need(Platform::list(native(folder), listed), QStringLiteral("Import directory missing or linked"));
    QStringList names;
    for (const std::string& n : listed)
        names.append(fromPlatformPath(n));
    // Sorted so that the first refusal does not depend on the order in which the file system lists
    // its entries.
    names.sort();
    return names;
}

// Reads the whole manifest, to its end (a short read is not the end of the file).
QByteArray readManifest(const QString& file, qint64 size)
{
    QFile in(file);
    _x13Need(in.open(QIODevice::ReadOnly), QStringLiteral("Import file missing or linked"));
    QByteArray bytes;
    bytes.reserve(qsizetype(size));
    // Asks for up to one byte more than `size`, so growth is noticed without reading the rest.
    // With size 100, a file grown to 150 bytes stops at 101 and one cut to 90 ends at 90; both
    // fail the comparison below.
    while (bytes.size() <= size) {
        const QByteArray chunk = in.read(std::min<qint64>(ChunkBytes, size + 1 - bytes.size()));
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    _x13Need(bytes.size() == size, QStringLiteral("Import manifest changed"));
    return bytes;
}

// Bounds of the manifest's shape, checked by one streaming pass before any document is built, so a
// hostile manifest can neither nest deep enough to exhaust the stack nor be wide enough to take minutes.
constexpr int DepthLimit = 32;
// Repeated keys count each time, because the streaming pass does not remember names.
constexpr std::size_t KeysPerObjectLimit = 4096;
// One more than PhotographRecordLimit: an array of 200001 photographs passes the shape check and
// is refused later by the record count, with its own message, while 200002 elements already stop
// the streaming pass.
constexpr std::size_t ArrayLengthLimit = 200001;

// Follows the parser with two parallel stacks that hold one entry for each open container: whether
// it is an object, and how many keys or elements it has had so far. A callback that returns false
// stops the parse at once. Since a syntax error and an exceeded limit both end that way,
// `malformed` tells them apart.
class ShapeCheck : public nlohmann::json_sax<Json> {
public:
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(true); }
    // The 4096th key of an object is accepted and the 4097th stops the parse.
    bool key(string_t&) override { return ++counts_.back() <= KeysPerObjectLimit; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        malformed = true;
        return false;
    }
    bool malformed = false;

private:
    // The order of the tests matters: back() must not be called for the root value, when no
    // container is open, and the counter may advance only inside an array.
    bool value()
    {
        // An element of an array counts towards its length; a member value was counted by its key.
        return objects_.empty() || objects_.back() || ++counts_.back() <= ArrayLengthLimit;
    }
    bool open(bool object)
    {
        // value() runs before the push, so a nested container counts as an element of its parent
        // array and not of itself. Thirty-two open containers are allowed; the thirty-third is
        // refused.
        if (!value() || int(objects_.size()) >= DepthLimit)
            return false;
        objects_.push_back(object);
        counts_.push_back(0);
        return true;
    }
    bool close()
    {
        objects_.pop_back();
        counts_.pop_back();
        return true;
    }
    std::vector<bool> objects_;
    std::vector<std::size_t> counts_;
};

QString extensionOf(const QString& name)
{
    // The dot stays with the result, so "rose.JPG" gives ".JPG" and can be appended directly to a
    // new base name.
    return name.mid(name.lastIndexOf(u'.'));
}

} // namespace

// The checks run from cheap to costly: markers, manifest size and shape, records, file sizes, and
// only then the hashes of the photographs. The first failure ends the inspection, so a preview
// that is returned describes a backup that passed them.
X18C6FileImportPreview inspectDisposableFileBackup(PlantStorage& storage, const QString& backupFolder)
{
    const MarkedRole& library = disposableLibraryRole();
    _x18c6Guard(storage.root(), library.prefix, library.markerName, library.markerContent);
    const MarkedRole& role = fileImportRole();
    const QString folder = normalised(backupFolder);
    _x18c6Guard(folder, role.prefix, role.markerName, role.markerContent);

    X18C6FileImportPreview preview;
    preview.backupFolder = folder;
    // Records the state of the library at this moment. Preparation compares it with a fresh one,
    // so a library edited after the approval is refused.
    preview.inspectionFingerprint = inspectDisposableSyncLibrary(storage).fingerprint;

    const QString manifestFile = folder + QStringLiteral("/manifest.json");
    _x18c6File(manifestFile);
    const qint64 manifestSize = nodeOf(manifestFile).size;
    _x13Need(manifestSize >= 1 && manifestSize <= ManifestLimitBytes, QStringLiteral("Invalid backup manifest size"));
    preview.manifestDigest = _x18c6Hash(manifestFile);
    const QByteArray manifestBytes = readManifest(manifestFile, manifestSize);
    // The digest was taken from the file and this one from the bytes in memory; their equality
    // ties everything parsed below to the digest that is later compared.
    _x13Need(_x13Hash(manifestBytes) == preview.manifestDigest, QStringLiteral("Import manifest changed"));
    // A streaming pass that builds nothing bounds depth, keys and array lengths before any tree exists.
    ShapeCheck shape;
    const char* begin = manifestBytes.constData();
    const char* end = begin + manifestBytes.size();
    const auto format = nlohmann::detail::input_format_t::json;
    // Allowed below: this SAX pass builds no tree and bounds the shape itself.
    const bool shaped = Json::sax_parse(begin, end, &shape, format, true); // source-check: allow unlimited-json-parse
    // A syntax error passes here and is left to the real parse below to report; only an exceeded
    // limit gets this message.
    _x13Need(shaped || shape.malformed, QStringLiteral("Backup manifest exceeds structure profile"));
    const Json manifest = json::parse(manifestBytes, QStringLiteral("the backup manifest"));
    _x13Need(manifest.is_object(), QStringLiteral("Invalid backup manifest"));
    // A missing key gives a null value, which then fails the type and equality tests, so absence
    // needs no handling of its own.
    const auto member = [&](const char* key) { return manifest.contains(key) ? manifest[key] : Json(); };
    const Json schema = member("schema");
    // The integer test stands before get, so a schema written as "1" or 1.0 is refused and not
    // converted.
    _x13Need(member("format") == Json(BundleFormat::FormatName.toStdString()) && schema.is_number_integer() &&
                 (schema.get<qint64>() == 1 || schema.get<qint64>() == 2) && member("plants").is_array() &&
                 member("photos").is_array(),
             QStringLiteral("Unsupported synchronization package"));
    const Json& plants = manifest["plants"];
    const Json& photos = manifest["photos"];
    _x13Need(plants.size() <= size_t(EntryLimit) && photos.size() <= size_t(PhotographRecordLimit),
             QStringLiteral("Backup record inventory exceeds profile"));

    QSet<QString> ids;
    QSet<QString> liveKeys;
    QHash<QString, QString> incomingKeys; // live key -> incoming identifier
    for (const Json& value : plants) {
        Plant plant;
        try {
            plant = Plant::fromJson(value);
        } catch (const FormatError&) {
            // A record that cannot be read gets the same message as an empty or repeated
            // identifier.
            _x13Need(false, QStringLiteral("Invalid or duplicate plant record"));
        }
        _x13Need(!plant.id.isEmpty() && !ids.contains(plant.id) && !plant.latin.trimmed().isEmpty(),
                 QStringLiteral("Invalid or duplicate plant record"));
        ids.insert(plant.id);
        // Identifiers must be unique among all records, but names only among live ones: a deleted
        // plant may share its name with a live plant, two live plants may not.
        if (!plant.deleted) {
            const QString key = BundleFormat::nameKey(plant);
            _x13Need(!liveKeys.contains(key), QStringLiteral("Duplicate incoming plant name"));
            liveKeys.insert(key);
            incomingKeys.insert(key, plant.id);
        }
        preview.plants.append(std::move(plant));
    }

    const QString photoFolder = folder + QStringLiteral("/photos");
    _x18c6Directory(photoFolder);
    QSet<QString> photoIds;
    QSet<QString> names;
    QList<Photo> records;
    for (const Json& value : photos) {
        Photo photo;
        try {
            photo = BundleFormat::photoFromJson(value);
        } catch (const FormatError&) {
            _x13Need(false, QStringLiteral("Invalid or duplicate photograph metadata"));
        }
        // A photograph has to belong to a plant of this same manifest. File names are compared in
        // lower case, because A.jpg and a.jpg would be one file on a file system that ignores
        // case.
        _x13Need(ids.contains(photo.plantId) && !photo.id.isEmpty() && !photoIds.contains(photo.id) &&
                     validName(photo.fileName) && !names.contains(photo.fileName.toLower()) &&
                     PhotoCategories::isValid(photo.category),
                 QStringLiteral("Invalid or duplicate photograph metadata"));
        photoIds.insert(photo.id);
        names.insert(photo.fileName.toLower());
        const QString file = photoFolder + u'/' + photo.fileName;
        _x18c6File(file);
        const qint64 bytes = nodeOf(file).size;
        _x13Need(bytes >= 1 && bytes <= PhotographLimitBytes, QStringLiteral("Invalid imported photograph size"));
        // Tested before the addition, so mediaBytes never passes the limit.
        _x13Need(preview.mediaBytes + bytes <= MediaLimitBytes,
                 QStringLiteral("Backup exceeds file-backed media profile"));
        preview.mediaBytes += bytes;
        records.append(photo);
        // The digest stays empty until the hashing pass below fills it in.
        preview.photos.append({photo, file, bytes, QString()});
    }
    // Hashed on the worker pool; each file's length must be what it was when listed.
    parallelFor(preview.photos.size(), [&](qsizetype i) {
        // Each index writes only its own element, and the list is not resized while the workers
        // run.
        X18C6ImportPhoto& photo = preview.photos[i];
        photo.sha256 = _x18c6Hash(photo.file);
        _x13Need(nodeOf(photo.file).size == photo.bytes,
                 QStringLiteral("Imported photograph changed during inspection"));
    });

    QSet<QString> listed;
    for (const QString& name : listNames(photoFolder)) {
        _x18c6File(photoFolder + u'/' + name);
        // Two files whose names differ only in case would merge into one set entry and hide the
        // second from the comparison below.
        _x13Need(!listed.contains(name.toLower()), QStringLiteral("Duplicate extracted photograph filename"));
        listed.insert(name.toLower());
    }
    // Equality works in both directions: a file that no record names is refused just like a record
    // without its file.
    _x13Need(listed == names, QStringLiteral("Extracted media inventory differs from manifest"));

    const QList<Plant> local = storage.allPlants(true);
    // The identifier test covers deleted local plants too, so bringing one back from the backup
    // also needs an approval.
    for (const Plant& plant : local) {
        if (ids.contains(plant.id))
            preview.overwriteIdentifiers.insert(plant.id);
        if (!plant.deleted) {
            const auto match = incomingKeys.constFind(BundleFormat::nameKey(plant));
            // If a live local plant "Rosa canina" has identifier A, a live incoming one with the
            // same name key must also be A, which makes it an overwrite. Under identifier B it
            // would leave two live plants with one name, and is refused.
            _x13Need(match == incomingKeys.constEnd() || match.value() == plant.id,
                     QStringLiteral("Incoming plant collides with another local identity"));
        }
    }
    // Hashing the photographs can take long, so the manifest is checked once more before the
    // preview is returned.
    _x13Need(_x18c6Hash(manifestFile) == preview.manifestDigest, QStringLiteral("Import manifest changed"));
    preview.presentation = PhotoPresentationTransfer::decode(manifest, records);
    return preview;
}

namespace {

// Updates first and inserts only when no row matched. Replacing the row outright would delete it
// first, which with foreign keys on also concerns the rows that refer to it. Both statements
// number their parameters alike, so one binding function serves both.
void writeEntry(SqliteDb& db, const Plant& plant)
{
    auto update = db.prepare("UPDATE plants SET latin = ?2, common = ?3, fields_json = ?4, traits_json = ?5, "
                             "created_at = ?6, updated_at = ?7, updated_by = ?8, deleted = ?9 WHERE id = ?1");
    bindPlantRow(update, plant);
    update.run();
    // SQLite counts a matched row as changed even when its values stay the same, so 0 means that
    // the identifier is not there yet.
    if (db.changes() == 0) {
        auto insert = db.prepare("INSERT INTO plants(id, latin, common, fields_json, traits_json, created_at, "
                                 "updated_at, updated_by, deleted) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        bindPlantRow(insert, plant);
        insert.run();
    }
}

void bindPhoto(SqliteStatement& st, const Photo& p)
{
    // Parameter 1 is the identifier in both statements, although the UPDATE uses it last, in its
    // WHERE clause.
    st.bind(1, p.id).bind(2, p.plantId).bind(3, p.category).bind(4, p.fileName).bind(5, p.updatedAt);
    st.bind(6, p.credit).bind(7, p.source);
}

// Keyed by identifier like writeEntry, so an incoming photograph that the library already has
// takes over its row, including the file name.
void writePhoto(SqliteDb& db, const Photo& photo)
{
    auto update = db.prepare("UPDATE photos SET plant_id = ?2, category = ?3, file_name = ?4, updated_at = ?5, "
                             "credit = ?6, source = ?7 WHERE id = ?1");
    bindPhoto(update, photo);
    update.run();
    if (db.changes() == 0) {
        auto insert = db.prepare("INSERT INTO photos(id, plant_id, category, file_name, updated_at, credit, source) "
                                 "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        bindPhoto(insert, photo);
        insert.run();
    }
}

QList<Photo> photosOf(SqliteDb& db, const QString& plantId)
{
    // The columns and their order match the photos query in prepareDisposableFileImport, since
    // both feed Photo::fromRow. Ordering by identifier makes the merge below repeatable.
    auto st = db.prepare("SELECT id, plant_id, category, file_name, updated_at, credit, source FROM photos "
                         "WHERE plant_id = ? ORDER BY id");
    st.bind(1, plantId);
    QList<Photo> out;
    while (st.step())
        out.append(Photo::fromRow(st));
    return out;
}

// The entry's presentation after the import: each category group reconciled over its stored rows, and
// where the backup carries rows for the group, its order and primary choice first.
QList<PhotoPresentation> mergedPresentation(const QList<Photo>& photos, const QList<PhotoPresentation>& stored,
                                            const QList<PhotoPresentation>& incoming, qint64 now)
{
    // Categories are taken in the order of their first photograph, and each is merged on its own,
    // because order and primary choice belong to one group.
    QStringList categories;
    for (const Photo& p : photos)
        if (!categories.contains(p.category))
            categories.append(p.category);
    QList<PhotoPresentation> out;
    for (const QString& category : categories) {
        QList<Photo> group;
        QSet<QString> groupIds;
        for (const Photo& p : photos)
            if (p.category == category) {
                group.append(p);
                groupIds.insert(p.id);
            }
        QList<PhotoPresentation> existing;
        // `stored` and `incoming` cover the whole library and the whole backup; the group's
        // identifiers pick out the rows that matter here.
        for (const PhotoPresentation& r : stored)
            if (groupIds.contains(r.photoId))
                existing.append(r);
        const QList<PhotoPresentation> reconciled = PhotoPresentationLayout::reconcile(existing, group, now);
        QList<PhotoPresentation> taken;
        for (const PhotoPresentation& r : incoming)
            if (groupIds.contains(r.photoId))
                taken.append(r);
        // Without backup rows for this group the local arrangement stays, as reconciled with the
        // photographs now present.
        if (taken.isEmpty()) {
            out += reconciled;
            continue;
        }
        // The sort is stable, so rows with an equal display order keep the order they have in the
        // backup.
        std::stable_sort(taken.begin(), taken.end(), [](const PhotoPresentation& a, const PhotoPresentation& b) {
            return a.displayOrder < b.displayOrder;
        });
        // The backup must name exactly one primary among its rows for this group. The find_if
        // below dereferences its result unchecked and depends on that.
        const auto primaries =
            std::count_if(taken.begin(), taken.end(), [](const PhotoPresentation& r) { return r.isPrimary; });
        if (primaries == 0)
            throw StateError(QStringLiteral("No element"));
        if (primaries > 1)
            throw StateError(QStringLiteral("Too many elements"));
        QSet<QString> takenIds;
        for (const PhotoPresentation& r : taken)
            takenIds.insert(r.photoId);
        // Backup rows come first and the remaining local ones follow. With c, a from the backup
        // and a, b, c reconciled, the result is c, a, b with display orders 0, 1, 2, and only the
        // backup's primary stays primary.
        QList<PhotoPresentation> rows = taken;
        for (const PhotoPresentation& r : reconciled)
            if (!takenIds.contains(r.photoId))
                rows.append(r);
        const QString primary =
            std::find_if(taken.begin(), taken.end(), [](const PhotoPresentation& r) { return r.isPrimary; })->photoId;
        for (qsizetype j = 0; j < rows.size(); ++j) {
            PhotoPresentation next = rows[j];
            next.displayOrder = j;
            next.isPrimary = next.photoId == primary;
            // The time moves only for a row whose layout differs after renumbering; the others
            // keep the time they came with.
            if (!next.sameLayout(rows[j]))
                next.updatedAt = now;
            rows[j] = next;
        }
        out += rows;
    }
    return out;
}

} // namespace

// Compares digests and totals, not single records: plants and photograph records are read from the
// manifest, so an equal manifest digest covers them. The photograph lists follow manifest order,
// which is why pairing them by index is valid, and their sizes are compared before the loop
// indexes both.
void requireSameFileImportPreview(const X18C6FileImportPreview& again, const X18C6FileImportPreview& approved,
                                  const QString& changed)
{
    _x13Need(again.manifestDigest == approved.manifestDigest &&
                 again.inspectionFingerprint == approved.inspectionFingerprint &&
                 again.photos.size() == approved.photos.size() && again.mediaBytes == approved.mediaBytes,
             changed);
    for (qsizetype i = 0; i < again.photos.size(); ++i)
        _x13Need(again.photos[i].sha256 == approved.photos[i].sha256 &&
                     again.photos[i].bytes == approved.photos[i].bytes,
                 QStringLiteral("Approved import media changed"));
}

// A plant whose identifier the library lacks needs no approval; one that exists is taken only if
// approved, and otherwise left out together with its photographs. Files are copied before rows are
// written, so a row is never committed ahead of its file.
X14ApplicationCandidate prepareDisposableFileImport(PlantStorage& storage, const QString& outputFolder,
                                                    const QSet<QString>& approvedOverwrites,
                                                    const X18C6FileImportPreview& preview)
{
    const X18C6FileImportPreview again = inspectDisposableFileBackup(storage, preview.backupFolder);
    requireSameFileImportPreview(again, preview, QStringLiteral("Approved import preview changed"));
    // An approval that matches no conflict is refused and not ignored, since it cannot stem from
    // this preview.
    for (const QString& id : approvedOverwrites)
        _x13Need(again.overwriteIdentifiers.contains(id), QStringLiteral("Unknown overwrite approval"));
    // The candidate holds the present library and the new media side by side, so both sizes count,
    // and the check comes before the copy is made.
    requireFileImportCapacity(_x18c6ExistingBytes(storage.root()), again.mediaBytes);

    const X14ApplicationCandidate copy =
        materializeDisposableApplicationCandidate(storage, {again.inspectionFingerprint}, outputFolder);
    const QString candidatePhotos = copy.folder + QStringLiteral("/photos");
    _x18c6Directory(candidatePhotos);

    QSet<QString> selected;
    QList<Plant> entries;
    // With plants 1, 2 and 3 in the backup, 2 and 3 in the library and an approval for 3 alone,
    // the selection is 1 and 3.
    for (const Plant& plant : again.plants)
        if (!again.overwriteIdentifiers.contains(plant.id) || approvedOverwrites.contains(plant.id)) {
            selected.insert(plant.id);
            entries.append(plant);
        }

    SqliteDb db;
    db.open(copy.folder + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadWrite);
    // SQLite keeps this setting per connection and ignores a change inside a transaction, so it
    // has to be made here.
    db.exec("PRAGMA foreign_keys = ON");
    // With a rollback journal, no write-ahead log is left holding part of the data beside the
    // database file.
    db.exec("PRAGMA journal_mode = DELETE");
    db.exec("PRAGMA synchronous = FULL");
    // Starts as the photos table of the candidate and is updated with each decision, so later
    // photographs are checked against the state the import will leave.
    QHash<QString, Photo> rows;
    {
        auto st = db.prepare("SELECT id, plant_id, category, file_name, updated_at, credit, source FROM photos");
        while (st.step()) {
            const Photo p = Photo::fromRow(st);
            rows.insert(p.id, p);
        }
    }
    QSet<QString> existingNames;
    for (const QString& name : listNames(candidatePhotos))
        existingNames.insert(name.toLower());

    // Names are decided in manifest order; the copies they call for then run on the worker pool. A
    // refusal while deciding still lets the copies decided before it run first, so the error reported
    // is the one a walk in manifest order would meet first.
    struct PendingCopy {
        // Points into again.photos, which is const and outlives the copies.
        const X18C6ImportPhoto* incoming;
        QString target;
    };
    QList<PendingCopy> copies;
    std::exception_ptr decisionFailure;
    QList<Photo> recorded;
    try {
        for (const X18C6ImportPhoto& incoming : again.photos) {
            if (!selected.contains(incoming.photo.plantId))
                continue;
            const auto same = rows.constFind(incoming.photo.id);
            // A known photograph identifier may be updated only under the same plant; otherwise
            // the import would move a picture from one plant to another.
            _x13Need(same == rows.constEnd() || same->plantId == incoming.photo.plantId,
                     QStringLiteral("Incoming photograph identity belongs to another plant"));
            QString name = incoming.photo.fileName;
            bool reuse = false;
            if (existingNames.contains(name.toLower())) {
                QString existing;
                // The set holds lower-case names only, so the folder is listed again to find the
                // spelling on disk.
                for (const QString& n : listNames(candidatePhotos))
                    if (n.toLower() == name.toLower())
                        existing = candidatePhotos + u'/' + n;
                _x18c6File(existing);
                bool usedByOther = false;
                // A row of the same photograph does not count as another use: importing it again
                // may keep its file.
                for (const Photo& row : std::as_const(rows))
                    if (row.id != incoming.photo.id && row.fileName.toLower() == name.toLower())
                        usedByOther = true;
                // Reuse needs a file that no other row names and that has the same content; the
                // cheap size comparison spares the hash when lengths already differ. Otherwise the
                // incoming file gets a new random name and the existing file stays untouched.
                reuse =
                    !usedByOther && nodeOf(existing).size == incoming.bytes && _x18c6Hash(existing) == incoming.sha256;
                // Takes the spelling on disk: for an incoming rose.jpg that matches Rose.JPG, the
                // row records Rose.JPG.
                if (reuse)
                    name = QFileInfo(existing).fileName();
                else
                    name = QStringLiteral("import_") + PlantStorage::randomId() + extensionOf(incoming.photo.fileName);
            }
            if (!reuse) {
                _x13Need(validName(name) && !existingNames.contains(name.toLower()),
                         QStringLiteral("Unsafe or duplicate import output filename"));
                copies.append({&incoming, candidatePhotos + u'/' + name});
                // Reserved at once, because the file itself appears only when the pool runs and a
                // later photograph must not be given the same name.
                existingNames.insert(name.toLower());
            }
            Photo row = incoming.photo;
            row.fileName = name;
            // Recording the new name here lets the use check for later photographs see it.
            rows.insert(row.id, row);
            recorded.append(row);
        }
    } catch (...) {
        decisionFailure = std::current_exception();
    }
    parallelFor(copies.size(), [&](qsizetype i) {
        const X18C6ImportPhoto& incoming = *copies[i].incoming;
        const CopyResult copied = copyFile(incoming.file, nodeOf(incoming.file), copies[i].target);
        _x13Need(copied.status != CopyResult::Status::SourceMissing &&
                     copied.status != CopyResult::Status::SourceNotSame,
                 QStringLiteral("Import file missing or linked"));
        _x13Need(copied.status != CopyResult::Status::CannotCreate,
                 QStringLiteral("Unsafe or duplicate import output filename"));
        // A status not named above is reported as a digest difference.
        _x13Need(copied.status == CopyResult::Status::Ok, QStringLiteral("Imported photograph digest differs"));
        _x13Need(copied.sourceBytes >= incoming.bytes, QStringLiteral("Imported photograph truncated"));
        _x13Need(copied.sourceBytes <= incoming.bytes, QStringLiteral("Imported photograph grew"));
        // The bytes read and the finished copy must both match the approved digest, so neither a
        // source changed since the inspection nor a damaged copy gets through.
        _x13Need(copied.sourceSha256 == incoming.sha256 && copied.copy.sha256 == incoming.sha256 &&
                     copied.copy.bytesRead == incoming.bytes,
                 QStringLiteral("Imported photograph digest differs"));
    });
    if (decisionFailure)
        std::rethrow_exception(decisionFailure);

    // One time for the whole import, shared by its audit rows and the presentation rows it
    // changes.
    const qint64 now = nowMicros();
    db.transaction([&] {
        for (const Plant& plant : entries) {
            writeEntry(db, plant);
            LibraryRows::insertAudit(db, plant.id, QStringLiteral("file-backed-import"), now, plant.updatedBy);
        }
        // Photographs follow the plants, because their rows carry the plant_id of a plant that may
        // have been inserted just above.
        for (const Photo& photo : recorded)
            writePhoto(db, photo);
        // This leaves only the lambda, so the plants and photographs written above are still
        // committed. With no presentation in the backup and no table in the candidate there is
        // nothing to merge, and no table is created.
        if (!again.presentation && !PhotoPresentationStore::tableExists(db))
            return;
        PhotoPresentationStore::ensureTable(db);
        // One reading before the loop is enough: the merge for a plant uses only rows of its own
        // photographs, so what was written for earlier plants does not matter.
        const QList<PhotoPresentation> stored = PhotoPresentationStore::readAll(db);
        const QList<PhotoPresentation> incoming = again.presentation.value_or(QList<PhotoPresentation>());
        for (const Plant& plant : entries) {
            // Read back from the database, so the group also holds local photographs that the
            // backup does not have.
            const QList<Photo> photos = photosOf(db, plant.id);
            const QList<PhotoPresentation> merged =
                PhotoPresentationTransfer::validate(photos, mergedPresentation(photos, stored, incoming, now));
            for (const PhotoPresentation& record : merged)
                PhotoPresentationStore::write(db, record);
            if (again.presentation)
                LibraryRows::insertAudit(db, plant.id, QStringLiteral("file-backed-presentation-import"), now,
                                         QStringLiteral("Merged approved photograph presentation"));
        }
    });
    {
        _x13Need(db.integrityOk(), QStringLiteral("Imported candidate integrity differs"));
        // Goes through every row of the candidate and not only the imported ones, so a photograph
        // carried over from the library must have a valid name and a file as well.
        auto names = db.prepare("SELECT file_name FROM photos");
        while (names.step()) {
            const QString name = names.text(0);
            _x13Need(name.size() <= NameLimit && BundleFormat::isValidPhotoFileName(name),
                     QStringLiteral("Unsafe imported photograph reference"));
            _x18c6File(candidatePhotos + u'/' + name);
        }
    }
    // The connection is closed before the fingerprint is taken, so nothing written through it can
    // come after.
    db.close();
    return fingerprintDisposableImportedCandidate(storage, copy);
}
