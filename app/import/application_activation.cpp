#include "import/application_activation.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/platform_paths.h"
#include "core/sqlite_db.h"
#include "core/step_hook.h"
#include "generation/disk_preflight.h"
#include "generation/generation_files.h"
#include "generation/generation_io.h"
#include "generation/pending_activation.h"
#include "recovery/startup_recovery_gate.h"
#include "storage/storage.h"
#include "update/qel_edition_configuration.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

using namespace Generation;

namespace {

// Frozen: transaction roots and libraries on disk carry these names, and pending bindings this format.
const QString PendingName = pendingActivationName();
const QString CompletedName = completedActivationName();
const QString CandidateName = QStringLiteral("candidate");
const QString DatabaseName = QStringLiteral("plants.sqlite");
const QString PhotosName = QStringLiteral("photos");
const QString BindingFormat = QStringLiteral("ZQV_X17D_APPLICATION_ACTIVATION_V1");
constexpr qint64 BindingLimitBytes = 4096;

void step(const QString& name)
{
    StepHook::reached(QStringLiteral("disposable activation"), name);
}

Platform::Node nodeOf(const QString& path)
{
    return Platform::inspect(native(path));
}
QString parentOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}
QString nameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}
bool fullMatch(const char* pattern, const QString& text)
{
    return QRegularExpression(QString::fromLatin1(pattern)).match(text).hasMatch();
}

// Derived from the library root alone, so a restart finds the transaction of an earlier run
// without having stored its path.
QString transactionRootOf(const PlantStorage& storage)
{
    return R19DisposableAtomicSwap::applicationTransactionRoot(storage.root());
}

// Keeps the stored type visible in the fingerprint: integer 1 becomes 1 and text 1 becomes "1". A
// blob of the bytes 01 AB becomes {"blob":"01ab"}, so it cannot be mistaken for a text column
// holding 01ab.
Json columnValue(const SqliteStatement& row, int column)
{
    switch (row.columnType(column)) {
    case SQLITE_INTEGER: return row.int64(column);
    case SQLITE_NULL: return nullptr;
    case SQLITE_BLOB: return Json{{"blob", row.utf8(column).toHex().toStdString()}};
    default: return row.utf8(column).toStdString(); // text; a real keeps SQLite's own text form
    }
}

// Every row of a statement as objects keyed by column name.
Json rows(SqliteStatement&& statement)
{
    // Starting from an array makes a statement without rows yield [] instead of null.
    Json out = Json::array();
    while (statement.step()) {
        Json row = Json::object();
        for (int c = 0; c < statement.columnCount(); ++c)
            row[statement.columnName(c).toStdString()] = columnValue(statement, c);
        out.push_back(std::move(row));
    }
    return out;
}

// Lets a caller skip a table that may not exist, since preparing a SELECT on a missing table is an
// error in SQLite. The name is bound as a value and compared with its exact spelling.
bool tableExists(SqliteDb& db, const char* table)
{
    auto st = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    st.bind(1, QString::fromLatin1(table));
    return st.step();
}

QStringList listNames(const QString& folder, const QString& failure)
{
    std::vector<std::string> listed;
    _x13Need(Platform::list(native(folder), listed), failure);
    QStringList names;
    for (const std::string& n : listed)
        names.append(fromPlatformPath(n));
    names.sort();
    return names;
}

