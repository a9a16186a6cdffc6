/*
 * Builds two small plant libraries and, from them, a folder of half-finished and finished update
 * states for practising recovery. generateLibraries fills a baseline through the real storage,
 * copies it and adds one more entry to the copy, the candidate. buildDrill then writes a manifest
 * of both and, for each scenario, a live folder mixed from their files with a journal beside it.
 * libraryRecords links the steps: its relative paths, sizes and hashes drive the copying and fill
 * the JSON. Both libraries must be closed and left unchanged while buildDrill runs, because it
 * lists them again for each scenario.
 */
#include "recovery_drill_builder.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/hashing.h"
#include "core/json.h"
#include "core/platform_files.h"
#include "storage/entry_types.h"
#include "storage/plant.h"
#include "storage/storage.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QSet>
#include <algorithm>

namespace recoverydrill {
namespace {

// Relative to a library folder, in the same form as the record paths, so it serves as file name
// and as map key.
const QString DatabasePath = QStringLiteral("plants.sqlite");

// The size repeats every 15 indexes but the hue only after 360, so pictures differ: index 0 is
// 12x9 with hue 0, index 15 is 12x9 again with hue 195.
QByteArray photoBytes(int index)
{
    QImage image(12 + index % 5, 9 + index % 3, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 37) % 360, 160, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw StateError(QStringLiteral("Could not encode a drill photograph."));
    return bytes;
}

// Adds `photoCount` photographs to one new entry and returns their file names.
QStringList addEntry(PlantStorage& storage, const QString& latin, int photoCount, int& photoIndex)
{
    // The entry is saved before its photographs are added to it.
    Plant plant = Plant::empty(PlantStorage::randomId(), storage.deviceId());
    plant.setField(2, latin);
    EntryTypes::setKind(plant, QStringLiteral("Plant"));
    storage.save(plant, QStringLiteral("create"));
    static const QStringList categories = {QStringLiteral("whole"), QStringLiteral("leaf"), QStringLiteral("bark_stem"),
                                           QStringLiteral("flower"), QStringLiteral("fruit")};
    QStringList names;
    for (int i = 0; i < photoCount; ++i) {
        // Categories wrap round after five, so a seven-photo entry ends with "whole" and "leaf"
        // again. photoIndex belongs to the caller and runs on across entries, which keeps later
        // pictures from repeating earlier ones.
        const Photo photo = storage.addPhoto(plant, categories[i % categories.size()], photoBytes(photoIndex++),
                                             QStringLiteral("png"), QStringLiteral("Drill photograph"));
        names.append(photo.fileName);
    }
    return names;
}

void copyFile(const QString& from, const QString& to)
{
    FileOps::createExclusive(to, FileOps::readFile(from, QFileInfo(from).size()));
}

// Copies just what libraryRecords lists. A journal that SQLite keeps beside an open database would
// be left behind, so the source storage has to be closed first.
void copyLibrary(const QString& from, const QString& to)
{
    FileOps::makeDirectories(to + QStringLiteral("/photos"));
    for (const FileRecord& record : libraryRecords(from))
        copyFile(from + u'/' + record.path, to + u'/' + record.path);
}

Json recordsJson(const QList<FileRecord>& records)
{
    // Starting from an explicit array makes an empty list come out as [] and not null.
    Json array = Json::array();
    for (const FileRecord& record : records) {
        Json item = Json::object();
        item["path"] = record.path.toStdString();
        item["bytes"] = record.bytes;
        item["sha256"] = record.sha256.toStdString();
        array.push_back(item);
    }
    return array;
}

QString databaseDigest(const QList<FileRecord>& records)
{
    for (const FileRecord& record : records)
        if (record.path == DatabasePath)
            return record.sha256;
    throw StateError(QStringLiteral("A drill library has no database."));
}

// Which library each file of a scenario's live copy comes from.
QMap<QString, QString> liveSources(const QString& scenario, const DrillLibraries& libraries)
{
    // Every scenario starts as the full baseline. Inserting a path again replaces its source, so
    // the branches below state only what differs, and a name that matches no branch stays pure
    // baseline.
    QMap<QString, QString> sources;
    for (const FileRecord& record : libraryRecords(libraries.baseline))
        sources.insert(record.path, libraries.baseline);
    // With seven added photographs, "partial_media" gets the first one beside the old database,
    // "media_only" gets all seven beside the old database, and "database_only" gets the new
    // database with none of them. first() needs a non-empty list.
    if (scenario == QLatin1String("partial_media"))
        sources.insert(libraries.addedPhotoPaths.first(), libraries.candidate);
    else if (scenario == QLatin1String("database_only"))
        sources.insert(DatabasePath, libraries.candidate);
    else if (scenario == QLatin1String("media_only"))
        for (const QString& path : libraries.addedPhotoPaths)
            sources.insert(path, libraries.candidate);
    else if (scenario == QLatin1String("committed"))
        for (const FileRecord& record : libraryRecords(libraries.candidate))
            sources.insert(record.path, libraries.candidate);
    return sources;
}

} // namespace

DrillLibraries generateLibraries(const QString& workFolder)
{
    DrillLibraries out;
    out.baseline = QDir::cleanPath(workFolder + QStringLiteral("/baseline"));
    out.candidate = QDir::cleanPath(workFolder + QStringLiteral("/candidate"));
    FileOps::makeDirectories(workFolder);
    int photoIndex = 0;
    {
        // The block closes and destroys the storage before the folder is copied below.
        PlantStorage storage(out.baseline);
        storage.open();
        addEntry(storage, QStringLiteral("Acer rubrum"), 5, photoIndex);
        addEntry(storage, QStringLiteral("Ilex opaca"), 5, photoIndex);
        addEntry(storage, QStringLiteral("Quercus alba"), 5, photoIndex);
        storage.close();
    }
    copyLibrary(out.baseline, out.candidate);
    {
        PlantStorage storage(out.candidate);
        storage.open();
        // photoIndex continues at 15 here, after the three baseline entries of five. The paths are
        // kept in the order of adding, not sorted.
        for (const QString& name : addEntry(storage, QStringLiteral("Cornus florida"), 7, photoIndex))
            out.addedPhotoPaths.append(QStringLiteral("photos/") + name);
        storage.close();
    }
    return out;
}

// The database comes first, then the photographs by name. Only files directly in photos are
// listed; subfolders and hidden files are not.
QList<FileRecord> libraryRecords(const QString& libraryFolder)
{
    QList<FileRecord> records;
    const FileDigest database = sha256File(libraryFolder + u'/' + DatabasePath);
    records.append({DatabasePath, database.size, database.sha256});
    QStringList names = QDir(libraryFolder + QStringLiteral("/photos")).entryList(QDir::Files | QDir::NoDotAndDotDot);
    // Sorting by plain string comparison makes the order independent of the locale and of how the
    // folder is listed.
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        const FileDigest digest = sha256File(libraryFolder + QStringLiteral("/photos/") + name);
        records.append({QStringLiteral("photos/") + name, digest.size, digest.sha256});
    }
    return records;
}

