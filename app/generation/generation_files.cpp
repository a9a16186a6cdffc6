#include "generation/generation_files.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/hashing.h"
#include "core/parallel_for.h"
#include "core/platform_files.h"
#include "core/platform_paths.h"
#include "generation/generation_io.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <vector>

namespace Generation {
namespace {

// From this many files on, a verified copy flushes its file system once instead of every file.
constexpr qsizetype FileSystemFlushFiles = 64;

// Frozen: every library generation on disk holds its database and photographs under these names.
const QString DatabaseName = QStringLiteral("plants.sqlite");
const QString PhotosName = QStringLiteral("photos");

QMutex tempMutex;
QString& tempOverride()
{
    static QString folder;
    return folder;
}

Platform::Node nodeOf(const QString& path)
{
    return Platform::inspect(native(path));
}

QString parentOf(const QString& normalisedPath)
{
    return QFileInfo(normalisedPath).absolutePath();
}

// What a generation holds before anything is read: its checked database and photos/ folder, and the
// names in photos/, sorted, as the file system holds them (once listPhotographs has run).
struct Listing {
    QString database;
    Platform::Node databaseNode;
    QString photos;
    Platform::Node photosNode;
    QStringList names;
};

Listing checkGeneration(const QString& folder)
{
    _x14PlainDirectory(folder);
    _x14NoSidecars(folder);
    const Platform::Node root = nodeOf(folder);
    Listing listing;
    listing.database = folder + u'/' + DatabaseName;
    _x14PlainFile(listing.database);
    listing.databaseNode = nodeOf(listing.database);
    _x13Need(listing.databaseNode.mount == root.mount, QStringLiteral("Required file missing or linked"));
    _x13Need(listing.databaseNode.size >= 1 && listing.databaseNode.size <= DatabaseLimitBytes,
             QStringLiteral("Application database exceeds candidate bounds"));
    listing.photos = folder + u'/' + PhotosName;
    _x14PlainDirectory(listing.photos);
    listing.photosNode = nodeOf(listing.photos);
    // A folder mounted here would be another volume reached through this one: refused like a link.
    _x13Need(listing.photosNode.mount == root.mount, QStringLiteral("Required directory missing or linked"));
    return listing;
}

void listPhotographs(Listing& listing)
{
    // Listed by the names on disk: a photograph whose name is not valid text is refused by that name,
    // never decoded into a path that names nothing.
    FolderNames listed;
    try {
        listed = listFolderNames(listing.photos);
    } catch (const StateError&) {
        _x13Need(false, QStringLiteral("Required directory missing or linked"));
    }
    std::sort(listed.unrepresentable.begin(), listed.unrepresentable.end());
    _x13Need(listed.unrepresentable.isEmpty(),
             QStringLiteral("Photograph file name is not valid text: ") +
                 QDir::toNativeSeparators(listing.photos + u'/' + listed.unrepresentable.value(0)));
    listing.names = std::move(listed.names);
    std::sort(listing.names.begin(), listing.names.end());
}

// The canonical JSON of one record ({"bytes":…,"path":"…","sha256":"…"}, keys sorted). Paths and
// digests of plain characters need no escaping and are written directly; anything else goes through
// the canonical serialiser.
QByteArray recordJson(const GenerationRecord& r)
{
    const auto plain = [](const QString& text) {
        return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                   c == u'.' || c == u'-' || c == u'/';
        });
    };
    if (!plain(r.path) || !plain(r.sha256))
        return _x13Json(Json{{"path", r.path.toStdString()}, {"bytes", r.bytes}, {"sha256", r.sha256.toStdString()}});
    return QByteArrayLiteral("{\"bytes\":") + QByteArray::number(r.bytes) + QByteArrayLiteral(",\"path\":\"") +
           r.path.toLatin1() + QByteArrayLiteral("\",\"sha256\":\"") + r.sha256.toLatin1() + QByteArrayLiteral("\"}");
}

// A photograph's checks that need no other photograph, in the order they are made.
enum class Refusal { None, Linked, Unsafe, TooLarge };

// One file of the inventory as the thread that checked and hashed it left it.
struct Inspected {
    Platform::Node node;
    Refusal refusal = Refusal::None;
    QString failure;          // why reading it whole and unchanged failed; empty when it did not
    std::exception_ptr error; // anything else the read raised
    GenerationRecord record;
    QByteArray json; // recordJson(record)
};

