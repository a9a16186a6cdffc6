#pragma once
// The layout core shared by PhotoPresentationLayout and the transfer snapshot, which hands it each group
// as pointers into its own arrays instead of copied lists.
#include "photos/photo_presentation.h"

#include <QList>
#include <span>

namespace PhotoLayoutDetail {

// PhotoPresentationLayout::reconcile over borrowed records and photographs; appends the group's
// normalised presentation to `out` in display order.
void reconcileInto(std::span<const PhotoPresentation* const> records, std::span<const Photo* const> photos,
                   qint64 updatedAt, QList<PhotoPresentation>& out);

// Throws FormatError "Invalid photo presentation metadata." unless the record's values are in range
// (the checks its row form would get).
void requireValid(const PhotoPresentation& record);

} // namespace PhotoLayoutDetail
