/*
 * Answers ordering and primary-photograph queries from a list of photographs and a hash of their
 * normalised presentation records. The constructor fills both, and the const methods after it read
 * them without changing them.
 */
#include "photos/photo_gallery_view.h"

#include "photos/photo_presentation_transfer.h"

#include <algorithm>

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
    // Sorts a copy, so photographs() keeps the order it was given.
    QList<Photo> out = photographs_;
    std::sort(out.begin(), out.end(), [this](const Photo& a, const Photo& b) {
        if (a.plantId != b.plantId)
            return a.plantId < b.plantId;
        if (a.category != b.category)
            return a.category < b.category;
        // Reached only when plant and category are equal. value() yields a default-constructed
        // record for an unknown identifier, so a missing record does not break the comparison.
        return presentation_.value(a.id).displayOrder < presentation_.value(b.id).displayOrder;
    });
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
    for (const Photo& photo : photographs_)
        if (photo.category == QLatin1String("whole") && isPrimary(photo.id))
            out.insert(photo.plantId, photo);
    return out;
}
