/*
 * Exercises the conversion of photograph order and primary flags to and from a backup manifest,
 * purely on lists in memory. A snapshot completes stored records for a list of photographs,
 * decoding reads them back from JSON, and validation requires a full and consistent set for every
 * group of plant and category. Successful results are sorted by photograph identifier, and bad
 * input raises a format error whose exact sentence is compared. A last test covers the comparison
 * of two layouts without their times.
 */
#include "photo_test_data.h"

#include "core/errors.h"
#include "photos/photo_presentation_transfer.h"

#include <gtest/gtest.h>

namespace {

// Only FormatError is caught, so another kind of exception fails the test. The fixed text for a
// normal return matches none of the expected messages.
QString formatFailure(const std::function<void()>& body)
{
    try {
        body();
    } catch (const FormatError& e) {
        return e.sentence();
    }
    return QStringLiteral("(no error)");
}

// Builds the record from text so that numbers arrive as JSON integers. The placeholders are filled
// one after another, so an identifier must contain no quotes or % marks. The time is 4 in each
// record, which is the value expected after decoding.
Json portable(const QString& id, qint64 order, int primary)
{
    return Json::parse(QStringLiteral(R"({"photo_id":"%1","display_order":%2,"is_primary":%3,"updated_at":4})")
                           .arg(id)
                           .arg(order)
                           .arg(primary)
                           .toStdString());
}

// The schema is passed as JSON so that a case can use text or a float. Without a presentation
// value the key is left out altogether, which differs from an empty array.
Json manifest(const Json& schema, std::optional<Json> presentation)
{
    Json m = Json::object();
    m["schema"] = schema;
    m["plants"] = Json::array();
    if (presentation)
        m["photo_presentation"] = *presentation;
    return m;
}

// Listed with "b" before "a", so a result sorted by identifier cannot come from merely keeping the
// input order.
const QList<Photo> TwoLeaves = {makePhoto("b", 2), makePhoto("a", 1)};

} // namespace

TEST(PhotoPresentationTransfer, SnapshotNormalisesEveryGroupAndSortsByIdentifier)
{
    const QList<Photo> photos = {makePhoto("z", 1, "p1", "leaf"), makePhoto("m", 2, "p1", "leaf"),
                                 makePhoto("k", 9, "p1", "leaf"), makePhoto("c", 0, "p2", "whole")};
    // The stored order puts "m" before the older "z", while "k" and "c" have no record. The
    // identifier "removed" belongs to no photograph, so its records are dropped, and even their
    // repetition raises nothing.
    const QList<PhotoPresentation> stored = {record("m", 0, true, 11), record("z", 1, false, 12),
                                             record("removed", 0, true, 1), record("removed", 0, true, 1)};
    const auto out = PhotoPresentationTransfer::snapshot(stored, photos);
    // Stored records keep their times; the photograph without one goes last in its group with time 0.
    EXPECT_EQ(out, (QList<PhotoPresentation>{record("c", 0, true, 0), record("k", 2, false, 0),
                                             record("m", 0, true, 11), record("z", 1, false, 12)}));
}

TEST(PhotoPresentationTransfer, SnapshotRefusesBadInput)
{
    const QString duplicateId = QStringLiteral("Invalid or duplicate photograph ID.");
    EXPECT_EQ(formatFailure([] {
                  PhotoPresentationTransfer::snapshot({}, {makePhoto("a"), makePhoto("a")});
              }),
              duplicateId);
    EXPECT_EQ(formatFailure([] { PhotoPresentationTransfer::snapshot({}, {makePhoto("")}); }), duplicateId);
    // Unlike the repeated "removed" record in the test before, this repeat concerns a photograph
    // that is in the list, and it is refused.
    EXPECT_EQ(formatFailure([] {
                  PhotoPresentationTransfer::snapshot({record("a", 0, true), record("a", 0, true)}, TwoLeaves);
              }),
              QStringLiteral("Duplicate photograph presentation metadata."));
    EXPECT_EQ(formatFailure([] { PhotoPresentationTransfer::snapshot({record("a", -1, true)}, TwoLeaves); }),
              QStringLiteral("Invalid photo presentation metadata."));
    EXPECT_EQ(formatFailure([] { PhotoPresentationTransfer::snapshot({record("a", 0, true, -3)}, TwoLeaves); }),
              QStringLiteral("Invalid photo presentation metadata."));
}

