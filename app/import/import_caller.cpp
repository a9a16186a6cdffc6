/*
 * Takes a library import from an archive folder to activation in separate calls that share one
 * job. Opening makes the folders and the preview, reviewing compares that preview with the open
 * library, and completing prepares the generations, asks for confirmation and activates. A digest
 * over the approved facts is computed before the question and again at activation, so what is
 * activated must be what was shown. Activation also compares the server tables of the library with
 * those of the candidate beforehand, and with those of the library in place afterwards. A refused
 * check throws and ends the call.
 */
#include "import/import_caller.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/sqlite_db.h"
#include "exchange/change_report.h"
#include "generation/generation_files.h"
#include "generation/generation_io.h"
#include "storage/storage.h"
#include "update/qel_edition_configuration.h"

#include <QHash>
#include <algorithm>

using namespace Generation;

namespace {

const QString Unavailable = QStringLiteral("Disposable import caller unavailable");

void requireAvailable(PlantStorage& storage)
{
    _x13Need(disposableImportCallerAvailable(storage), Unavailable);
}

// Turns a query result into an array of objects keyed by column name. The type is asked for each
// value, not once per column, because SQLite stores a type with the value.
Json tableRows(SqliteDb& db, const char* select)
{
    auto st = db.prepare(select);
    Json out = Json::array();
    while (st.step()) {
        Json row = Json::object();
        for (int c = 0; c < st.columnCount(); ++c) {
            const std::string name = st.columnName(c).toStdString();
            switch (st.columnType(c)) {
            case SQLITE_INTEGER: row[name] = st.int64(c); break;
            case SQLITE_NULL: row[name] = nullptr; break;
            // Wrapped in an object so that a blob cannot compare equal to a text showing the same
            // digits: the bytes 01 AF become {"blob":"01af"}.
            case SQLITE_BLOB: row[name] = Json{{"blob", st.utf8(c).toHex().toStdString()}}; break;
            // Floating-point values also land here and are kept as text.
            default: row[name] = st.utf8(c).toStdString(); break;
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

bool hasTable(SqliteDb& db, const QString& table)
{
    auto st = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    st.bind(1, table);
    return st.step();
}

// The server evidence of a library as one JSON text. A library that never synchronised holds neither
// table; one that did must hold exactly one state row with an integer cursor.
QByteArray serverEvidence(SqliteDb& db)
{
    // Both keys are present in either case, with null for an absent table. A library without the
    // revisions table (null) therefore differs from one whose table is empty ([]).
    Json evidence = Json::object();
    // The results are compared as bytes, so the rows need an order that does not depend on how the
    // table is stored.
    evidence["revisions"] = hasTable(db, QStringLiteral("x13_server_revisions"))
                                ? tableRows(db, "SELECT * FROM x13_server_revisions ORDER BY plant_id")
                                : Json();
    if (hasTable(db, QStringLiteral("x13_sync_state"))) {
        Json state;
        // A state table that cannot be read is refused with the same message as one with the wrong
        // content.
        try {
            state = tableRows(db, "SELECT * FROM x13_sync_state");
        } catch (const AppError&) {
            _x13Need(false, QStringLiteral("Existing synchronization cursor unavailable"));
        }
        // The size test comes first, so row 0 is only looked at when it exists. No row, two rows,
        // or a cursor that is null or text are all refused.
        _x13Need(state.size() == 1 && state[0].contains("cursor") && state[0]["cursor"].is_number_integer(),
                 QStringLiteral("Existing synchronization cursor unavailable"));
        evidence["state"] = state;
    } else {
        evidence["state"] = Json();
    }
    return json::compactUtf8(evidence);
}

} // namespace

bool disposableImportCallerAvailable(PlantStorage& storage)
{
    // Asks by running the throwing checks and turning an AppError into false. Exceptions of other
    // types still reach the caller.
    try {
        // The gate first: an edition that refuses never extracts or copies anything for this path.
        QelEditionConfiguration::requireDevelopmentRuntime();
        const MarkedRole& library = disposableLibraryRole();
        _x18c6Guard(storage.root(), library.prefix, library.markerName, library.markerContent);
        return true;
    } catch (const AppError&) {
        return false;
    }
}

QString _newImportRoot(PlantStorage& storage, const QString& prefix, const QString& markerName,
                       const QString& markerContent)
{
    requireAvailable(storage);
    const QString folder = createMarkedFolder({prefix, markerName, markerContent});
    _x18c6Directory(folder);
    return folder;
}

X18C9ImportJob openDisposableImportJob(PlantStorage& storage, const QString& archiveFolder)
{
    requireAvailable(storage);
    const MarkedRole& zip = zipArchiveRole();
    // Checked before any folder is made, so a wrong archive folder leaves no new folders behind.
    _x18c6Guard(archiveFolder, zip.prefix, zip.markerName, zip.markerContent);
    const MarkedRole& extraction = fileImportRole();
    const MarkedRole& output = candidateRole();
    const QString extracted =
        _newImportRoot(storage, extraction.prefix, extraction.markerName, extraction.markerContent);
    X18C9ImportJob job;
    // The cache must exist before the scope that uses it. The scope ends with this function, while
    // the job's shared pointer keeps the digests for the completion step.
    job.digests = std::make_shared<DigestCache>();
    const DigestCacheScope digests(job.digests);
    // Both outputs have the same role but come from separate calls, because preparation refuses
    // two equal destinations.
    job.backupOutput = _newImportRoot(storage, output.prefix, output.markerName, output.markerContent);
    job.importOutput = _newImportRoot(storage, output.prefix, output.markerName, output.markerContent);
    job.preview = inspectDisposableZipBackup(storage, archiveFolder, extracted);
    return job;
}

// Indexes the local plants by id and counts photographs per plant once, so an incoming plant costs
// one lookup. A plant without a local record with the same id goes to the new plants. Any other
// gets a change entry even when no field differs, because two more rows are appended to its
// differences.
ImportPreview reviewDisposableImportJob(PlantStorage& storage, const X18C9ImportJob& job)
{
    requireAvailable(storage);
    QHash<QString, Plant> local;
    for (Plant& plant : storage.allPlants(true))
        local.insert(plant.id, std::move(plant));
    // Only plants with photographs get an entry; `value()` gives 0 for the rest when the rows are
    // written.
    QHash<QString, int> localPhotos;
    for (const Photo& photo : storage.everyPhoto())
        ++localPhotos[photo.plantId];
    QHash<QString, int> incomingPhotos;
    ImportPreview report;
    for (const X18C6ImportPhoto& photo : job.preview.photos) {
        ++incomingPhotos[photo.photo.plantId];
        report.photos.append(photo.photo);
    }
    report.plants = job.preview.plants;
    for (const Plant& incoming : job.preview.plants) {
        const auto mine = local.constFind(incoming.id);
        if (mine == local.constEnd()) {
            report.newPlants.append(incoming);
            continue;
        }
        QList<FieldDifference> differences = describeChanges(*mine, incoming, {}, {});
        // These are counts, not a comparison of pictures: with 3 local and 2 incoming photographs
        // the row sets "3 existing photograph records" against "2 incoming photograph records".
        differences.append(
            {QStringLiteral("Photograph records"),
             QString::number(localPhotos.value(incoming.id)) + QStringLiteral(" existing photograph records"),
             QString::number(incomingPhotos.value(incoming.id)) +
                 QStringLiteral(" incoming photograph records; existing records are retained by identity")});
        differences.append({QStringLiteral("Import approval"), QStringLiteral("Keep existing local record"),
                            QStringLiteral("Merge approved incoming record and photographs")});
        report.changes.append({incoming.id, incoming.latin, differences});
    }
    report.additions = int(report.newPlants.size());
    return report;
}

// Hashes a compact JSON text of the approved facts. Activation calls this again on the prepared
// import, so changing a key, a value or the order of the photographs here changes the digest an
// approval is compared with.
QString disposableImportBinding(const X18C7PreparedImport& prepared)
{
    // A QSet has no stable order. Sorting makes the approvals {b, a} and {a, b} both read
    // ["a","b"] and so give one digest.
    QStringList approved(prepared.approvedOverwrites.begin(), prepared.approvedOverwrites.end());
    std::sort(approved.begin(), approved.end());
    Json ids = Json::array();
    for (const QString& id : approved)
        ids.push_back(id.toStdString());
    Json photographs = Json::array();
    for (const X18C6ImportPhoto& photo : prepared.preview.photos)
        photographs.push_back(
            Json{{"id", photo.photo.id.toStdString()}, {"sha256", photo.sha256.toStdString()}, {"bytes", photo.bytes}});
    Json binding = Json::object();
    // Frozen: the format string of the binding an approval was given for.
    binding["format"] = "ZQV_X18C8_LOCAL_IMPORT_V1";
    binding["production_authorized"] = false;
    binding["manifest_sha256"] = prepared.preview.manifestDigest.toStdString();
    binding["source_sha256"] = prepared.imported.sourceFingerprint.toStdString();
    // For an import that went through preparation this equals source_sha256, since the backup must
    // match the library it was copied from.
    binding["backup_sha256"] = prepared.backup.candidateFingerprint.toStdString();
    binding["candidate_sha256"] = prepared.imported.candidateFingerprint.toStdString();
    binding["approved_overwrite_ids"] = std::move(ids);
    binding["photographs"] = std::move(photographs);
    return _x13Hash(json::compactUtf8(binding));
}

R19RecoveryResult completeDisposableImportJob(PlantStorage& storage, const QSet<QString>& approvedOverwrites,
                                              const std::function<bool(const X18C7PreparedImport&)>& confirm,
                                              const X18C9ImportJob& job)
{
    requireAvailable(storage);
    // The lambda ends the digest scope together with the preparation, so the job's cache is not in
    // scope while `confirm` runs. It is entered again below for the activation.
    const X18C7PreparedImport prepared = [&] {
        const DigestCacheScope digests(job.digests);
        return prepareDisposableZipImport(storage, job.backupOutput, job.importOutput, approvedOverwrites, job.preview);
    }();
    // Taken before the question, so the digest describes exactly the import handed to `confirm`.
    const QString binding = disposableImportBinding(prepared);
    // An empty `confirm` refuses just as one that returns false. The library has not been replaced
    // yet, and the prepared folders stay where they are.
    _x13Need(confirm && confirm(prepared), QStringLiteral("Prepared import activation was not approved"));
    const DigestCacheScope digests(job.digests);
    return activateDisposablePreparedImport(storage, binding, prepared.imported.candidateFingerprint,
                                            prepared.imported.sourceFingerprint, prepared);
}

R19RecoveryResult activateDisposablePreparedImport(PlantStorage& storage, const QString& binding,
                                                   const QString& candidateFingerprint,
                                                   const QString& sourceFingerprint,
                                                   const X18C7PreparedImport& prepared)
{
    const MarkedRole& library = disposableLibraryRole();
    _x18c6Guard(storage.root(), library.prefix, library.markerName, library.markerContent);
    // The approved source fingerprint must appear three times: as the imported candidate's source,
    // as the backup's source and as the backup's own content. That ties candidate and backup to
    // the same starting generation.
    _x13Need(disposableImportBinding(prepared) == binding && prepared.imported.sourceFingerprint == sourceFingerprint &&
                 prepared.backup.sourceFingerprint == sourceFingerprint &&
                 prepared.backup.candidateFingerprint == sourceFingerprint &&
                 prepared.imported.candidateFingerprint == candidateFingerprint,
             QStringLiteral("Approved import binding differs"));
    // Inspects the extracted bundle again, so a file altered between approval and activation is
    // refused.
    requireSameFileImportPreview(inspectDisposableFileBackup(storage, prepared.preview.backupFolder), prepared.preview,
                                 QStringLiteral("Import evidence changed after approval"));
    // The comparison above only covers what preparation recorded; here both folders are
    // fingerprinted again.
    _x13Need(fingerprintDisposableImportedCandidate(storage, prepared.backup).candidateFingerprint ==
                     sourceFingerprint &&
                 fingerprintDisposableImportedCandidate(storage, prepared.imported).candidateFingerprint ==
                     candidateFingerprint,
             QStringLiteral("Imported or backup generation changed"));
    // Read before the swap and used twice: against the candidate now and against the library in
    // place afterwards.
    const QByteArray localEvidence = storage.withDatabase([](SqliteDb& db) { return serverEvidence(db); });
    {
        // The block closes the candidate's database before its folder is fingerprinted again. It
        // is opened read-only because this look must not change what is being verified.
        SqliteDb db;
        db.open(prepared.imported.folder + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadOnly);
        _x13Need(serverEvidence(db) == localEvidence, QStringLiteral("Import changed acknowledged server evidence"));
        _x13Need(db.integrityOk(), QStringLiteral("Imported activation candidate integrity differs"));
    }
    // Repeated after the database was opened, so the folder passed on still has the approved
    // content.
    _x13Need(_x17dFingerprint(prepared.imported.folder) == candidateFingerprint,
             QStringLiteral("Imported candidate changed during verification"));
    const X17ReconciledCandidate reconciled{prepared.imported.folder, sourceFingerprint, candidateFingerprint, binding};
    const R19RecoveryResult result =
        activateDisposableApplication(storage, candidateFingerprint, binding, sourceFingerprint, reconciled);
    // Holds whichever generation the activation reports. It runs after the swap, so a failure here
    // is reported to the caller without undoing the activation.
    _x13Need(storage.withDatabase([](SqliteDb& db) { return serverEvidence(db); }) == localEvidence,
             QStringLiteral("Import activation changed server evidence"));
    return result;
}