X13LibraryInspection inspectLocked(PlantStorage& storage, SqliteDb& db)
{
    storage._requireDisposableMaintenanceRoot();
    storage.checkMaintenanceRecovery();
    Json snapshot = Json::object();
    snapshot["plants"] = rows(db.prepare("SELECT * FROM plants ORDER BY id"));
    const Json photoRows = rows(db.prepare("SELECT * FROM photos ORDER BY id"));
    snapshot["photographs"] = photoRows;
    snapshot["server_revisions"] = tableExists(db, "x13_server_revisions")
                                       ? rows(db.prepare("SELECT * FROM x13_server_revisions ORDER BY plant_id"))
                                       : Json::array();
    snapshot["settings"] = rows(db.prepare("SELECT * FROM settings ORDER BY key"));
    snapshot["audit"] = rows(db.prepare("SELECT * FROM audit ORDER BY seq"));

    const QString photos = storage.root() + u'/' + PhotosName;
    _x13Need(nodeOf(photos).kind == Platform::Kind::Directory,
             QStringLiteral("Photograph directory is missing or linked"));
    _x13Need(resolvesToItself(photos, true), QStringLiteral("Photograph directory resolves elsewhere"));
    QSet<QString> plantIds;
    for (const Json& plant : snapshot["plants"])
        if (plant.contains("id") && plant["id"].is_string())
            plantIds.insert(QString::fromStdString(plant["id"].get<std::string>()));
    const auto text = [](const Json& row, const char* key) {
        return row.contains(key) && row[key].is_string() ? QString::fromStdString(row[key].get<std::string>())
                                                         : QString();
    };
    // Rows are checked in order up to the first that fails a check; the photographs before it are
    // hashed on the worker pool (the lowest failing index wins, as a walk in order would meet it).
    struct Mapped {
        const Json* row;
        QString fileName;
        QString file;
        qint64 bytes;
    };
    QList<Mapped> mapped;
    QSet<QString> named;
    QString failure;
    for (const Json& row : photoRows) {
        const QString fileName = text(row, "file_name");
        const QString file = photos + u'/' + fileName;
        if (!_x13SafeFilename(fileName))
            failure = QStringLiteral("Unsafe existing photograph filename");
        else if (!plantIds.contains(text(row, "plant_id")))
            failure = QStringLiteral("Photograph has no plant record");
        else if (named.contains(fileName.toLower()))
            failure = QStringLiteral("Multiple records reference the same filename");
        else if (!resolvesToItself(file, false))
            failure = QStringLiteral("Referenced photograph missing or linked");
        if (!failure.isEmpty())
            break;
        named.insert(fileName.toLower());
        const qint64 bytes = nodeOf(file).size;
        if (bytes < 1 || bytes > PhotographLimitBytes) {
            failure = QStringLiteral("Invalid application photograph size");
            break;
        }
        mapped.append({&row, fileName, file, bytes});
    }
    QList<QString> digests(mapped.size());
    parallelFor(mapped.size(), [&](qsizetype i) {
        digests[i] = _x18b6HashFile(mapped[i].file);
        _x13Need(nodeOf(mapped[i].file).size == mapped[i].bytes,
                 QStringLiteral("Photograph changed during inspection"));
    });
    _x13Need(failure.isEmpty(), failure);
    Json mappings = Json::array();
    for (qsizetype i = 0; i < mapped.size(); ++i) {
        const Json& row = *mapped[i].row;
        mappings.push_back(Json{{"id", text(row, "id").toStdString()},
                                {"plant_id", text(row, "plant_id").toStdString()},
                                {"category", text(row, "category").toStdString()},
                                {"original_filename", mapped[i].fileName.toStdString()},
                                {"sha256", digests[i].toStdString()},
                                {"bytes", mapped[i].bytes}});
    }
    QList<QPair<QString, qint64>> kept;
    for (const QString& name : listNames(photos, QStringLiteral("Photograph directory is missing or linked"))) {
        if (named.contains(name.toLower()))
            continue;
        const QString file = photos + u'/' + name;
        _x13Need(_x13SafeFilename(name) && resolvesToItself(file, false),
                 QStringLiteral("Unexpected linked or non-file photo artifact"));
        const qint64 bytes = nodeOf(file).size;
        _x13Need(bytes <= PhotographLimitBytes, QStringLiteral("Retained file exceeds inspection limit"));
        kept.append({name, bytes});
    }
    QList<QString> keptDigests(kept.size());
    parallelFor(kept.size(), [&](qsizetype i) { keptDigests[i] = _x18b6HashFile(photos + u'/' + kept[i].first); });
    Json retained = Json::array();
    for (qsizetype i = 0; i < kept.size(); ++i)
        retained.push_back(Json{{"filename", kept[i].first.toStdString()},
                                {"bytes", kept[i].second},
                                {"sha256", keptDigests[i].toStdString()}});
    snapshot["photograph_mappings"] = std::move(mappings);
    snapshot["retained_files"] = std::move(retained);
    return {_x13Hash(_x13Json(snapshot))};
}