TEST(PhotoPresentationTransfer, PhotographLimitIsTwoHundredThousand)
{
    QList<Photo> photos;
    photos.reserve(PhotoPresentationTransfer::MaxPhotographs + 1);
    // Dividing by 5 spreads the photographs over many groups: 0 to 4 belong to plant "0", 5 to 9
    // to plant "1". Exactly the limit must still be accepted.
    for (int i = 0; i < PhotoPresentationTransfer::MaxPhotographs; ++i)
        photos.append(makePhoto(QString::number(i), i, QString::number(i / 5)));
    EXPECT_EQ(PhotoPresentationTransfer::snapshot({}, photos).size(), PhotoPresentationTransfer::MaxPhotographs);
    photos.append(makePhoto(QStringLiteral("one-more")));
    EXPECT_EQ(formatFailure([&] { PhotoPresentationTransfer::snapshot({}, photos); }),
              QStringLiteral("Too many photographs."));
    // The records are missing too, yet the limit is what gets reported, so the size is checked
    // before completeness.
    EXPECT_EQ(formatFailure([&] { PhotoPresentationTransfer::validate(photos, {}); }),
              QStringLiteral("Too many photographs."));
}

TEST(PhotoPresentationTransfer, DecodeReadsSchemaTwoInventories)
{
    // A schema 1 manifest has no inventory and gives no value. That is kept apart from the empty
    // list that schema 2 gives for a library without photographs.
    EXPECT_FALSE(PhotoPresentationTransfer::decode(manifest(1, std::nullopt), TwoLeaves).has_value());

    // The order and the flag follow the records, not the photograph times: "b" is newer but stays
    // first and primary.
    const auto decoded = PhotoPresentationTransfer::decode(
        manifest(2, Json::array({portable("b", 0, 1), portable("a", 1, 0)})), TwoLeaves);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, (QList<PhotoPresentation>{record("a", 1, false, 4), record("b", 0, true, 4)}));

    const auto empty = PhotoPresentationTransfer::decode(manifest(2, Json::array()), {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
}

TEST(PhotoPresentationTransfer, DecodeRefusesEveryMalformedManifest)
{
    Json fifthMember = portable("a", 1, 0);
    fifthMember["extra"] = 1;
    Json threeMembers = portable("a", 1, 0);
    threeMembers.erase("updated_at");
    // The flag has to be the number 0 or 1; a JSON boolean is refused even though it carries the
    // same meaning.
    Json booleanPrimary = portable("a", 1, 0);
    booleanPrimary["is_primary"] = false;
    // JSON values keep 1.0 as a float, so it does not pass for the integer 1.
    Json floatOrder = portable("a", 1, 0);
    floatOrder["display_order"] = 1.0;
    // The loop runs up to and including the limit, which makes one entry too many. The entries are
    // plain zeros, so the size message shows that the length is checked before any record is
    // looked at.
    Json oversized = Json::array();
    for (int i = 0; i <= PhotoPresentationTransfer::MaxPhotographs; ++i)
        oversized.push_back(0);
    Json noSchema = manifest(2, Json::array());
    noSchema.erase("schema");

    struct Case {
        const char* name;
        Json manifest;
        QList<Photo> photos;
        const char* message;
    };
    // Several cases also fix the order of the checks. "two primaries" has orders 0 and 0 as well,
    // but the primary rule is reported first. "duplicate photograph" has an empty inventory, yet
    // the identifier is reported and not the missing records. Where the second of two records is
    // bad, the first is valid, so checking must go on past it. "unknown photograph" has the right
    // number of records, so the count alone cannot accept it.
    const Case cases[] = {
        {"no schema", noSchema, TwoLeaves, "Invalid backup schema."},
        {"schema as text", manifest("2", Json::array()), TwoLeaves, "Invalid backup schema."},
        {"schema as float", manifest(2.0, Json::array()), TwoLeaves, "Invalid backup schema."},
        {"not an object", Json::array(), TwoLeaves, "Invalid backup schema."},
        {"schema 1 with presentation", manifest(1, Json::array()), TwoLeaves,
         "Presentation metadata requires backup schema 2."},
        {"schema 3", manifest(3, Json::array()), TwoLeaves, "Unsupported backup schema."},
        {"schema 0", manifest(0, std::nullopt), TwoLeaves, "Unsupported backup schema."},
        {"missing inventory", manifest(2, std::nullopt), TwoLeaves,
         "Missing or oversized photograph presentation inventory."},
        {"inventory not an array", manifest(2, Json::object()), TwoLeaves,
         "Missing or oversized photograph presentation inventory."},
        {"200,001 records", manifest(2, oversized), TwoLeaves,
         "Missing or oversized photograph presentation inventory."},
        {"fifth member", manifest(2, Json::array({portable("b", 0, 1), fifthMember})), TwoLeaves,
         "Invalid portable presentation record."},
        {"three members", manifest(2, Json::array({portable("b", 0, 1), threeMembers})), TwoLeaves,
         "Invalid portable presentation record."},
        {"record not an object", manifest(2, Json::array({"b"})), TwoLeaves, "Invalid portable presentation record."},
        {"boolean primary", manifest(2, Json::array({portable("b", 0, 1), booleanPrimary})), TwoLeaves,
         "Invalid photo presentation metadata."},
        {"order 1.0", manifest(2, Json::array({portable("b", 0, 1), floatOrder})), TwoLeaves,
         "Invalid photo presentation metadata."},
        {"empty inventory for photographs", manifest(2, Json::array()), TwoLeaves,
         "Incomplete photograph presentation inventory."},
        {"one record short", manifest(2, Json::array({portable("b", 0, 1)})), TwoLeaves,
         "Incomplete photograph presentation inventory."},
        {"unknown photograph", manifest(2, Json::array({portable("b", 0, 1), portable("x", 1, 0)})), TwoLeaves,
         "Unknown or duplicate presentation photograph ID."},
        {"duplicate record", manifest(2, Json::array({portable("b", 0, 1), portable("b", 1, 0)})), TwoLeaves,
         "Unknown or duplicate presentation photograph ID."},
        {"two primaries", manifest(2, Json::array({portable("b", 0, 1), portable("a", 0, 1)})), TwoLeaves,
         "Each populated photo category requires one primary."},
        {"no primary", manifest(2, Json::array({portable("b", 0, 0), portable("a", 1, 0)})), TwoLeaves,
         "Each populated photo category requires one primary."},
        {"orders 0 and 0", manifest(2, Json::array({portable("b", 0, 1), portable("a", 0, 0)})), TwoLeaves,
         "Photograph ordering is incomplete or duplicated."},
        {"orders 0 and 2", manifest(2, Json::array({portable("b", 0, 1), portable("a", 2, 0)})), TwoLeaves,
         "Photograph ordering is incomplete or duplicated."},
        {"duplicate photograph",
         manifest(2, Json::array()),
         {makePhoto("a"), makePhoto("a")},
         "Invalid or duplicate photograph ID."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatFailure([&] { PhotoPresentationTransfer::decode(c.manifest, c.photos); }),
                  QString::fromUtf8(c.message))
            << c.name;
}

TEST(PhotoPresentationTransfer, ValidateChecksEachGroupOnItsOwn)
{
    const QList<Photo> photos = {makePhoto("a", 1, "p", "leaf"), makePhoto("b", 1, "p", "whole"),
                                 makePhoto("c", 1, "q", "leaf")};
    // Three records with order 0 and the primary flag would clash in one group. They are valid
    // here because "a" and "b" differ in category, and "c" belongs to another plant.
    const QList<PhotoPresentation> complete = {record("c", 0, true), record("b", 0, true), record("a", 0, true)};
    EXPECT_EQ(idsOf(PhotoPresentationTransfer::validate(photos, complete)), (QStringList{"a", "b", "c"}));
    // "b" is alone in its group, so its order must be 0. An order of 1 is refused although the
    // other two groups are complete.
    EXPECT_EQ(formatFailure([&] {
                  PhotoPresentationTransfer::validate(
                      photos, {record("c", 0, true), record("b", 1, true), record("a", 0, true)});
              }),
              QStringLiteral("Photograph ordering is incomplete or duplicated."));
}

TEST(PhotoPresentationTransfer, SameLayoutIgnoresTimesAndListOrder)
{
    const QList<PhotoPresentation> first = {record("a", 0, true, 1), record("b", 1, false, 1)};
    EXPECT_TRUE(PhotoPresentationTransfer::sameLayout(first, {record("b", 1, false, 7), record("a", 0, true, 8)}));
    // The remaining cases differ in one respect each: the primary flag moved to "b", a record
    // missing, and the two orders exchanged.
    EXPECT_FALSE(PhotoPresentationTransfer::sameLayout(first, {record("a", 0, false, 1), record("b", 1, true, 1)}));
    EXPECT_FALSE(PhotoPresentationTransfer::sameLayout(first, {record("a", 0, true, 1)}));
    EXPECT_FALSE(PhotoPresentationTransfer::sameLayout(first, {record("a", 1, true, 1), record("b", 0, false, 1)}));
}
