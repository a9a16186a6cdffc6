/*
 * Runs a helper process that extracts an archive into an empty marked folder, then has the result
 * inspected as a file-backed import. A later call inspects that folder again, compares it with the
 * approved preview, and writes a backup of the library followed by the imported candidate.
 * Fingerprints taken between these steps show whether the archive, the library or the backup
 * changed on the way. The helper's path and a hook are shared state behind one mutex, so that
 * tests can replace them.
 */
#include "import/zip_import.h"

#include "core/errors.h"
#include "core/platform_files.h"
#include "core/platform_paths.h"
#include "generation/generation_files.h"
#include "generation/generation_io.h"
#include "generation/disk_preflight.h"
#include "storage/storage.h"

#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>

using namespace Generation;

namespace {

// Exactly 17 GiB: 17 × 1,073,741,824 bytes.
constexpr qint64 ArchiveLimitBytes = 18253611008;

QMutex seamMutex;
// Returns a reference to shared state, so the caller must hold `seamMutex` for as long as it uses
// it.
QString& programOverride()
{
    static QString program;
    return program;
}
std::function<void()>& afterExtraction()
{
    static std::function<void()> hook;
    return hook;
}

void guardLibrary(PlantStorage& storage)
{
    const MarkedRole& library = disposableLibraryRole();
    _x18c6Guard(storage.root(), library.prefix, library.markerName, library.markerContent);
}

} // namespace

// Returns a copy made under the lock. Setting an empty override brings back the helper in the data
// folder.
QString extractionProgram()
{
    QMutexLocker lock(&seamMutex);
    if (!programOverride().isEmpty())
        return programOverride();
#ifdef _WIN32
    return executableDirectory() + QStringLiteral("/data/sorrelane_zip_extract.exe");
#else
    return executableDirectory() + QStringLiteral("/data/sorrelane_zip_extract");
#endif
}

void setExtractionProgramForTesting(const QString& program)
{
    QMutexLocker lock(&seamMutex);
    programOverride() = program;
}

void setAfterExtractionHookForTesting(std::function<void()> hook)
{
    QMutexLocker lock(&seamMutex);
    afterExtraction() = std::move(hook);
}

X18C6FileImportPreview inspectDisposableZipBackup(PlantStorage& storage, const QString& archiveFolder,
                                                  const QString& extractionFolder)
{
    guardLibrary(storage);
    const MarkedRole& zip = zipArchiveRole();
    const MarkedRole& extraction = fileImportRole();
    const QString archiveDir = normalised(archiveFolder);
    const QString output = normalised(extractionFolder);
    _x18c6Guard(archiveDir, zip.prefix, zip.markerName, zip.markerContent);
    _x18c6Guard(output, extraction.prefix, extraction.markerName, extraction.markerContent);
    std::vector<std::string> listed;
    // The marker must be the only entry: a folder with the marker and one leftover file lists two
    // names and is refused. Otherwise old files could be inspected as part of the bundle.
    _x13Need(Platform::list(native(output), listed) && listed.size() == 1 &&
                   fromPlatformPath(listed.front()) == extraction.markerName,
               QStringLiteral("ZIP extraction destination is not empty"));
    const QString archive = archiveDir + QStringLiteral("/backup.zip");
    _x18c6File(archive);
    const qint64 size = Platform::inspect(native(archive)).size;
    // Tested before hashing, so an oversized archive is refused without being read through. An
    // empty file is refused too.
    _x13Need(size >= 1 && size <= ArchiveLimitBytes, QStringLiteral("ZIP exceeds disposable archive profile"));
    const QString digest = _x18c6Hash(archive);
    const QString program = extractionProgram();
    _x18c6File(program);

    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Added to a copy of the environment, so this process's own variables stay unchanged.
    environment.insert(QStringLiteral("ZQV_X18C7_ZIP"), archive);
    environment.insert(QStringLiteral("ZQV_X18C7_OUTPUT"), output);
    helper.setProcessEnvironment(environment);
    helper.setProgram(program);
    helper.start();
    // No time-out: a 17 GiB archive takes as long as the disk needs.
    const bool finished = helper.waitForStarted(-1) && helper.waitForFinished(-1);
    const QString errors = QString::fromUtf8(helper.readAllStandardError()).trimmed();
    // Success needs all four signs: the helper started and ended, exited normally, returned 0 and
    // printed the completion text. An exit code of 0 without that text is still a refusal.
    const bool complete = finished && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0 &&
                          helper.readAllStandardOutput().contains("X18C7_EXTRACTION_COMPLETE");
    _x13Need(complete, QStringLiteral("ZIP extraction rejected: ") + errors);
    // Copied under the lock but called outside it. The mutex is not recursive, so a hook that
    // calls one of the setters would otherwise deadlock.
    std::function<void()> hook;
    {
        QMutexLocker lock(&seamMutex);
        hook = afterExtraction();
    }
    if (hook)
        hook();
    // The size is compared first, which spares a second hash of the whole archive when the length
    // already differs.
    _x13Need(Platform::inspect(native(archive)).size == size && _x18c6Hash(archive) == digest,
               QStringLiteral("ZIP changed during extraction"));
    return inspectDisposableFileBackup(storage, output);
}

X18C7PreparedImport prepareDisposableZipImport(PlantStorage& storage, const QString& backupOutput,
                                               const QString& importOutput, const QSet<QString>& approvedOverwrites,
                                               const X18C6FileImportPreview& preview)
{
    guardLibrary(storage);
    _x13Need(!samePath(normalised(backupOutput), normalised(importOutput)),
             QStringLiteral("Backup and import destinations must differ"));
    const X18C6FileImportPreview again = inspectDisposableFileBackup(storage, preview.backupFolder);
    // The equal photograph counts demanded here keep the index of the loop below within both
    // lists.
    _x13Need(again.manifestDigest == preview.manifestDigest &&
                 again.inspectionFingerprint == preview.inspectionFingerprint &&
                 again.photos.size() == preview.photos.size() && again.mediaBytes == preview.mediaBytes,
             QStringLiteral("ZIP import approval changed"));
    for (qsizetype i = 0; i < again.photos.size(); ++i)
        _x13Need(again.photos[i].sha256 == preview.photos[i].sha256 && again.photos[i].bytes == preview.photos[i].bytes,
                 QStringLiteral("ZIP import photograph approval changed"));
    // Asked before either output is written, from the library's present size and the incoming
    // media bytes.
    requireZipImportCapacity(_x18c6ExistingBytes(storage.root()), again.mediaBytes);
    X18C7PreparedImport prepared;
    prepared.preview = again;
    prepared.approvedOverwrites = approvedOverwrites;
    prepared.backup = materializeDisposableApplicationCandidate(storage, {again.inspectionFingerprint}, backupOutput);
    // The backup is a plain copy of the library, so source and copy must have the same
    // fingerprint.
    _x13Need(prepared.backup.sourceFingerprint == prepared.backup.candidateFingerprint,
             QStringLiteral("Pre-import backup differs from original generation"));
    // Made after the backup on purpose: equal source fingerprints then show that the library did
    // not change between the two copies.
    prepared.imported = prepareDisposableFileImport(storage, importOutput, approvedOverwrites, again);
    _x13Need(prepared.imported.sourceFingerprint == prepared.backup.sourceFingerprint,
             QStringLiteral("Original generation changed after backup"));
    // Fingerprints the backup once more, now that the import has been written after it.
    _x13Need(fingerprintDisposableImportedCandidate(storage, prepared.backup).candidateFingerprint ==
                 prepared.backup.candidateFingerprint,
             QStringLiteral("Retained pre-import backup changed"));
    return prepared;
}