// Accepts only a folder named candidate whose parent lies directly in the system temp folder and
// starts with the candidate prefix. The location is settled from the path first, and only then are
// the two folders and the marker looked at.
void requireCandidateFolder(const QString& folder)
{
    const QString path = normalised(folder);
    const QString parent = parentOf(path);
    _x13Need(nameOf(path) == CandidateName && nameOf(parent).startsWith(candidateRole().prefix) &&
                 samePath(parentOf(parent), systemTempFolder()),
             QStringLiteral("Invalid imported candidate location"));
    _x14PlainDirectory(parent);
    _x14PlainDirectory(path);
    // The marker lies beside the candidate folder, not in it, so it is not part of the generation
    // being fingerprinted.
    const QString marker = parent + u'/' + candidateRole().markerName;
    _x13Need(resolvesToItself(marker, false) && markerHolds(marker, candidateRole().markerContent),
             QStringLiteral("Missing imported candidate marker"));
}

// Copies the inventory's records into a new candidate folder and proves each copy from the disk.
void copyGeneration(const QString& library, const QString& candidate, const GenerationInventory& inventory)
{
    // The order counts: photos lies inside the candidate folder, and && does not try it when the
    // outer folder could not be made.
    _x13Need(makeDirectory(candidate) && makeDirectory(candidate + u'/' + PhotosName),
             QStringLiteral("Candidate destination already exists"));
    parallelFor(inventory.records.size(), [&](qsizetype i) {
        const GenerationRecord& record = inventory.records[i];
        const QString source = library + u'/' + record.path;
        const QString target = candidate + u'/' + record.path;
        _x14PlainFile(source);
        _x13Need(_x17dAbsent(target), QStringLiteral("Candidate destination already exists"));
        const CopyResult copy = copyFile(source, nodeOf(source), target);
        // Two comparisons with the inventory are made for each file. The bytes read from the
        // source must match, which shows that the library has not changed since the inventory; the
        // bytes read back from the copy must match as well, which shows that they arrived on the
        // disk.
        _x13Need(copy.status == CopyResult::Status::Ok && copy.sourceBytes == record.bytes &&
                     copy.sourceSha256 == record.sha256 && copy.copy.status == HashResult::Status::Ok &&
                     copy.copy.bytesRead == record.bytes && copy.copy.sha256 == record.sha256 &&
                     resolvesToItself(target, false),
                 QStringLiteral("Copied application file differs"));
    });
    // Flushing a folder makes the entries in it durable, so three levels are needed: the
    // photographs in photos, the database and photos in the candidate, and the candidate in its
    // parent. Without the last one, a power cut could lose the name of a folder whose files were
    // written.
    _x13Need(flushDirectory(candidate + u'/' + PhotosName) && flushDirectory(candidate) &&
                 flushDirectory(parentOf(candidate)),
             QStringLiteral("Copied application file differs"));
}

void validateCandidateDatabase(const QString& candidate)
{
    SqliteDb db;
    db.open(candidate + u'/' + DatabaseName, SqliteDb::Mode::ReadOnly);
    int version = -1;
    bool healthy = db.integrityOk();
    version = db.userVersion();
    _x13Need(healthy && version == PlantStorage::SchemaVersion,
             QStringLiteral("Candidate database integrity or schema differs"));
    auto names = db.prepare("SELECT file_name FROM photos");
    while (names.step()) {
        const QString name = names.text(0);
        _x13Need(_x13SafeFilename(name), QStringLiteral("Candidate photograph filename is unsafe"));
        _x13Need(resolvesToItself(candidate + u'/' + PhotosName + u'/' + name, false),
                 QStringLiteral("Candidate photograph filename is unsafe"));
    }
}

// Activation holds the library, the reconciled candidate, its copy in the transaction root and the
// swap's next/ at once; the two new copies must fit before anything starts.
void requireActivationCapacity(const QString& fixtureParent, const QString& reconciled)
{
    const qint64 bytes = _x18c5GenerationBytes(reconciled);
    // The range is checked before the arithmetic, so the doubling below works on a bounded number,
    // and an empty generation is refused.
    _x13Need(bytes >= 1 && bytes <= X18C5DiskBudget::GenerationProfileBytes,
             QStringLiteral("Generation exceeds supported storage profile"));
    // Two copies plus the larger of a tenth and the fixed reserve. For bytes = 1000 the copies
    // take 2000 and the tenth is 100, so at least 2100 are required, and more when ReserveBytes is
    // above 100.
    const qint64 required = bytes * 2 + std::max(bytes / 10, X18C5DiskBudget::ReserveBytes);
    X18C5DiskBudget::requireAvailable(_x18c5AvailableBytes(fixtureParent), required);
}

