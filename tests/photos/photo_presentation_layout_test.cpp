/*
 * Checks how display orders and primary flags of one category's photographs are read from rows and
 * kept consistent. The layout functions take the stored records, the present photographs and a
 * time, and return a new list in display order, with no database involved. The rules behind the
 * expected lists are that orders run from 0 without gaps, that a group with photographs has one
 * primary, and that only records that changed carry the new time. Refused input is checked by the
 * error's type and text.
 */
#include "photo_test_data.h"

#include "core/errors.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(PhotoPresentationRow, AcceptsOnlyWellTypedValuesInRange)
{
    const PhotoPresentation ok =
        PhotoPresentation::fromRow(Json::parse(R"({"photo_id":"a","display_order":3,"is_primary":1,"updated_at":0})"));
    EXPECT_EQ(ok, record("a", 3, true, 0));
    // Reading back what toRow wrote must give an equal record, so the two cannot drift apart.
    EXPECT_EQ(PhotoPresentation::fromRow(ok.toRow()), ok);
    EXPECT_EQ(json::compactText(ok.toRow()),
              QStringLiteral(R"({"photo_id":"a","display_order":3,"is_primary":1,"updated_at":0})"));

    // Each row breaks one rule: a missing, empty or numeric id, a negative, fractional or text
    // order, a flag that is a boolean or 2, a negative or null time, an order too large for a
    // signed 64-bit number, and an array in place of an object.
    const char* const bad[] = {
        R"({"display_order":0,"is_primary":1,"updated_at":0})",
        R"({"photo_id":"","display_order":0,"is_primary":1,"updated_at":0})",
        R"({"photo_id":7,"display_order":0,"is_primary":1,"updated_at":0})",
        R"({"photo_id":"a","display_order":-1,"is_primary":1,"updated_at":0})",
        R"({"photo_id":"a","display_order":1.0,"is_primary":1,"updated_at":0})",
        R"({"photo_id":"a","display_order":"1","is_primary":1,"updated_at":0})",
        R"({"photo_id":"a","display_order":0,"is_primary":true,"updated_at":0})",
        R"({"photo_id":"a","display_order":0,"is_primary":2,"updated_at":0})",
        R"({"photo_id":"a","display_order":0,"is_primary":1,"updated_at":-5})",
        R"({"photo_id":"a","display_order":0,"is_primary":1,"updated_at":null})",
        R"({"photo_id":"a","display_order":18446744073709551615,"is_primary":1,"updated_at":0})",
        R"(["a",0,1,0])",
    };
    for (const char* row : bad)
        EXPECT_EQ(failure<FormatError>([&] { PhotoPresentation::fromRow(Json::parse(row)); }),
                  QStringLiteral("Invalid photo presentation metadata."))
            << row;
}

TEST(PhotoPresentationLayout, NewGroupIsOrderedByAgeThenIdentifierWithTheOldestPrimary)
{
    const QList<Photo> photos = {makePhoto("c", 30), makePhoto("a", 10), makePhoto("b", 20)};
    const auto out = PhotoPresentationLayout::reconcile({}, photos, 77);
    // With nothing stored, ages 10, 20 and 30 give a, b, c. All three records are new, so all
    // carry the time 77.
    EXPECT_EQ(out, (QList<PhotoPresentation>{record("a", 0, true, 77), record("b", 1, false, 77),
                                             record("c", 2, false, 77)}));

    // With equal ages the identifier decides, so the result does not depend on the input order.
    const QList<Photo> sameAge = {makePhoto("y", 5), makePhoto("x", 5)};
    EXPECT_EQ(idsOf(PhotoPresentationLayout::reconcile({}, sameAge, 1)), (QStringList{"x", "y"}));
    // An empty group is valid and gives an empty list, not an error.
    EXPECT_TRUE(PhotoPresentationLayout::reconcile({}, {}, 1).isEmpty());
}

