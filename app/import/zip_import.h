#pragma once
// The ZIP import: a bundle as backup.zip in a marked "ZQV_X18C7_" archive folder is extracted by the
// extraction helper (its own process; paths only through its environment) into a marked, empty
// "ZQV_X18C6_" folder and inspected as a file-backed import; preparation then writes a verified backup
// of the library and the imported candidate side by side. Nothing here touches the live library and no
// folder is deleted. Refusals are FormatErrors.
#include "import/application_activation.h"
#include "import/file_backed_import.h"

#include <QSet>
#include <QString>
#include <functional>

class PlantStorage;

// A prepared ZIP import: the preview approved, the verified backup and the imported candidate.
struct X18C7PreparedImport {
    X18C6FileImportPreview preview;
    X14ApplicationCandidate backup;
    X14ApplicationCandidate imported;
    QSet<QString> approvedOverwrites;
};

// Extracts the archive folder's backup.zip into the marked extraction folder and inspects the result.
X18C6FileImportPreview inspectDisposableZipBackup(PlantStorage& storage, const QString& archiveFolder,
                                                  const QString& extractionFolder);
// Writes a verified backup of the library and the imported candidate, each in its own marked output.
X18C7PreparedImport prepareDisposableZipImport(PlantStorage& storage, const QString& backupOutput,
                                               const QString& importOutput, const QSet<QString>& approvedOverwrites,
                                               const X18C6FileImportPreview& preview);

// The extraction helper beside the module; tests point it at their build's helper.
QString extractionProgram();
void setExtractionProgramForTesting(const QString& program);
// Test seam: runs once the helper has ended, before the archive is hashed again.
void setAfterExtractionHookForTesting(std::function<void()> hook);