// Reads the pending binding whole or throws; each failure, from a missing file to an oversized
// one, carries the same message.
QByteArray bindingBytes(const QString& file)
{
    const QString sizeError = QStringLiteral("Invalid application transaction binding size");
    _x13Need(resolvesToItself(file, false), sizeError);
    const qint64 size = nodeOf(file).size;
    _x13Need(size >= 1 && size <= BindingLimitBytes, sizeError);
    QFile in(file);
    _x13Need(in.open(QIODevice::ReadOnly), sizeError);
    // Read to the end: a short read is not the end of the file.
    QByteArray bytes;
    // Asks for one byte more than the limit so that a file which has grown since the size check is
    // noticed. If the first read brings 300 bytes, the next asks for 3797; a file that has become
    // 5000 bytes long stops the loop at 4097 and fails the check below.
    while (bytes.size() <= BindingLimitBytes) {
        const QByteArray chunk = in.read(BindingLimitBytes + 1 - bytes.size());
        // QFile::read returns an empty array at the end and on an error alike. A binding cut short
        // by an error is caught later, when recovery compares the bytes with those it expects.
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    _x13Need(bytes.size() >= 1 && bytes.size() <= BindingLimitBytes, sizeError);
    return bytes;
}

} // namespace

// The same three digests must give the same bytes each time, because recovery rebuilds the binding
// and compares it with the file as a whole, not field by field. A new key or another value here
// would therefore strand an activation that is already pending.
QByteArray activationBinding(const QString& sourceFingerprint, const QString& candidateFingerprint,
                             const QString& manifestDigest)
{
    return _x13Json(Json{{"format", BindingFormat.toStdString()},
                         {"source_sha256", sourceFingerprint.toStdString()},
                         {"candidate_sha256", candidateFingerprint.toStdString()},
                         {"manifest_sha256", manifestDigest.toStdString()},
                         {"production_authorized", false}});
}

// Works through the storage's own open database. Materialisation therefore calls it before
// suspending and after reopening, and relies on fingerprints of the files in between.
X13LibraryInspection inspectDisposableSyncLibrary(PlantStorage& storage)
{
    return storage.withDatabase([&](SqliteDb& db) { return inspectLocked(storage, db); });
}

// The output must be a direct child of the system temp folder with a matching name, must not be
// the library itself and must carry the candidate marker.
void _requireOutput(PlantStorage& storage, const QString& output)
{
    const QString path = normalised(output);
    _x13Need(onLibraryVolume(path) && samePath(parentOf(path), systemTempFolder()) &&
                 fullMatch("^ZQV_X14_[A-Za-z0-9_-]+$", nameOf(path)) && !samePath(path, normalised(storage.root())),
             QStringLiteral("Invalid disposable candidate output"));
    _x14PlainDirectory(path);
    const QString marker = path + u'/' + candidateRole().markerName;
    _x13Need(resolvesToItself(marker, false) && markerHolds(marker, candidateRole().markerContent),
             QStringLiteral("Missing X14 candidate marker"));
    // The marker has to be the only entry, so an output folder that already received a candidate,
    // even a partial one, is refused.
    _x13Need(listNames(path, QStringLiteral("Candidate output is not empty")) ==
                 QStringList{candidateRole().markerName},
             QStringLiteral("Candidate output is not empty"));
}

