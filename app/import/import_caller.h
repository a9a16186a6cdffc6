#pragma once
// The large-library import from an archive folder to activation: a job (extraction folder, backup and
// import outputs, the inspected preview), its review report in the bundle import's form, preparation,
// one binding digest over every approved fact, and the activation of the imported candidate. Only for
// a disposable library, and only when the edition gate admits it: availability asks the gate first,
// so in an edition that refuses, nothing is extracted or copied. Refusals are FormatErrors.
#include "exchange/import_preview.h"
#include "import/zip_import.h"

#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class PlantStorage;
namespace Generation {
class DigestCache;
}

// One large-library import from an archive folder: its two outputs, its preview and its digest cache.
struct X18C9ImportJob {
    QString backupOutput;
    QString importOutput;
    X18C6FileImportPreview preview;
    // Digests of the files this job has read, by file stamp, so its later steps re-read only what
    // changed; it lives and dies with the job (generation_io.h).
    std::shared_ptr<Generation::DigestCache> digests;
};

// True when the open library is a marked disposable one and the edition gate admits the import.
bool disposableImportCallerAvailable(PlantStorage& storage);
// A new marked folder in the system temporary folder, named `prefix` + random characters.
QString _newImportRoot(PlantStorage& storage, const QString& prefix, const QString& markerName,
                       const QString& markerContent);
// Makes the job's folders and extracts and inspects the archive folder's bundle.
X18C9ImportJob openDisposableImportJob(PlantStorage& storage, const QString& archiveFolder);
// The job's changes in the bundle import's review form, against the open library.
ImportPreview reviewDisposableImportJob(PlantStorage& storage, const X18C9ImportJob& job);
// Prepares the approved import and, when `confirm` agrees, activates it.
R19RecoveryResult completeDisposableImportJob(PlantStorage& storage, const QSet<QString>& approvedOverwrites,
                                              const std::function<bool(const X18C7PreparedImport&)>& confirm,
                                              const X18C9ImportJob& job);
// The digest binding every approved fact of a prepared import, which activation must be given back.
QString disposableImportBinding(const X18C7PreparedImport& prepared);
// Activates a prepared import whose binding and fingerprints are the approved ones.
R19RecoveryResult activateDisposablePreparedImport(PlantStorage& storage, const QString& binding,
                                                   const QString& candidateFingerprint,
                                                   const QString& sourceFingerprint,
                                                   const X18C7PreparedImport& prepared);
