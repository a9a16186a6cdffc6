#pragma once
#include "storage/photo.h"
#include "storage/plant.h"

#include <QByteArray>
#include <QString>

class PlantStorage;

// What the library keeps of a photograph brought in from outside (the editor's picks, drops and pastes,
// research and audit photographs taken over): a phone photograph reduced to a size a portfolio can carry,
// turned upright, and cleaned of its place and device data. The credit and source stay in the record.
namespace PhotoIntake {

// Settings-table key of "Reduce large photographs when adding them"; "false" keeps originals, anything else
// (or nothing) reduces. Frozen: stored libraries carry it.
inline const QString ReduceSettingKey = QStringLiteral("reduce_large_photos");

// A photograph larger than this on its long side, or than MaxKeptBytes, is reduced when reduction is on.
// 2560 px keeps a leaf's venation sharp at full screen; 1.5 MB lets about 200 photographs share one bundle.
constexpr int MaxLongSide = 2560;
constexpr qint64 MaxKeptBytes = 1572864; // 1.5 × 1024 × 1024
// JPEG quality of a reduced photograph, chosen by looking at fine green detail at 100 % and 200 %: at 80 fine
// lines ring, at 85 barely; at 90 nothing differs from the original; 95 makes the file 40 % larger for nothing
// visible.
constexpr int ReducedQuality = 90;
// Whether re-encoding `bytes` at the same size would gain anything: not for a JPEG already at about the reduced
// quality, which would only lose detail again (a photograph reduced before stays as it is).
bool worthReencoding(const QByteArray& bytes);
// Quality of an upright copy made while originals are kept (the only re-encode then).
constexpr int UprightQuality = 95;
// The decoder may allocate this much for one photograph (a 12000 × 12000 picture at four bytes a pixel).
constexpr int DecodeLimitMegabytes = 550;

// What the library refuses a HEIC photograph with where this build cannot decode it.
QString heicRefusal();
// Whether the name's extension or the bytes' header is HEIC/HEIF (HEVC or AVIF in an ISO media file).
bool isHeicName(const QString& extension);
bool isHeic(const QByteArray& bytes);

// The extensions a photograph may be added under: jpg, jpeg, png and webp, and heic, heif and hif where this
// build decodes HEIF (converted on the way in).
bool acceptsExtension(const QString& extension);

struct Prepared {
    QByteArray bytes;
    QString extension; // jpg, jpeg, png or webp
    bool reduced = false;
};

// The bytes the library stores for `bytes` picked under `extension`. StateError, with a sentence for the
// user, when the bytes are not a whole JPEG, PNG or WebP photograph this program can decode. With `reduce`,
// a photograph over MaxLongSide or MaxKeptBytes becomes a JPEG at MaxLongSide (a transparent one keeps its
// type, and a re-encode that would be larger than the cleaned original is not used). Every result is
// upright (a photograph with an orientation tag is re-encoded turned) and carries no EXIF, XMP, comments or
// text chunks.
Prepared prepare(const QByteArray& bytes, const QString& extension, bool reduce);

// The user's choice; reduction is on unless the setting says "false".
bool reduceSetting(PlantStorage& storage);
void putReduceSetting(PlantStorage& storage, bool reduce);

struct Added {
    Photo photo;
    qint64 originalBytes = 0;
    qint64 storedBytes = 0;
};

// prepare() under the library's setting, then PlantStorage::addPhoto with the result. Failures as theirs;
// nothing is stored when either refuses.
Added addPhoto(PlantStorage& storage, const Plant& plant, const QString& category, const QByteArray& bytes,
               const QString& extension, const QString& credit, const QString& source = QString());

// "2.1 MB → 640 KB" (decimal units, as file managers show them); one size when both are equal.
QString sizeChangeText(qint64 from, qint64 to);
QString sizeText(qint64 bytes);

} // namespace PhotoIntake