// Two kinds of fingerprint are at work: the inspection, taken through the open database, must
// equal the approved one before and after, while the generation fingerprint of the files proves
// the copy made in between.
X14ApplicationCandidate materializeDisposableApplicationCandidate(PlantStorage& storage,
                                                                  const X13LibraryInspection& expectedInspection,
                                                                  const QString& outputFolder)
{
    storage._requireDisposableMaintenanceRoot();
    const QString output = normalised(outputFolder);
    _requireOutput(storage, output);
    storage.checkMaintenanceRecovery();
    const QString library = normalised(storage.root());
    _x18c5RequireCandidateCapacity(output, library);
    _x13Need(inspectDisposableSyncLibrary(storage).fingerprint == expectedInspection.fingerprint,
             QStringLiteral("Approved application inspection differs"));
    // Suspending closes the database, so its file stays still while it is hashed and copied.
    storage.beginDisposableMaintenance();
    step(QStringLiteral("suspended"));
    const QString candidate = output + u'/' + CandidateName;
    QString fingerprint;
    try {
        // The same checks ran before the suspension; they are repeated because the disk may have
        // changed since.
        storage._requireDisposableMaintenanceRoot();
        _requireOutput(storage, output);
        storage.checkMaintenanceRecovery();
        const GenerationInventory inventory = _x14Generation(library);
        qint64 total = 0;
        for (const GenerationRecord& record : inventory.records)
            total += record.bytes;
        // The first capacity check ran before the suspension; this one uses the exact byte total
        // of the inventory that is about to be copied.
        _x18c5RequireAvailableCapacity(output, total);
        copyGeneration(library, candidate, inventory);
        step(QStringLiteral("candidate copied"));
        fingerprint = inventory.fingerprint;
        // The source is hashed again along with the copy, so a library that changed during copying
        // is refused even if each file was copied correctly.
        _x13Need(_x17dFingerprint(library) == fingerprint && _x17dFingerprint(candidate) == fingerprint,
                 QStringLiteral("Source or candidate generation changed"));
        validateCandidateDatabase(candidate);
        // Repeated because SQLite has opened the candidate in the meantime. A side file or a
        // changed byte left by that would show up here.
        _x13Need(_x17dFingerprint(library) == fingerprint && _x17dFingerprint(candidate) == fingerprint,
                 QStringLiteral("Candidate validation altered generation bytes"));
        storage.checkMaintenanceRecovery();
    } catch (...) {
        // Nothing of the library was written: a failed copy must not leave it suspended.
        try {
            storage.reopenDisposableMaintenance();
        } catch (const AppError&) {
        }
        // The inner handler has ended by now, so this rethrows the error that stopped the copy; an
        // AppError from reopening is dropped in its favour.
        throw;
    }
    // Outside the try block, so a failure to reopen is reported directly and not answered with a
    // second attempt.
    storage.reopenDisposableMaintenance();
    step(QStringLiteral("reopened"));
    _x13Need(inspectDisposableSyncLibrary(storage).fingerprint == expectedInspection.fingerprint,
             QStringLiteral("Original application inspection changed"));
    // The candidate is still an exact copy, so one value serves as both the source and the
    // candidate fingerprint.
    return {candidate, fingerprint, fingerprint};
}

// Measures the candidate again after its contents may have been changed. The source fingerprint is
// passed on as given, since it names the library generation from which the copy was made.
X14ApplicationCandidate fingerprintDisposableImportedCandidate(PlantStorage& storage,
                                                               const X14ApplicationCandidate& candidate)
{
    storage._requireDisposableMaintenanceRoot();
    storage.checkMaintenanceRecovery();
    requireCandidateFolder(candidate.folder);
    return {normalised(candidate.folder), candidate.sourceFingerprint, _x17dFingerprint(candidate.folder)};
}

