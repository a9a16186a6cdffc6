#pragma once
#include "core/json.h"
#include "storage/photo.h"
#include "storage/plant.h"

#include <QDate>
#include <QString>

// The exchange bundle: a ZIP archive with manifest.json (deflated) and one stored entry photos/<file name>
// per photograph record. These are the limits every reader enforces; the export checks them before it
// writes anything, so it never produces a bundle that no reader accepts.
namespace BundleFormat {

inline const QString FormatName = QStringLiteral("Tarnwick");
inline const QString ManifestName = QStringLiteral("manifest.json");
inline const QString PhotoPrefix = QStringLiteral("photos/");
inline const QString FileSuffix = QStringLiteral(".tarnwick.zip");
// The optional manifest member naming the student who exported the bundle (frozen: read by the
// instructor's class grading). Readers that predate it skip it, as they skip every member they do not
// know, so a bundle with a name stays readable by every copy of the program.
inline const QString StudentNameMember = QStringLiteral("student_name");
constexpr int MaxStudentNameLength = 200;

constexpr int ExportSchema = 1;
constexpr qint64 MaxBundleBytes = 314572800;     // 300 MiB
constexpr qint64 MaxManifestBytes = 15728640;    // 15 MiB
constexpr qint64 MaxPhotoBytes = 26214400;       // 25 MiB each
constexpr qint64 MaxTotalPhotoBytes = 314572800; // 300 MiB together
constexpr int MaxPlants = 30000;
constexpr int MaxPhotos = 200000;
// The manifest, one entry per photograph and a "photos/" folder entry some archivers add.
constexpr qint64 MaxArchiveEntries = 1 + MaxPhotos + 1;

// The photograph file name rule: one or more ASCII letters, digits, "_" or "-", a full stop and jpg,
// jpeg, png or webp in any ASCII case, and not a name Windows reserves for a device (CON, NUL, COM1...).
// Checked character by character: a case-insensitive regular expression would also let through the
// Kelvin sign for "k", "ſ" for "s" and a trailing line feed.
bool isValidPhotoFileName(const QString& name);

// The entry kind + ":" + the Latin name trimmed and in lower case; matches entries between libraries.
QString nameKey(const Plant& plant);

// A photograph record of a manifest, read with the rules of a stored row: id, plant_id, category and
// file_name texts, updated_at an integer, credit and source absent, null or texts of at most 4096
// characters. FormatError otherwise.
Photo photoFromJson(const Json& value);

// The suggested file name of an export made on `localDate` ("Tarnwick-2026-03-05.tarnwick.zip").
QString suggestedFileName(const QDate& localDate);

// A student's name as a bundle carries it: white space (line breaks and tabs included) collapsed to single
// spaces, trimmed, and cut to MaxStudentNameLength characters; empty for none.
QString cleanStudentName(const QString& name);

// "12.3 MB" style size for messages (1 MB = 1,048,576 bytes, as the limits are written).
QString megabytes(qint64 bytes);

} // namespace BundleFormat
