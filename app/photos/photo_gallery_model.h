#pragma once
#include "photos/photo_presentation.h"
#include "storage/photo.h"

#include <QHash>
#include <QList>
#include <QString>

// A read model over a set of photographs joined with their normalised
// presentation: the display order, the primary flags and the entries'
// thumbnails. Immutable once built. Building raises the FormatErrors of
// PhotoPresentationTransfer::snapshot (empty or duplicate photograph
// identifiers, duplicate records).
// The class keeps the design's name PhotoGalleryView; this file is named for what it is, a model, so
// that it is not taken for the viewer dialog beside it (photo_gallery_viewer).
class PhotoGalleryView {
public:
    PhotoGalleryView(const QList<Photo>& photos, const QList<PhotoPresentation>& presentation);

    // The photographs as given, and one normalised record per photograph.
    const QList<Photo>& photographs() const { return photographs_; }
    const QHash<QString, PhotoPresentation>& presentation() const { return presentation_; }

    // All photographs sorted by entry identifier, then category key
    // (alphabetical, not label order), then display order.
    QList<Photo> orderedPhotos() const;
    // False for an identifier without a record.
    bool isPrimary(const QString& photoId) const;
    // Entry identifier -> its primary photograph of category "whole", for every
    // entry that has one.
    QHash<QString, Photo> wholePlantThumbnails() const;

private:
    QList<Photo> photographs_;
    QHash<QString, PhotoPresentation> presentation_;
};
