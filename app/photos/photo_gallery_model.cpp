/*
 * Joins photographs with their presentation records and answers questions about order and primary
 * photographs. The constructor has PhotoPresentationTransfer::snapshot normalise the records and
 * indexes them by photograph identifier; the other methods look up that index and change nothing.
 */
#include "photos/photo_gallery_model.h"

#include "photos/photo_presentation_transfer.h"

#include <algorithm>
#include <vector>

PhotoGalleryView::PhotoGalleryView(const QList<Photo>& photos, const QList<PhotoPresentation>& presentation)
    : photographs_(photos)
{
    const QList<PhotoPresentation> normalised = PhotoPresentationTransfer::snapshot(presentation, photos);
    presentation_.reserve(normalised.size());
    for (const PhotoPresentation& record : normalised)
        presentation_.insert(record.photoId, record);
}

QList<Photo> PhotoGalleryView::orderedPhotos() const
{
    // Each photograph's display order is looked up once, not at every comparison.
    std::vector<std::pair<const Photo*, qint64>> keyed;
    // The entries point into photographs_, which stays unmodified during this call, so sorting
    // moves small pairs instead of whole Photo objects.
    keyed.reserve(size_t(photographs_.size()));
    for (const Photo& photo : photographs_) {
        const auto it = presentation_.constFind(photo.id);
        keyed.emplace_back(&photo, it == presentation_.cend() ? 0 : it->displayOrder);
    }
    // Within one plant, ("flower", 2), ("whole", 0), ("flower", 1) come out as flower 1, flower 2,
    // whole 0. std::sort is not stable, so full ties have no guaranteed order.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first->plantId != b.first->plantId)
            return a.first->plantId < b.first->plantId;
        if (a.first->category != b.first->category)
            return a.first->category < b.first->category;
        return a.second < b.second;
    });
    QList<Photo> out;
    out.reserve(photographs_.size());
    for (const auto& entry : keyed)
        out.append(*entry.first);
    return out;
}

bool PhotoGalleryView::isPrimary(const QString& photoId) const
{
    const auto it = presentation_.constFind(photoId);
    return it != presentation_.cend() && it->isPrimary;
}

QHash<QString, Photo> PhotoGalleryView::wholePlantThumbnails() const
{
    QHash<QString, Photo> out;
    // insert() replaces an existing key, so if two photographs of a plant qualified, the later one
    // would win.
    for (const Photo& photo : photographs_)
        if (photo.category == QLatin1String("whole") && isPrimary(photo.id))
            out.insert(photo.plantId, photo);
    return out;
}
