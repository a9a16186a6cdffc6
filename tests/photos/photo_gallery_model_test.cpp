/*
 * Checks how a gallery view orders photographs, picks primary ones and thumbnails, and refuses
 * inconsistent input. Each test builds photographs and stored records, constructs a view from both
 * lists and compares the outcome. Validation happens in the constructor, so the refusal cases call
 * nothing further.
 */
#include "photo_test_data.h"

#include "core/errors.h"
#include "photos/photo_gallery_model.h"

#include <gtest/gtest.h>

namespace {
QStringList photoIds(const QList<Photo>& photos)
{
    QStringList out;
    for (const Photo& p : photos)
        out.append(p.id);
    return out;
}
} // namespace

TEST(PhotoGalleryView, OrdersByEntryThenCategoryKeyThenDisplayOrder)
{
    QList<Photo> photos;
    // The categories are added in reverse alphabetical order, so the expected result cannot come
    // from insertion order.
    for (const char* category : {"whole", "propagation", "leaf", "fruit", "flower", "bark_stem"})
        photos.append(makePhoto(QStringLiteral("p1-") + category, 1, "p1", category));
    // The stored record's order 0 puts p0-leaf-stored first although its number, 50, is the
    // highest; the two without records follow as 2, then 9.
    photos.append(makePhoto("p0-leaf-late", 9, "p0", "leaf"));
    photos.append(makePhoto("p0-leaf-early", 2, "p0", "leaf"));
    photos.append(makePhoto("p0-leaf-stored", 50, "p0", "leaf"));
    const PhotoGalleryView view(photos, {record("p0-leaf-stored", 0, true), record("unrelated", 0, true)});

    EXPECT_EQ(photoIds(view.orderedPhotos()),
              (QStringList{"p0-leaf-stored", "p0-leaf-early", "p0-leaf-late", "p1-bark_stem", "p1-flower", "p1-fruit",
                           "p1-leaf", "p1-propagation", "p1-whole"}));
    EXPECT_EQ(photoIds(view.photographs()), photoIds(photos)); // kept as given
    EXPECT_EQ(view.presentation().size(), photos.size());
    EXPECT_TRUE(view.isPrimary("p0-leaf-stored"));
    EXPECT_FALSE(view.isPrimary("p0-leaf-early"));
    EXPECT_TRUE(view.isPrimary("p1-leaf"));
    EXPECT_FALSE(view.isPrimary("unrelated"));
}

TEST(PhotoGalleryView, ThumbnailsAreThePrimaryWholePlantPhotographs)
{
    const QList<Photo> photos = {makePhoto("a1", 1, "a", "whole"), makePhoto("a2", 2, "a", "whole"),
                                 makePhoto("b1", 1, "b", "leaf"), makePhoto("c1", 1, "c", "whole")};
    // The records reverse a1 and a2, so a2 is the thumbnail; c has no record and its single
    // photograph still counts as primary.
    const PhotoGalleryView view(photos, {record("a1", 1, false), record("a2", 0, true)});
    const auto thumbnails = view.wholePlantThumbnails();
    EXPECT_EQ(thumbnails.size(), 2);
    EXPECT_EQ(thumbnails.value("a").id, "a2");
    EXPECT_EQ(thumbnails.value("c").id, "c1");
    EXPECT_FALSE(thumbnails.contains("b")); // only leaf photographs
}

TEST(PhotoGalleryView, RefusesWhatTheSnapshotRefuses)
{
    EXPECT_THROW(PhotoGalleryView({makePhoto("a"), makePhoto("a")}, {}), FormatError);
    EXPECT_THROW(PhotoGalleryView({makePhoto("")}, {}), FormatError);
    EXPECT_THROW(PhotoGalleryView({makePhoto("a")}, {record("a", 0, true), record("a", 0, true)}), FormatError);
}
