/*
 * Checks how plant entries are read from JSON, changed and written back. Traits are cleaned
 * leniently, dropping what is not recognised, while Plant::fromJson throws FormatError on a wrong
 * type in its main members. Entry kinds live inside the plant's field map under
 * EntryTypes::KindKey, so kind and setKind work on the same data that the JSON round trip carries.
 * The last test covers the readers for stored column texts and their nesting limit.
 */
#include "core/errors.h"
#include "storage/entry_types.h"
#include "storage/plant.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {
Json parse(const char* text)
{
    return Json::parse(text);
}
} // namespace

TEST(Traits, CleanKeepsAllowedTextsInRecordedOrderWithoutRepeats)
{
    // Leaf shape loses "Roundish" (not an allowed text), the second "Ovate" and the number 3,
    // leaving Ovate and Needle. "Colour of mood" is no known trait and is dropped, and Light is
    // ignored because its value is a text instead of an array.
    const Traits t = Traits::clean(parse(R"({"Leaf shape": ["Ovate", "Roundish", "Ovate", 3, "Needle"],
                                             "Colour of mood": ["Blue"], "Light": "Full sun",
                                             "Flower color": ["Red", "White"]})"));
    const Json out = t.toJson();
    // All 14 traits are written, including empty ones, in the order of Traits::names().
    ASSERT_EQ(out.size(), 14u);
    int i = 0;
    for (auto it = out.begin(); it != out.end(); ++it, ++i)
        EXPECT_EQ(QString::fromStdString(it.key()), Traits::names()[i]);
    EXPECT_EQ(t.value("Leaf shape"), (QStringList{"Ovate", "Needle"}));
    EXPECT_EQ(t.value("Flower color"), (QStringList{"Red", "White"})); // recorded order, not vocabulary order
    EXPECT_TRUE(t.value("Light").isEmpty());
    // Counts traits that have a value, not the values: Leaf shape and Flower color make 2, though
    // they hold four texts.
    EXPECT_EQ(t.recordedCount(), 2);
    EXPECT_EQ(Traits::clean(parse("[1,2]")), Traits::empty());
}

TEST(Plant, FromJsonAppliesTheNormalisationRules)
{
    const Plant p = Plant::fromJson(parse(R"({"id":"a1","fields":{"5":12,"6":null,"_entry_kind":"Weed","9":true},
        "traits":{"Light":["Full sun","Moonlight"]},"updated_at":5,"created_at":4,"updated_by":"dev",
        "deleted":1})"));
    // Missing names become empty texts, unlike a missing id, which the next test expects to be
    // refused.
    EXPECT_EQ(p.latin, "");
    EXPECT_EQ(p.common, "");
    EXPECT_EQ(p.field(5), "12");
    // A JSON null is kept as the word "null", so the key stays in the map.
    EXPECT_EQ(p.field(6), "null");
    EXPECT_EQ(p.field(9), "true");
    // Keys keep the order they had in the JSON, with "_entry_kind" still ahead of "9".
    EXPECT_EQ(p.fields.keys(), (QStringList{"5", "6", "_entry_kind", "9"}));
    EXPECT_EQ(p.traits.value("Light"), QStringList{"Full sun"});
    EXPECT_FALSE(p.deleted); // only JSON true marks a tombstone
    EXPECT_EQ(EntryTypes::kind(p), "Weed");
}

TEST(Plant, FromJsonRejectsWrongTypes)
{
    // Each text has a single defect, so a row that fails to throw points straight at the check
    // that is missing.
    const char* bad[] = {
        R"({"latin":"x","updated_at":1,"created_at":1,"updated_by":"d"})",           // no id
        R"({"id":7,"updated_at":1,"created_at":1,"updated_by":"d"})",                // id not text
        R"({"id":"a","latin":5,"updated_at":1,"created_at":1,"updated_by":"d"})",    // latin number
        R"({"id":"a","fields":[1],"updated_at":1,"created_at":1,"updated_by":"d"})", // fields array
        R"({"id":"a","traits":"x","updated_at":1,"created_at":1,"updated_by":"d"})", // traits text
        R"({"id":"a","updated_at":1.5,"created_at":1,"updated_by":"d"})",            // float time
        R"({"id":"a","updated_at":1,"created_at":"1","updated_by":"d"})",            // text time
        R"({"id":"a","updated_at":1,"created_at":1,"updated_by":null})",             // device null
    };
    for (const char* text : bad)
        EXPECT_THROW(Plant::fromJson(parse(text)), FormatError) << text;
}

