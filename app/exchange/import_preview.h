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

// One readable difference between this device's version of an entry and the incoming (shared) one.
struct FieldDifference {
    QString label;
    QString local;
    QString shared;
    bool operator==(const FieldDifference& other) const = default;
};

// An incoming entry whose local counterpart differs, with its differences in report order.
struct PlantChange {
    QString id; // the incoming entry's identifier
    QString latin;
    QList<FieldDifference> differences;
};

// Length and SHA-256 of an incoming photograph's bytes.
struct PhotoBytesInfo {
    qint64 size = 0;
    QString sha256;
};

// Where an apply reads incoming photograph bytes from, by archive entry name ("photos/" + file name).
// Bytes are streamed, never held whole. Implementations: the inspected bundle file; an importer of
// another container (an extracted folder) provides its own.
class PhotoBytesSource {
public:
    virtual ~PhotoBytesSource() = default;
    // Nothing when the entry's bytes are not available.
    virtual std::optional<PhotoBytesInfo> info(const QString& entryName) const = 0;
    // Streams the bytes to `sink`; FormatError "Missing or invalid photograph bytes." when they are gone or
    // no longer match info(). The sink may have received data when that happens. An apply calls it from
    // several threads at once, each with a sink of its own.
    virtual void copy(const QString& entryName, const std::function<void(const char*, qint64)>& sink) = 0;
};

// The validated content of an incoming library compared with the local one: what the review dialog
// shows and what an apply writes. Building one writes nothing.
struct ImportPreview {
    QString fromDevice;
    QList<Plant> plants; // every incoming entry, in manifest order
    QList<Photo> photos; // every incoming photograph record, in manifest order
    std::shared_ptr<PhotoBytesSource> photoBytes;
    QList<Plant> newPlants; // incoming entries with no local counterpart (deleted ones included)
    int additions = 0;
    QList<PlantChange> changes; // in manifest order
    // Incoming identifier → local identifier, for entries matched by kind and Latin name.
    QHash<QString, QString> identityMap;
    // The incoming photograph presentation; nothing for a manifest without one.
    std::optional<QList<PhotoPresentation>> presentation;
    // updated_at of each local entry in the identity map when the preview was made; an apply refuses to
    // replace one that changed since.
    QHash<QString, qint64> localStamps;

    bool isEmpty() const { return additions == 0 && changes.isEmpty(); }
};