TEST(PhotoPresentationLayout, KeepsUnchangedRecordsAndRewritesOnlyWhatMoved)
{
    const QList<Photo> photos = {makePhoto("a", 1), makePhoto("b", 2)};
    // A gap in the orders: only the second record changes and carries the new time.
    auto out = PhotoPresentationLayout::reconcile({record("a", 0, true, 3), record("b", 2, false, 4)}, photos, 99);
    EXPECT_EQ(out, (QList<PhotoPresentation>{record("a", 0, true, 3), record("b", 1, false, 99)}));

    // Already normalised: everything comes back as stored.
    const QList<PhotoPresentation> stored = {record("b", 0, false, 8), record("a", 1, true, 9)};
    EXPECT_EQ(PhotoPresentationLayout::reconcile(stored, photos, 50), stored);

    // Two primaries: the earlier one in display order stays primary.
    out = PhotoPresentationLayout::reconcile({record("a", 1, true, 3), record("b", 0, true, 4)}, photos, 60);
    // b has order 0 and keeps both the flag and its time 4, though it comes second in the input.
    // Only a loses its flag and takes the time 60.
    EXPECT_EQ(out, (QList<PhotoPresentation>{record("b", 0, true, 4), record("a", 1, false, 60)}));

    // A photograph without a record goes to the end; records of vanished photographs are dropped.
    const QList<Photo> three = {makePhoto("new", 0), makePhoto("a", 1), makePhoto("b", 2)};
    // "new" has the lowest age of all and still goes last, because stored orders come before age.
    // Dropping "gone" from the end moves nobody, so a and b keep their times.
    out = PhotoPresentationLayout::reconcile(
        {record("b", 0, true, 3), record("a", 1, false, 4), record("gone", 2, false, 4)}, three, 70);
    EXPECT_EQ(out, (QList<PhotoPresentation>{record("b", 0, true, 3), record("a", 1, false, 4),
                                             record("new", 2, false, 70)}));

    // No stored primary: the first in order becomes primary.
    out = PhotoPresentationLayout::reconcile({record("b", 0, false, 3), record("a", 1, false, 4)}, photos, 80);
    // b gains the flag and takes the time 80; a is unchanged and keeps 4.
    EXPECT_EQ(out, (QList<PhotoPresentation>{record("b", 0, true, 80), record("a", 1, false, 4)}));
}

TEST(PhotoPresentationLayout, EqualOrdersAreBrokenByAgeThenIdentifier)
{
    const QList<Photo> photos = {makePhoto("a", 20), makePhoto("b", 10), makePhoto("c", 10)};
    // All three orders are 0, so age puts b and c, both 10, before a with 20, and the identifier
    // puts b before c.
    const auto out = PhotoPresentationLayout::reconcile(
        {record("a", 0, true, 1), record("b", 0, false, 1), record("c", 0, false, 1)}, photos, 9);
    EXPECT_EQ(idsOf(out), (QStringList{"b", "c", "a"}));
    // b stays at order 0 and keeps time 1, while c and a move to 1 and 2 and take time 9. The flag
    // stays with a even though a is now last.
    EXPECT_EQ(out,
              (QList<PhotoPresentation>{record("b", 0, false, 1), record("c", 1, false, 9), record("a", 2, true, 9)}));
}