// Everything that can be refused early is checked while the storage is still open. After the
// suspension there is no reopening on failure in this function: the storage stays suspended until
// recovery reopens it.
R19RecoveryResult activateDisposableApplication(PlantStorage& storage, const QString& candidateFingerprint,
                                                const QString& manifestDigest, const QString& sourceFingerprint,
                                                const X17ReconciledCandidate& reconciled)
{
    storage._requireDisposableMaintenanceRoot();
    storage.checkMaintenanceRecovery();
    // Equality alone would accept matching but malformed values, so each digest must also pass
    // _x13Digest.
    _x13Need(reconciled.candidateFingerprint == candidateFingerprint &&
                 reconciled.sourceFingerprint == sourceFingerprint && reconciled.manifestDigest == manifestDigest &&
                 _x13Digest(candidateFingerprint) && _x13Digest(sourceFingerprint) && _x13Digest(manifestDigest),
             QStringLiteral("Application activation approval differs"));
    const QString folder = normalised(reconciled.folder);
    _x17TempDirectory(parentOf(folder));
    // A candidate carrying the startup gate's evidence folder would block every later start.
    _x13Need(nameOf(folder) == CandidateName && _x17dFingerprint(folder) == candidateFingerprint &&
                 _x17dAbsent(folder + u'/' + StartupRecoveryGate::TransactionFolderName),
             QStringLiteral("Candidate generation differs"));
    const QString library = normalised(storage.root());
    const QString transaction = transactionRootOf(storage);
    // A finished activation counts as well: nothing here removes the folder, so a root that was
    // activated once is refused the next time. The check is repeated after the suspension, before
    // the folder is made.
    _x13Need(_x17dAbsent(transaction), QStringLiteral("Existing application transaction must be preserved"));
    requireActivationCapacity(R19DisposableAtomicSwap::x21b9FixtureParent(library), folder);
    storage.beginDisposableMaintenance();
    step(QStringLiteral("suspended"));
    storage._requireDisposableMaintenanceRoot();
    // The candidate was built from this exact generation. If the library has changed since, the
    // swap would drop those changes.
    _x13Need(_x17dFingerprint(library) == sourceFingerprint,
             QStringLiteral("Active application generation changed after preparation"));
    QStringList expectedRoot{DatabaseName, disposableLibraryRole().markerName, PhotosName};
    expectedRoot.sort();
    // The root must hold exactly these three entries. A leftover such as plants.sqlite-wal is
    // enough to refuse, as the database file might not be complete without it.
    _x13Need(listNames(library, QStringLiteral("Unsupported disposable application root inventory")) == expectedRoot,
             QStringLiteral("Unsupported disposable application root inventory"));
    _x13Need(_x17dAbsent(transaction), QStringLiteral("Transaction appeared unexpectedly"));
    _x13Need(makeDirectory(transaction) && flushDirectory(parentOf(transaction)), QStringLiteral("Cannot create file"));
    step(QStringLiteral("transaction root created"));
    _x13Need(writeEvidence(transaction + u'/' + swapSandboxRole().markerName,
                           swapSandboxRole().markerContent.toUtf8()) == EvidenceWrite::Written,
             QStringLiteral("Cannot create file"));
    // Recovery works with this copy and not with the temp folder, so the approved candidate is
    // still at hand after a restart.
    _x17dCopy(folder, transaction + u'/' + CandidateName, candidateFingerprint);
    step(QStringLiteral("candidate copied"));
    // Written only once the copy is proven: from here on a restart must go through explicit recovery,
    // and that recovery needs the verified candidate beside the binding.
    const QByteArray binding = activationBinding(sourceFingerprint, candidateFingerprint, manifestDigest);
    _x13Need(binding.size() >= 1 && binding.size() <= BindingLimitBytes,
             QStringLiteral("Invalid application transaction binding size"));
    _x13Need(writeEvidence(transaction + u'/' + PendingName, binding) == EvidenceWrite::Written,
             QStringLiteral("Cannot create file"));
    step(QStringLiteral("pending written"));
    R19DisposableAtomicSwap swap(transaction, library);
    swap.prepare();
    swap.activate();
    step(QStringLiteral("swapped"));
    // The uninterrupted run ends in recovery too: it verifies the live generation, completes the
    // pending file and reopens the storage, so both ways finish through the same code.
    return recoverDisposableApplication(storage, candidateFingerprint, manifestDigest, sourceFingerprint);
}

