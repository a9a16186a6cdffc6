#pragma once
// Import of an extracted exchange bundle (a marked "ZQV_X18C6_" folder holding manifest.json and a flat
// photos/ folder) into a fresh candidate generation of a disposable library, never into the live one.
// Inspection reads only and never loads a photograph whole; preparation re-derives the preview from
// disk, refuses anything that changed since it was approved, and writes only inside its output.
// Refusals are FormatErrors naming their reason.
#include "import/application_activation.h"
#include "photos/photo_presentation.h"
#include "storage/photo.h"
#include "storage/plant.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

class PlantStorage;

// One photograph of the backup's manifest, with its file, size and digest as inspected.
struct X18C6ImportPhoto {
    Photo photo;
    QString file; // the file in the backup's photos/
    qint64 bytes = 0;
    QString sha256;
};

// What a file-backed import would bring, as inspected: the entries, photographs, which entries would
// overwrite local ones, the presentation, and the digests that approval is bound to.
struct X18C6FileImportPreview {
    QString backupFolder;
    QString manifestDigest;
    QString inspectionFingerprint;
    QList<Plant> plants;
    QList<X18C6ImportPhoto> photos;
    qint64 mediaBytes = 0;
    QSet<QString> overwriteIdentifiers;
    std::optional<QList<PhotoPresentation>> presentation;
};

// Inspects an extracted backup against the open disposable library; reads only.
X18C6FileImportPreview inspectDisposableFileBackup(PlantStorage& storage, const QString& backupFolder);

// Refuses a re-derived preview that differs from the approved one: `changed` when the manifest,
// fingerprint, photo count or media size moved, "Approved import media changed" when a photo did.
void requireSameFileImportPreview(const X18C6FileImportPreview& again, const X18C6FileImportPreview& approved,
                                  const QString& changed);

// Writes a candidate of the library with the approved entries of `preview` imported, in the marked output.
X14ApplicationCandidate prepareDisposableFileImport(PlantStorage& storage, const QString& output,
                                                    const QSet<QString>& approvedOverwrites,
                                                    const X18C6FileImportPreview& preview);