TEST(Plant, JsonRoundTripKeepsOrderUntrimmedNamesAndUnknownKeys)
{
    Plant p = Plant::empty("id1", "device");
    p.setField(2, "  Acer rubrum ");
    p.setField(4, "Red maple");
    // setField does not store row 18, as the check below shows. The two keys after it go straight
    // into the map and are kept.
    p.setField(18, "photo row");
    p.fields.insert("_research_sources", R"(["https://example.org"])");
    p.fields.insert("_future_key", "kept");
    p.traits.set("Growth habit", {"Tree"});
    p.deleted = true;
    EXPECT_EQ(p.latin, "  Acer rubrum ");
    EXPECT_FALSE(p.fields.contains("18"));
    const Json j = p.toJson();
    EXPECT_EQ(j["latin"], "  Acer rubrum ");
    EXPECT_EQ(j["deleted"], true);
    const Plant back = Plant::fromJson(j);
    EXPECT_EQ(back.fields.keys(), (QStringList{"2", "4", "_research_sources", "_future_key"}));
    EXPECT_EQ(back.traits, p.traits);
    EXPECT_TRUE(back.deleted);
    EXPECT_EQ(back.createdAt, p.createdAt);
    EXPECT_EQ(p.createdAt, p.updatedAt);
}

TEST(EntryTypes, KindRulesAndLabels)
{
    Plant p = Plant::empty("x", "d");
    // Stored kinds that are not recognised read as Plant. The match is case-sensitive, so
    // "disease" does not count as "Disease".
    for (const char* stored : {"Tree", "disease", ""}) {
        p.fields.insert(EntryTypes::KindKey, stored);
        EXPECT_EQ(EntryTypes::kind(p), "Plant") << stored;
    }
    EntryTypes::setKind(p, "Weed");
    EXPECT_EQ(EntryTypes::kind(p), "Weed");
    EXPECT_THROW(EntryTypes::setKind(p, "Fungus"), InvalidArgumentError);
    // The refused call must leave the earlier kind in place.
    EXPECT_EQ(EntryTypes::kind(p), "Weed");
    EntryTypes::setKind(p, "Plant");
    // Plant is the default and is recorded by leaving the key out, so setting it removes what
    // "Weed" had stored.
    EXPECT_FALSE(p.fields.contains(EntryTypes::KindKey));
    EXPECT_EQ(EntryTypes::titleLabel("Insect"), "Insect / pest name");
    EXPECT_EQ(EntryTypes::secondaryLabel("Weed"), "Other common name");
    EXPECT_EQ(EntryTypes::photoLabels("Disease").value("flower"), "Pathogen signs");
    EXPECT_EQ(EntryTypes::photoLabels("Unknown").keys(),
              (QStringList{"whole", "leaf", "bark_stem", "flower", "fruit", "propagation"}));
}

// The stored JSON columns are outside data: deep or broken texts are refused with a sentence, wide
// ones read whole, flat ones take the fast path and nested-but-sound ones the general path.
TEST(Plant, StoredColumnTextsAreReadWithinLimits)
{
    // 65000 levels is far beyond the limit of 256. Unbounded recursion on such a text could
    // exhaust the stack.
    const std::string deep = std::string(65000, '[') + std::string(65000, ']');
    const std::string deepField = "{\"5\":" + deep + "}";
    // Builds {"0":1,"1":1, and so on up to "79999":1}, which is wide but only one level deep.
    std::string wide = "{";
    for (int i = 0; i < 80000; ++i)
        wide += (i ? ",\"" : "\"") + std::to_string(i) + "\":1";
    wide += "}";
    EXPECT_EQ(failure<FormatError>([&] { fieldsFromJsonText(deepField); }),
              "Malformed library entry fields: nested more than 256 levels deep.");
    EXPECT_EQ(failure<FormatError>([&] { fieldsFromJsonText(deep); }),
              "Malformed library entry fields: nested more than 256 levels deep.");
    EXPECT_EQ(failure<FormatError>([&] { traitsFromJsonText(deepField); }),
              "Malformed library entry traits: nested more than 256 levels deep.");
    const FieldMap wideFields = fieldsFromJsonText(wide);
    ASSERT_EQ(wideFields.size(), 80000);
    EXPECT_EQ(wideFields.value("79999"), "1");
    EXPECT_EQ(wideFields.keys().first(), "0");
    // The same width through the general path (a nested member sends it there).
    const FieldMap general = fieldsFromJsonText("{\"x\":[]," + wide.substr(1));
    // substr(1) drops the opening brace so that "x" can be put in front, giving 80000 + 1 members.
    ASSERT_EQ(general.size(), 80001);
    EXPECT_EQ(general.value("79999"), "1");
    EXPECT_EQ(general.value("x"), "[]");
    // Broken JSON and sound JSON of the wrong shape get different messages.
    EXPECT_EQ(failure<FormatError>([&] { fieldsFromJsonText("{\"5\":"); }), "Malformed library entry fields.");
    EXPECT_EQ(failure<FormatError>([&] { fieldsFromJsonText("[1]"); }),
              "Invalid library entry: fields are not an object.");
    // A nested value is kept as its compact JSON text.
    EXPECT_EQ(fieldsFromJsonText(R"({"5":[1,{"a":2}],"6":"x"})").value("5"), R"([1,{"a":2}])");
    // When a key is repeated, the last value wins.
    EXPECT_EQ(fieldsFromJsonText(R"({"5":"a","5":"b"})").value("5"), "b");
}