// Hashes the file `inspected.node` describes and proves it was read whole and unchanged.
void hashInto(Inspected& inspected, const QString& path, const QString& record, bool fromDisk)
{
    try {
        const Platform::Node& node = inspected.node;
        const HashResult hash = hashFile(path, node, fromDisk);
        if (hash.status == HashResult::Status::Missing || hash.status == HashResult::Status::NotSame) {
            inspected.failure = QStringLiteral("Required file missing or linked");
            return;
        }
        if (hash.status != HashResult::Status::Ok) {
            inspected.failure = QStringLiteral("Generation file could not be read");
            return;
        }
        const Platform::Node after = nodeOf(path);
        const bool same = hash.bytesRead == node.size && hash.sizeAfter == node.size &&
                          after.kind == Platform::Kind::File && after.size == node.size;
        if (!same) {
            inspected.failure = record == DatabaseName
                                    ? QStringLiteral("Application database changed during generation inspection")
                                    : QStringLiteral("Photograph changed during generation inspection");
            return;
        }
        inspected.record = {record, node.size, hash.sha256};
        inspected.json = recordJson(inspected.record);
    } catch (...) {
        inspected.error = std::current_exception();
    }
}

// Lowers `value` to `to` unless it is lower already.
void lowerTo(std::atomic<qsizetype>& value, qsizetype to)
{
    qsizetype current = value.load();
    while (to < current && !value.compare_exchange_weak(current, to)) {
    }
}

GenerationInventory takeInventory(const QString& folder, bool fromDisk)
{
    Listing listing = checkGeneration(folder);
    // The database is read while the photographs are listed (inline inside another loop, which has
    // the threads already). A listing that fails is reported before anything the read met.
    Inspected databaseFile;
    databaseFile.node = listing.databaseNode;
    const auto hashDatabase = [&] { hashInto(databaseFile, listing.database, DatabaseName, fromDisk); };
    std::optional<ThreadBeside> database;
    if (insideParallelLoop()) {
        hashDatabase();
    } else {
        database.emplace([cache = activeDigestCache(), &hashDatabase] {
            const DigestCacheScope scope(cache);
            hashDatabase();
        });
    }
    listPhotographs(listing);
    const QStringList& names = listing.names;
    // files[0] is the database, files[k] the photograph names[k - 1].
    const qsizetype count = names.size() + 1;
    std::vector<Inspected> files;
    files.resize(size_t(count));

    // Each photograph is checked and hashed on one thread; the verdicts are then taken in path order,
    // so the first failure is the one a walk in that order would meet, and nothing after a failure
    // needs reading. Index 0 meanwhile looks for names that differ in letter case only.
    std::atomic<qsizetype> firstFailure{count};
    qsizetype firstTwin = count;
    parallelFor(count, [&](qsizetype k) {
        if (k == 0) {
            QSet<QString> seen;
            seen.reserve(names.size());
            for (qsizetype i = 0; i < names.size(); ++i) {
                const QString lower = names[i].toLower();
                if (seen.contains(lower)) {
                    firstTwin = i + 1;
                    lowerTo(firstFailure, i + 1);
                    return;
                }
                seen.insert(lower);
            }
            return;
        }
        if (k > firstFailure.load())
            return;
        Inspected& file = files[size_t(k)];
        const QString& name = names[k - 1];
        const QString path = listing.photos + u'/' + name;
        file.node = nodeOf(path);
        if (file.node.kind != Platform::Kind::File || file.node.mount != listing.photosNode.mount)
            file.refusal = Refusal::Linked;
        else if (!_x13SafeFilename(name))
            file.refusal = Refusal::Unsafe;
        else if (file.node.size > PhotographLimitBytes)
            file.refusal = Refusal::TooLarge;
        else
            hashInto(file, path, QStringLiteral("photos/") + name, fromDisk);
        if (file.refusal != Refusal::None || !file.failure.isEmpty() || file.error)
            lowerTo(firstFailure, k);
    });
    if (database)
        database->wait();
    files[0] = std::move(databaseFile);
    // A photograph is a plain file directly in photos/ when it is no link and photos/ is its own path:
    // the folder is asked once more now that every photograph was read through it.
    const bool photosResolve = names.isEmpty() || resolvesToItself(listing.photos, true);

    GenerationInventory inventory;
    inventory.records.reserve(count);
    for (qsizetype k = 0; k < count; ++k) {
        const Inspected& file = files[size_t(k)];
        if (k > 0) {
            _x13Need(file.refusal != Refusal::Linked, QStringLiteral("Required file missing or linked"));
            _x13Need(photosResolve, QStringLiteral("File resolves outside expected location"));
            _x13Need(file.refusal != Refusal::Unsafe && k != firstTwin,
                     QStringLiteral("Unsafe or duplicate photograph filename"));
            _x13Need(file.refusal != Refusal::TooLarge, QStringLiteral("Photograph exceeds application size limit"));
            _x13Need(inventory.photographBytes + file.node.size <= MediaLimitBytes,
                     QStringLiteral("Application candidate media budget exceeded"));
            inventory.photographBytes += file.node.size;
        }
        if (file.error)
            std::rethrow_exception(file.error);
        _x13Need(file.failure.isEmpty(), file.failure);
        inventory.records.append(file.record);
    }
    _x14NoSidecars(folder);
    inventory.photographFiles = inventory.records.size() - 1;
    // The canonical record list is fed to the digest record by record instead of being built whole.
    Sha256 fingerprint;
    fingerprint.update("[", 1);
    for (qsizetype k = 0; k < count; ++k) {
        if (k > 0)
            fingerprint.update(",", 1);
        fingerprint.update(files[size_t(k)].json);
    }
    fingerprint.update("]", 1);
    inventory.fingerprint = fingerprint.finalHex();
    return inventory;
}

