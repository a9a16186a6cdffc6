#pragma once
#include "photos/photo_presentation.h"
#include "storage/photo.h"
#include "storage/plant.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// One photograph entry of a bundle that passed every check, with what was actually read from it.
struct BundlePhotoEntry {
    qint64 index = 0; // position in the archive's central directory
    qint64 size = 0;
    QString sha256;
};

// The validated content of a bundle. Photograph bytes are not kept: the entries are read through once
// (every CRC checked, every size counted) and described by their length and SHA-256.
struct BundleContents {
    int schema = 1;
    QString fromDevice;
    // The student who exported it (manifest member "student_name", cleaned); empty when the bundle names
    // no one, as bundles of earlier exports do. A member that is not a text is ignored, never refused.
    QString studentName;
    QList<Plant> plants;
    QList<Photo> photos;
    std::optional<QList<PhotoPresentation>> presentation;
    QString manifestSha256;
    qint64 manifestSize = 0;
    qint64 photoBytes = 0;
    // Keyed by archive entry name ("photos/" + file name).
    QHash<QString, BundlePhotoEntry> photoEntries;
};

// Validates the bundle file at `path` completely, trusting nothing the archive declares: the file size
// before opening, the entry count right after, each entry's name, type, declared and actual size and
// CRC, and the manifest with every record. Raises FormatError with the sentence of the first failed
// check (the messages the import shows behind "Import error: "). Reads with bounded memory; writes
// nothing.
// Without `digests` the photograph entries are still read through and their CRCs checked, but no SHA-256
// is computed (BundlePhotoEntry::sha256 stays empty).
// With `known`, the result of decodeBundleManifest() for the manifest the caller expects: when the
// archive's manifest has exactly those bytes (size and SHA-256), its records are taken from `known`
// instead of being decoded a second time; any other manifest is decoded as usual.
BundleContents readBundle(const QString& path, bool digests = true, const BundleContents* known = nullptr);

// The manifest checks of readBundle() on the manifest's bytes alone: the records, the format and schema,
// the photograph metadata. Fills everything but the photograph entries. Raises FormatError as
// readBundle() does. With ManifestRecords::CheckEntriesOnly every entry record is still decoded and
// checked, but not kept (`plants` stays empty), for a caller that only needs to know the manifest is
// sound; readBundle() given such a result returns no entries either.
enum class ManifestRecords { All, CheckEntriesOnly };
BundleContents decodeBundleManifest(const QByteArray& bytes, ManifestRecords keep = ManifestRecords::All);

// Reads checked photograph entries back from the bundle at `path`, keeping the archive open between
// entries. copy() streams one entry's data to `sink` and raises FormatError "Missing or invalid
// photograph bytes." when the bundle no longer holds exactly the bytes described by `entry` (the file
// was changed or removed since it was read); the sink may have received data by then. An entry read
// without digests (empty `sha256`) is held to its name, its length and the archive's CRC.
class BundleEntryReader {
public:
    explicit BundleEntryReader(QString path);
    ~BundleEntryReader();
    BundleEntryReader(const BundleEntryReader&) = delete;
    BundleEntryReader& operator=(const BundleEntryReader&) = delete;

    void copy(const QString& entryName, const BundlePhotoEntry& entry,
              const std::function<void(const char*, qint64)>& sink);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
