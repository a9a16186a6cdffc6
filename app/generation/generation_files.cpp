#include "generation/generation_files.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/hashing.h"
#include "core/platform_files.h"
#include "core/platform_paths.h"
#include "generation/generation_io.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace Generation {
namespace {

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

// One entry of photos/ that passed the listing checks, waiting to be hashed.
struct Pending {
    QString path;
    QString record;
    Platform::Node node;
};

struct InventoryPlan {
    QList<Pending> files;  // the database first, then photographs in path order
    int failingIndex = -1; // index into files before which a listing check failed
    QString failure;
    qint64 photographBytes = 0;
};

InventoryPlan planInventory(const QString& folder)
{
    _x14PlainDirectory(folder);
    _x14NoSidecars(folder);
    const Platform::Node root = nodeOf(folder);
    InventoryPlan plan;
    const QString db = folder + u'/' + DatabaseName;
    _x14PlainFile(db);
    const Platform::Node dbNode = nodeOf(db);
    _x13Need(dbNode.mount == root.mount, QStringLiteral("Required file missing or linked"));
    _x13Need(dbNode.size >= 1 && dbNode.size <= DatabaseLimitBytes,
             QStringLiteral("Application database exceeds candidate bounds"));
    plan.files.append({db, DatabaseName, dbNode});
    const QString photos = folder + u'/' + PhotosName;
    _x14PlainDirectory(photos);
    const Platform::Node photosNode = nodeOf(photos);
    // A folder mounted here would be another volume reached through this one: refused like a link.
    _x13Need(photosNode.mount == root.mount, QStringLiteral("Required directory missing or linked"));
    // Listed by the names on disk: a photograph whose name is not valid text is refused by that name,
    // never decoded into a path that names nothing.
    FolderNames listed;
    try {
        listed = listFolderNames(photos);
    } catch (const StateError&) {
        _x13Need(false, QStringLiteral("Required directory missing or linked"));
    }
    std::sort(listed.unrepresentable.begin(), listed.unrepresentable.end());
    _x13Need(listed.unrepresentable.isEmpty(),
             QStringLiteral("Photograph file name is not valid text: ") +
                 QDir::toNativeSeparators(photos + u'/' + listed.unrepresentable.value(0)));
    QStringList names = std::move(listed.names);
    std::sort(names.begin(), names.end());
    // The file-system checks of each photograph run on the worker threads; the verdicts are then
    // taken in path order, so the first failure is the one a walk in that order would meet.
    struct Checked {
        QString path;
        Platform::Node node;
        bool resolves = false;
    };
    QList<Checked> checked(names.size());
    parallelFor(names.size(), [&](qsizetype i) {
        Checked& c = checked[i];
        c.path = photos + u'/' + names[i];
        c.node = nodeOf(c.path);
        if (c.node.kind != Platform::Kind::File || c.node.mount != photosNode.mount)
            return;
        // resolvesToItself, with the node just taken
        const QString real = resolvedPath(c.path);
        c.resolves = !real.isEmpty() && samePath(real, normalised(c.path));
    });
    plan.files.reserve(names.size() + 1);
    QSet<QString> seen;
    seen.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        const QString& path = checked[i].path;
        const Platform::Node& node = checked[i].node;
        QString failure;
        if (node.kind != Platform::Kind::File || node.mount != photosNode.mount)
            failure = QStringLiteral("Required file missing or linked");
        else if (!checked[i].resolves)
            failure = QStringLiteral("File resolves outside expected location");
        else if (!_x13SafeFilename(name) || seen.contains(name.toLower()))
            failure = QStringLiteral("Unsafe or duplicate photograph filename");
        else if (node.size > PhotographLimitBytes)
            failure = QStringLiteral("Photograph exceeds application size limit");
        else if (plan.photographBytes + node.size > MediaLimitBytes)
            failure = QStringLiteral("Application candidate media budget exceeded");
        if (!failure.isEmpty()) {
            plan.failingIndex = int(plan.files.size());
            plan.failure = failure;
            return plan;
        }
        seen.insert(name.toLower());
        plan.photographBytes += node.size;
        plan.files.append({path, QStringLiteral("photos/") + name, node});
    }
    return plan;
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

GenerationInventory takeInventory(const QString& folder, bool fromDisk)
{
    const InventoryPlan plan = planInventory(folder);
    const qsizetype hashed = plan.failingIndex >= 0 ? plan.failingIndex : plan.files.size();
    QList<GenerationRecord> records(hashed);
    // Files before a failing listing check are still hashed first, so the error is the one a walk in
    // path order would meet first.
    parallelFor(hashed, [&](qsizetype i) {
        const Pending& file = plan.files[i];
        const HashResult hash = hashFile(file.path, file.node, fromDisk);
        _x13Need(hash.status != HashResult::Status::Missing && hash.status != HashResult::Status::NotSame,
                 QStringLiteral("Required file missing or linked"));
        _x13Need(hash.status == HashResult::Status::Ok, QStringLiteral("Generation file could not be read"));
        const Platform::Node after = nodeOf(file.path);
        const bool same = hash.bytesRead == file.node.size && hash.sizeAfter == file.node.size &&
                          after.kind == Platform::Kind::File && after.size == file.node.size;
        _x13Need(same, i == 0 ? QStringLiteral("Application database changed during generation inspection")
                              : QStringLiteral("Photograph changed during generation inspection"));
        records[i] = {file.record, file.node.size, hash.sha256};
    });
    _x13Need(plan.failingIndex < 0, plan.failure);
    _x14NoSidecars(folder);
    GenerationInventory inventory;
    inventory.records = std::move(records);
    inventory.photographFiles = inventory.records.size() - 1;
    inventory.photographBytes = plan.photographBytes;
    // The canonical record list is fed to the digest record by record instead of being built whole.
    Sha256 fingerprint;
    fingerprint.update("[", 1);
    for (qsizetype i = 0; i < inventory.records.size(); ++i) {
        const GenerationRecord& r = inventory.records[i];
        if (i > 0)
            fingerprint.update(",", 1);
        fingerprint.update(recordJson(r));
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
    for (const GenerationRecord& r : records) {
        const Platform::Node node = nodeOf(folder + u'/' + r.path);
        if (node.kind != Platform::Kind::File || node.size != r.bytes)
            return false;
    }
    return true;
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
    const GenerationInventory inventory = _x14Generation(from);
    _x13Need(inventory.fingerprint == fingerprint && _x17dAbsent(to),
             QStringLiteral("Approved generation changed or destination exists"));
    _x13Need(makeDirectory(to) && makeDirectory(to + u'/' + PhotosName), QStringLiteral("Cannot create file"));
    QList<QString> sourceDigests(inventory.records.size());
    parallelFor(inventory.records.size(), [&](qsizetype i) {
        const GenerationRecord& record = inventory.records[i];
        const QString source = from + u'/' + record.path;
        _x14PlainFile(source);
        const CopyResult copy = copyFile(source, nodeOf(source), to + u'/' + record.path);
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
        // The copy as the drive holds it, read back after its pages were flushed and dropped.
        _x13Need(copy.copy.status == HashResult::Status::Ok && copy.copy.bytesRead == record.bytes &&
                     copy.copy.sha256 == record.sha256,
                 QStringLiteral("Application generation copy differs"));
        sourceDigests[i] = copy.sourceSha256;
    });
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