// Names, types and lengths only: proves a folder still holds exactly the records of an inventory.
bool listingMatches(const QString& folder, const QList<GenerationRecord>& records)
{
    if (!resolvesToItself(folder, true) || !resolvesToItself(folder + u'/' + PhotosName, true))
        return false;
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        if (nodeOf(folder + u'/' + DatabaseName + QLatin1String(suffix)).kind != Platform::Kind::Absent)
            return false;
    std::vector<std::string> listed;
    if (!Platform::list(native(folder + u'/' + PhotosName), listed) || qsizetype(listed.size()) != records.size() - 1)
        return false;
    std::atomic<bool> same{true};
    parallelFor(records.size(), [&](qsizetype i) {
        const Platform::Node node = nodeOf(folder + u'/' + records[i].path);
        if (node.kind != Platform::Kind::File || node.size != records[i].bytes)
            same = false;
    });
    return same;
}

} // namespace

// Frozen: marked folders left on disk by earlier runs carry these prefixes, marker names and contents.
const MarkedRole& disposableLibraryRole()
{
    static const MarkedRole role{QStringLiteral("ZQV_X12_"), QStringLiteral("X12_DISPOSABLE_ONLY.txt"),
                                 QStringLiteral("ZQV_X12_DISPOSABLE_STORAGE_MAINTENANCE_V1")};
    return role;
}
const MarkedRole& candidateRole()
{
    static const MarkedRole role{QStringLiteral("ZQV_X14_"), QStringLiteral("X14_CANDIDATE_ONLY.txt"),
                                 QStringLiteral("ZQV_X14_APPLICATION_CANDIDATE_ONLY_V1")};
    return role;
}
const MarkedRole& fileImportRole()
{
    static const MarkedRole role{QStringLiteral("ZQV_X18C6_"), QStringLiteral("X18C6_IMPORT_ONLY.txt"),
                                 QStringLiteral("ZQV_X18C6_DISPOSABLE_FILE_IMPORT_V1")};
    return role;
}
const MarkedRole& zipArchiveRole()
{
    static const MarkedRole role{QStringLiteral("ZQV_X18C7_"), QStringLiteral("X18C7_ZIP_ONLY.txt"),
                                 QStringLiteral("ZQV_X18C7_DISPOSABLE_ZIP_V1")};
    return role;
}
const MarkedRole& swapSandboxRole()
{
    static const MarkedRole role{QStringLiteral("StepR19_"), QStringLiteral("R19_DISPOSABLE_ONLY.txt"),
                                 QStringLiteral("ZQV_R19_SYNTHETIC_ATOMIC_SWAP_ONLY_V1")};
    return role;
}