// Needs suspended storage with the database closed and the three digests of the pending binding.
// It may end with either generation live; the result says which, and the checks afterwards hold
// the library to it.
R19RecoveryResult recoverDisposableApplication(PlantStorage& storage, const QString& candidateFingerprint,
                                               const QString& manifestDigest, const QString& sourceFingerprint)
{
    QelEditionConfiguration::requireDevelopmentRuntime();
    _x13Need(_x17dIsDisposableRoot(storage.root()) && storage.isSuspended() && !storage.databaseOpen(),
             QStringLiteral("Explicit recovery requires suspended disposable storage"));
    const QString library = normalised(storage.root());
    const QString transaction = transactionRootOf(storage);
    _x14PlainDirectory(transaction);
    const QString pending = transaction + u'/' + PendingName;
    // Compared as whole bytes, so digests that differ from the pending ones stop recovery before
    // the swap is touched.
    _x13Need(bindingBytes(pending) == activationBinding(sourceFingerprint, candidateFingerprint, manifestDigest),
             QStringLiteral("Application recovery approval differs"));
    const QString candidate = transaction + u'/' + CandidateName;
    _x13Need(_x17dFingerprint(candidate) == candidateFingerprint,
             QStringLiteral("Independent candidate changed before recovery"));
    R19DisposableAtomicSwap swap(transaction, library);
    // A look without changes, kept so that the outcome of the recovery can be held against what
    // the disk promised beforehand.
    const R19RecoveryResult before = swap.inspectReadOnly();
    const QString previous = swap.transactionFolder() + QStringLiteral("/previous");
    // Once the swap has set the old library aside it lies in previous; until then it is still in
    // its own place. An interruption before that move therefore checks the library folder, a later
    // one checks previous.
    const QString baseline = _x17dAbsent(previous) ? library : previous;
    _x13Need(_x17dFingerprint(baseline) == sourceFingerprint, QStringLiteral("Approved baseline generation differs"));
    const R19RecoveryResult result = swap.recoverDisposable();
    step(QStringLiteral("recovered"));
    const QString expected = result == R19RecoveryResult::candidate ? candidateFingerprint : sourceFingerprint;
    // The library must hold the generation the result names, the separate candidate must be
    // untouched, and a fresh look at the swap must agree with the first.
    _x13Need(result == before && _x17dFingerprint(library) == expected &&
                 _x17dFingerprint(candidate) == candidateFingerprint && swap.inspectReadOnly() == result,
             QStringLiteral("Application generation recovery differs"));
    const QString completed = transaction + u'/' + CompletedName;
    _x13Need(_x17dAbsent(completed), QStringLiteral("Completed evidence already exists"));
    // Has to come before reopening, since a pending file keeps the library from opening. Renaming
    // keeps the approved bytes as the evidence of completion.
    _x13Need(renameNoReplace(pending, completed), QStringLiteral("Completed evidence already exists"));
    step(QStringLiteral("completed written"));
    try {
        storage.reopenDisposableMaintenance();
    } catch (...) {
        // Puts the pending name back so that the next start goes through recovery again. The two
        // conditions make sure that the rename above is what is being undone.
        if (_x17dAbsent(pending) && !_x17dAbsent(completed))
            renameNoReplace(completed, pending);
        throw;
    }
    step(QStringLiteral("reopened"));
    return result;
}

void openWithPendingRecovery(PlantStorage& storage)
{
    // The storage is not open yet, so the root it is going to use is asked for.
    const QString root = storage.plannedRoot();
    if (!_x17dIsDisposableRoot(root)) {
        storage.open();
        return;
    }
    const QString transaction = R19DisposableAtomicSwap::applicationTransactionRoot(normalised(root));
    const QString pending = transaction + u'/' + PendingName;
    if (_x17dAbsent(pending)) {
        storage.open();
        return;
    }
    QelEditionConfiguration::requireDevelopmentRuntime();
    const Json binding = json::parse(bindingBytes(pending), QStringLiteral("the pending activation"));
    // Throws if the key is missing or not a string, so a damaged binding ends with an error and
    // not with an empty digest.
    const auto digest = [&](const char* key) {
        _x13Need(binding.is_object() && binding.contains(key) && binding[key].is_string(),
                 QStringLiteral("Application recovery approval differs"));
        return QString::fromStdString(binding[key].get<std::string>());
    };
    _x13Need(binding.is_object() && binding.value("format", std::string()) == BindingFormat.toStdString(),
             QStringLiteral("Application recovery approval differs"));
    // These values come from the file itself, but recovery does not rely on that alone: it
    // rebuilds the binding from them, compares the bytes, and checks the digests against the
    // generations on disk.
    const QString source = digest("source_sha256");
    const QString candidate = digest("candidate_sha256");
    const QString manifest = digest("manifest_sha256");
    // The device identity the library must keep: the baseline's (the candidate was copied from it).
    const QString previous = transaction + QStringLiteral("/R19_Transaction/previous");
    // The same choice as in recovery: previous if the old library was already moved there,
    // otherwise the root.
    const QString baseline = _x17dAbsent(previous) ? normalised(root) : previous;
    QString deviceId;
    {
        // The block ends the statement and the connection before recovery starts, which hashes and
        // may move the folder that holds this file.
        SqliteDb db;
        db.open(baseline + u'/' + DatabaseName, SqliteDb::Mode::ReadOnly);
        auto st = db.prepare("SELECT value FROM settings WHERE key = ?");
        st.bind(1, QStringLiteral("device_id"));
        _x13Need(st.step(), QStringLiteral("Reopened library device identity differs."));
        deviceId = st.text(0);
    }
    // Takes the storage into the suspended state without opening it, which recovery demands.
    storage.enterSuspendedForRecovery(deviceId);
    // The result is not needed: whichever generation won, recovery has reopened the storage when
    // it returns.
    recoverDisposableApplication(storage, candidate, manifest, source);
}
