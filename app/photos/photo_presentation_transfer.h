#pragma once
#include "core/json.h"
#include "photos/photo_presentation.h"
#include "storage/photo.h"

#include <QList>
#include <optional>

// Complete presentation snapshots for a set of photographs, the portable form
// carried in an exchange manifest ("photo_presentation" of a schema 2
// manifest), and the check that an incoming inventory is complete. Every
// failure is a FormatError and leaves no partial result; identifiers are
// compared and sorted by UTF-16 code units.
class PhotoPresentationTransfer {
public:
    // Bounds memory for hostile manifests; the same as the exchange bundle's
    // photograph limit.
    static constexpr int MaxPhotographs = 200000;

    // The normalised presentation of every group of `photos`, sorted by
    // photograph identifier. Records of photographs not in `photos` are dropped;
    // stored records already normalised come back unchanged, the others are
    // computed with updatedAt 0.
    static QList<PhotoPresentation> snapshot(const QList<PhotoPresentation>& presentations, const QList<Photo>& photos);

    // The manifest's presentation, validated against the manifest's photographs
    // and sorted by identifier; nothing for a schema 1 manifest without one.
    static std::optional<QList<PhotoPresentation>> decode(const Json& manifest, const QList<Photo>& photos);

    // Accepts only a complete, normalised inventory (one record per photograph,
    // orders 0..n-1 and one primary per group) and returns copies sorted by
    // identifier. Repairs nothing.
    static QList<PhotoPresentation> validate(const QList<Photo>& photos, const QList<PhotoPresentation>& presentations);

    // Same photographs with the same order and primary flags, ignoring updatedAt
    // and list order.
    static bool sameLayout(const QList<PhotoPresentation>& first, const QList<PhotoPresentation>& second);
};