QString systemTempFolder()
{
    QMutexLocker lock(&tempMutex);
    if (!tempOverride().isEmpty())
        return tempOverride();
    static const QString resolved = [] {
        const QString raw = normalised(QDir::tempPath());
        const QString real = resolvedPath(raw);
        return real.isEmpty() ? raw : normalised(real);
    }();
    return resolved;
}

void setSystemTempFolderForTesting(const QString& folder)
{
    QMutexLocker lock(&tempMutex);
    if (folder.isEmpty()) {
        tempOverride().clear();
        return;
    }
    const QString real = resolvedPath(normalised(folder));
    tempOverride() = real.isEmpty() ? normalised(folder) : normalised(real);
}

QString persistentFixtureFolder()
{
    return fromPlatformPath(Platform::persistentFixtureFolder(native(systemTempFolder())));
}

QString normalised(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool onLibraryVolume(const QString& path)
{
    return Platform::onLibraryVolume(native(normalised(path)), native(systemTempFolder()));
}

bool privateToUser(const QString& path)
{
    return nodeOf(path).privateToUser;
}

bool resolvesToItself(const QString& path, bool directory)
{
    const Platform::Node node = nodeOf(path);
    if (node.kind != (directory ? Platform::Kind::Directory : Platform::Kind::File))
        return false;
    const QString real = resolvedPath(path);
    return !real.isEmpty() && samePath(real, normalised(path));
}

bool markerHolds(const QString& path, const QString& content)
{
    const Platform::Node node = nodeOf(path);
    if (!resolvesToItself(path, false) || node.size > MarkerLimitBytes)
        return false;
    Platform::Reader reader;
    if (reader.open(native(path), node) != Platform::Reader::Open::Ok)
        return false;
    QByteArray bytes(int(MarkerLimitBytes + 1), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const std::int64_t n = reader.read(bytes.data() + total, bytes.size() - total);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        total += n;
        if (total > MarkerLimitBytes)
            return false;
    }
    bytes.truncate(int(total));
    return QString::fromUtf8(bytes).trimmed() == content;
}

void _x13Need(bool condition, const QString& message)
{
    if (!condition)
        throw FormatError(message);
}

QString _x13Hash(const QByteArray& bytes)
{
    return sha256Hex(bytes);
}
QString _x13TextHash(const QString& text)
{
    return sha256Hex(text.toUtf8());
}

nlohmann::json _x13Canonical(const Json& value)
{
    // nlohmann::json keeps each object's members in a std::map, so the conversion sorts every key (by its
    // UTF-8 bytes) in one pass over the tree.
    return nlohmann::json(value);
}

QByteArray _x13Json(const Json& value)
{
    const std::string text = _x13Canonical(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

bool _x13Digest(const QString& text)
{
    return isLowerHexDigest(text);
}

namespace {
bool plainNameCharacter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'.' ||
           c == u'-';
}
} // namespace

bool _x13SafeFilename(const QString& name)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    // A name of plain characters alone is what the expression accepts; anything else is asked of it.
    const bool plain = !name.isEmpty() && std::all_of(name.cbegin(), name.cend(), plainNameCharacter);
    return name.size() < 256 && name != QLatin1String(".") && name != QLatin1String("..") &&
           (plain || QFileInfo(name).fileName() == name) && !name.contains(u'/') && !name.contains(u'\\') &&
           !name.contains(u':') && !name.endsWith(u'.') && !name.endsWith(u' ') &&
           (plain || allowed.match(name).hasMatch()) && !isWindowsDeviceName(name);
}

bool isWindowsDeviceName(const QString& name)
{
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Every device name begins with one of these; other names need no expression.
    static const QStringList starts{QStringLiteral("con"), QStringLiteral("prn"), QStringLiteral("aux"),
                                    QStringLiteral("nul"), QStringLiteral("com"), QStringLiteral("lpt")};
    const QStringView head = QStringView(name).left(3);
    if (std::none_of(starts.cbegin(), starts.cend(),
                     [head](const QString& s) { return head.compare(s, Qt::CaseInsensitive) == 0; }))
        return false;
    return device.match(name).hasMatch();
}

void _x14PlainFile(const QString& file)
{
    _x13Need(nodeOf(file).kind == Platform::Kind::File, QStringLiteral("Required file missing or linked"));
    _x13Need(resolvesToItself(file, false), QStringLiteral("File resolves outside expected location"));
}

void _x14PlainDirectory(const QString& folder)
{
    _x13Need(nodeOf(folder).kind == Platform::Kind::Directory, QStringLiteral("Required directory missing or linked"));
    _x13Need(resolvesToItself(folder, true), QStringLiteral("Directory resolves outside expected location"));
}

void _x14NoSidecars(const QString& folder)
{
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        _x13Need(nodeOf(folder + u'/' + DatabaseName + QLatin1String(suffix)).kind == Platform::Kind::Absent,
                 QStringLiteral("Unexpected SQLite recovery sidecar"));
}

QString _x18b6HashFile(const QString& file)
{
    _x14PlainFile(file);
    const HashResult hash = hashFile(file, nodeOf(file));
    _x13Need(hash.status != HashResult::Status::Missing && hash.status != HashResult::Status::NotSame,
             QStringLiteral("Required file missing or linked"));
    _x13Need(hash.status == HashResult::Status::Ok, QStringLiteral("Generation file could not be read"));
    return hash.sha256;
}

Json GenerationInventory::recordsJson() const
{
    Json list = Json::array();
    for (const GenerationRecord& r : records)
        list.push_back(Json{{"path", r.path.toStdString()}, {"bytes", r.bytes}, {"sha256", r.sha256.toStdString()}});
    return list;
}

Json GenerationInventory::toJson() const
{
    return Json{{"fingerprint", fingerprint.toStdString()},
                {"records", recordsJson()},
                {"photograph_files", photographFiles},
                {"photograph_bytes", photographBytes}};
}

GenerationInventory _x14Generation(const QString& folder)
{
    return takeInventory(normalised(folder), false);
}

QString _x17dFingerprint(const QString& folder)
{
    return _x14Generation(folder).fingerprint;
}

bool _x17dAbsent(const QString& path)
{
    return nodeOf(path).kind == Platform::Kind::Absent;
}

void _x17dCopy(const QString& fromPath, const QString& toPath, const QString& fingerprint)
{
    const QString from = normalised(fromPath);
    const QString to = normalised(toPath);
    _x14PlainDirectory(from);
    // Outside an import job the copy keeps a digest cache of its own, so a source the inventory just
    // hashed is copied without being hashed again while its stamp proves it unchanged since.
    const std::shared_ptr<DigestCache> jobDigests = activeDigestCache();
    const DigestCacheScope digests(jobDigests ? jobDigests : std::make_shared<DigestCache>());
    const GenerationInventory inventory = _x14Generation(from);
    _x13Need(inventory.fingerprint == fingerprint && _x17dAbsent(to),
             QStringLiteral("Approved generation changed or destination exists"));
    _x13Need(makeDirectory(to) && makeDirectory(to + u'/' + PhotosName), QStringLiteral("Cannot create file"));
    // Many new files reach the drive far sooner in one flush of their file system than one by one; the
    // flush is opened before the first of them is written, so it reports every write-back error since.
    Platform::FileSystemFlush fileSystem;
    const bool together = inventory.records.size() >= FileSystemFlushFiles && fileSystem.open(native(to));
    const auto requireCopy = [](const HashResult& copy, const GenerationRecord& record) {
        // The copy as the drive holds it, read back after its pages were flushed and dropped.
        _x13Need(copy.status == HashResult::Status::Ok && copy.bytesRead == record.bytes &&
                     copy.sha256 == record.sha256,
                 QStringLiteral("Application generation copy differs"));
    };
    parallelFor(inventory.records.size(), [&](qsizetype i) {
        const GenerationRecord& record = inventory.records[i];
        const QString source = from + u'/' + record.path;
        _x14PlainFile(source);
        const CopyResult copy = copyFile(source, nodeOf(source), to + u'/' + record.path,
                                         together ? CopyFlush::WithFileSystem : CopyFlush::EachFile);
        switch (copy.status) {
        case CopyResult::Status::Ok: break;
        case CopyResult::Status::SourceMissing:
        case CopyResult::Status::SourceNotSame:
            _x13Need(false, QStringLiteral("Required file missing or linked"));
            break;
        case CopyResult::Status::CannotCreate: _x13Need(false, QStringLiteral("Cannot create file")); break;
        case CopyResult::Status::WriteFailed:
        case CopyResult::Status::ReadFailed:
            _x13Need(false, QStringLiteral("Application generation copy failed"));
            break;
        }
        _x13Need(copy.sourceBytes == record.bytes && copy.sourceSha256 == record.sha256,
                 QStringLiteral("Application generation changed during copy"));
        if (!together)
            requireCopy(copy.copy, record);
    });
    if (together) {
        _x13Need(!FileOps::shouldFail(FileOps::FaultKind::Flush) && fileSystem.flush(),
                 QStringLiteral("Application generation copy failed"));
        parallelFor(inventory.records.size(), [&](qsizetype i) {
            const GenerationRecord& record = inventory.records[i];
            requireCopy(readBack(to + u'/' + record.path), record);
        });
    }
    _x13Need(flushDirectory(to + u'/' + PhotosName) && flushDirectory(to) && flushDirectory(parentOf(to)),
             QStringLiteral("Application generation copy failed"));
    const MarkedRole& marker = disposableLibraryRole();
    try {
        FileOps::createExclusive(to + u'/' + marker.markerName, marker.markerContent.toUtf8());
    } catch (const AppError&) {
        _x13Need(false, QStringLiteral("Cannot create file"));
    }
    // Every source was hashed again while it was copied, or kept the stamp its cached digest was
    // taken at, and every copy was read back from the drive, so both folders still hold the approved
    // generation when their listings are unchanged.
    _x13Need(listingMatches(from, inventory.records) && listingMatches(to, inventory.records),
             QStringLiteral("Application generation changed during copy"));
}

void _x17TempDirectory(const QString& folder)
{
    const QString path = normalised(folder);
    _x13Need(onLibraryVolume(path) && samePath(parentOf(path), systemTempFolder()) &&
                 QFileInfo(path).fileName().startsWith(candidateRole().prefix),
             QStringLiteral("Invalid disposable integration directory"));
    _x14PlainDirectory(path);
    _x13Need(privateToUser(path), QStringLiteral("Invalid disposable integration directory"));
    _x13Need(markerHolds(path + u'/' + candidateRole().markerName, candidateRole().markerContent),
             QStringLiteral("Disposable integration marker differs"));
}

void _x18c6Guard(const QString& folder, const QString& prefix, const QString& markerName, const QString& markerContent)
{
    const QString path = normalised(folder);
    _x13Need(onLibraryVolume(path) && samePath(parentOf(path), systemTempFolder()) &&
                 QFileInfo(path).fileName().startsWith(prefix),
             QStringLiteral("Import requires marked Windows temporary fixture"));
    _x18c6Directory(path);
    _x13Need(privateToUser(path), QStringLiteral("Import requires marked Windows temporary fixture"));
    const QString marker = path + u'/' + markerName;
    _x18c6File(marker);
    _x13Need(markerHolds(marker, markerContent), QStringLiteral("Invalid disposable import marker"));
}

void _x18c6File(const QString& file)
{
    _x13Need(resolvesToItself(file, false), QStringLiteral("Import file missing or linked"));
}

void _x18c6Directory(const QString& folder)
{
    _x13Need(resolvesToItself(folder, true), QStringLiteral("Import directory missing or linked"));
}

QString _x18c6Hash(const QString& file)
{
    _x18c6File(file);
    const HashResult hash = hashFile(file, nodeOf(file));
    _x13Need(hash.status == HashResult::Status::Ok, QStringLiteral("Import file missing or linked"));
    return hash.sha256;
}

QString createMarkedFolder(const MarkedRole& role, const QString& parent)
{
    const QString where = parent.isEmpty() ? systemTempFolder() : normalised(parent);
    std::string created;
    if (FileOps::shouldFail(FileOps::FaultKind::Write) ||
        !Platform::makeUniqueDirectory(native(where), native(role.prefix), created))
        throw StateError(QStringLiteral("Could not create a disposable folder."));
    const QString folder = fromPlatformPath(created);
    FileOps::createExclusive(folder + u'/' + role.markerName, role.markerContent.toUtf8());
    return folder;
}

} // namespace Generation