TEST(PhotoPresentationLayout, RejectsBadGroupsAndRecords)
{
    const QList<Photo> photos = {makePhoto("a", 1), makePhoto("b", 2)};
    const QString mixed = QStringLiteral("Presentation requires distinct photographs from one category.");
    EXPECT_EQ(failure<StateError>([&] {
                  // Another category, another plant and a repeated photograph are tried in turn,
                  // and the same sentence answers all three.
                  PhotoPresentationLayout::reconcile({}, {makePhoto("a"), makePhoto("b", 0, "plant", "whole")}, 1);
              }),
              mixed);
    EXPECT_EQ(failure<StateError>([&] {
                  PhotoPresentationLayout::reconcile({}, {makePhoto("a"), makePhoto("b", 0, "other")}, 1);
              }),
              mixed);
    EXPECT_EQ(failure<StateError>([&] {
                  PhotoPresentationLayout::reconcile({}, {makePhoto("a"), makePhoto("a")}, 1);
              }),
              mixed);
    // Duplicates count even for a photograph that is no longer in the group.
    EXPECT_EQ(failure<StateError>([&] {
                  // "gone" would be dropped later anyway, so the check for duplicates has to come
                  // before that step.
                  PhotoPresentationLayout::reconcile({record("gone", 0, true), record("gone", 1, false)}, photos, 1);
              }),
              QStringLiteral("Duplicate presentation metadata."));
    // Only the name of the argument is looked for, not the whole sentence. Zero, tried below, is
    // the lowest time accepted.
    EXPECT_EQ(failure<InvalidArgumentError>([&] {
                  PhotoPresentationLayout::reconcile({}, photos, -1);
              }).contains("updatedAt"),
              true);
    EXPECT_NO_THROW(PhotoPresentationLayout::reconcile({}, photos, 0));
}

TEST(PhotoPresentationLayout, SelectPrimaryChangesOnlyTheTwoFlags)
{
    const QList<Photo> photos = {makePhoto("a", 1), makePhoto("b", 2), makePhoto("c", 3)};
    const QList<PhotoPresentation> stored = {record("a", 0, true, 1), record("b", 1, false, 1),
                                             record("c", 2, false, 1)};
    // a loses the flag and c gains it, so both take the time 9; b has no change and keeps 1.
    EXPECT_EQ(PhotoPresentationLayout::selectPrimary(stored, "c", photos, 9),
              (QList<PhotoPresentation>{record("a", 0, false, 9), record("b", 1, false, 1), record("c", 2, true, 9)}));
    // Choosing the photograph that is already primary changes nothing, not even a time.
    EXPECT_EQ(PhotoPresentationLayout::selectPrimary(stored, "a", photos, 9), stored);
    EXPECT_EQ(failure<StateError>([&] { PhotoPresentationLayout::selectPrimary(stored, "zzz", photos, 9); }),
              QStringLiteral("Selected primary photograph is not in this category."));
}

TEST(PhotoPresentationLayout, ReorderAppliesAPermutationAndKeepsThePrimary)
{
    const QList<Photo> photos = {makePhoto("a", 1), makePhoto("b", 2), makePhoto("c", 3)};
    const QList<PhotoPresentation> stored = {record("a", 0, true, 1), record("b", 1, false, 1),
                                             record("c", 2, false, 1)};
    // a and c change places and take the time 9, while b stays in the middle with time 1. The flag
    // belongs to the photograph, so it moves with a to order 2.
    EXPECT_EQ(PhotoPresentationLayout::reorder(stored, {"c", "b", "a"}, photos, 9),
              (QList<PhotoPresentation>{record("c", 0, false, 9), record("b", 1, false, 1), record("a", 2, true, 9)}));
    // Giving the present order again returns the stored records with their old times.
    EXPECT_EQ(PhotoPresentationLayout::reorder(stored, {"a", "b", "c"}, photos, 9), stored);

    // Two of these lists have the right length, one with a repeated id and one with an unknown id,
    // so comparing counts alone would not be enough to refuse them.
    const QList<QStringList> notPermutations = {{"a", "b"}, {"a", "a", "c"}, {"a", "b", "c", "c"}, {"a", "b", "x"}, {}};
    for (const QStringList& ids : notPermutations)
        EXPECT_EQ(failure<StateError>([&] { PhotoPresentationLayout::reorder(stored, ids, photos, 9); }),
                  QStringLiteral("Photograph order must contain every current ID exactly once."))
            << ids.join(',').toStdString();
}