void buildDrill(const QString& transactionFolder, const DrillLibraries& libraries)
{
    // An existing folder is never reused or merged into. A build that throws further down leaves
    // its folder behind, and the next call with the same path stops here.
    if (entryType(transactionFolder) != EntryType::Absent)
        throw StateError(QStringLiteral("The drill folder already exists."));
    const QList<FileRecord> baseline = libraryRecords(libraries.baseline);
    const QList<FileRecord> candidate = libraryRecords(libraries.candidate);
    FileOps::makeDirectories(transactionFolder);
    FileOps::createExclusive(transactionFolder + QStringLiteral("/STEP57_DISPOSABLE_ONLY.txt"),
                             "ZQV_V046_STEP57_DISPOSABLE_V1\n");

    Json manifest = Json::object();
    manifest["format"] = "zqv-v046-step57-crash-interruption-drill-v1";
    manifest["actual_apply_enabled"] = false;
    manifest["publish_enabled"] = false;
    // The interrupted states are put together by copying files; no process is stopped part way.
    manifest["actual_process_or_os_crash_tested"] = false;
    Json scenarios = Json::array();
    for (const QString& scenario : Scenarios)
        scenarios.push_back(scenario.toStdString());
    manifest["scenarios"] = scenarios;
    manifest["baseline"] = recordsJson(baseline);
    manifest["candidate"] = recordsJson(candidate);
    Json added = Json::array();
    for (const QString& path : libraries.addedPhotoPaths)
        added.push_back(path.toStdString());
    manifest["additional_photo_names"] = added;
    manifest["baseline_db_sha256"] = databaseDigest(baseline).toStdString();
    FileOps::createExclusive(transactionFolder + QStringLiteral("/source-manifest.json"), json::compactUtf8(manifest));

    for (const QString& scenario : Scenarios) {
        const QString live = transactionFolder + u'/' + scenario + QStringLiteral("/live");
        // Also creates the scenario folder that holds journal.json. The journal sits beside live,
        // so it is not counted among the library's files.
        FileOps::makeDirectories(live + QStringLiteral("/photos"));
        const QMap<QString, QString> sources = liveSources(scenario, libraries);
        for (auto it = sources.constBegin(); it != sources.constEnd(); ++it)
            copyFile(it.value() + u'/' + it.key(), live + u'/' + it.key());
        Json journal = Json::object();
        journal["format"] = "zqv-v046-step57-journal-v1";
        journal["scenario"] = scenario.toStdString();
        journal["write_was_to_disposable"] = true;
        // Both database hashes are recorded, so a reader can tell which database live holds by
        // comparing: the candidate's in "database_only" and "committed", the baseline's otherwise.
        journal["baseline_sha256"] = databaseDigest(baseline).toStdString();
        journal["candidate_sha256"] = databaseDigest(candidate).toStdString();
        // Only the full candidate counts as committed. "database_only" stays INCOMPLETE although
        // its database is already the new one, since the added photographs are absent.
        journal["durable_phase"] = scenario == QLatin1String("committed") ? "COMMITTED" : "INCOMPLETE";
        // Measured from the copied files themselves, so live must be filled before this line.
        journal["observed_before_recovery"] = recordsJson(libraryRecords(live));
        FileOps::createExclusive(transactionFolder + u'/' + scenario + QStringLiteral("/journal.json"),
                                 json::compactUtf8(journal));
    }
}

} // namespace recoverydrill
