// The two parsers of stored library columns side by side: the fast one (where the build has it) must
// give the entries and the errors of the portable one on every text, and answer itself for what this
// program writes.
#include "core/errors.h"
#include "core/json.h"
#include "sample_library.h"
#include "storage/plant.h"
#include "storage/stored_json_fast.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <unordered_map>
#include <variant>

namespace {

// What a parser made of a text: the result, or the sentence it refused it with.
template <typename T> using Outcome = std::variant<T, QString>;

// Only AppError and what derives from it turns into a refusal; any other exception passes through
// to the caller. Kind and sentence are joined into one text, so comparing two refusals covers
// both.
template <typename T, typename F> Outcome<T> outcome(F&& parse)
{
    try {
        return parse();
    } catch (const AppError& e) {
        return e.kindName() + u": " + e.sentence();
    }
}

// Runs one text through both readers of the fields column. The assertions are fatal only to this
// helper: after a mismatch the calling test goes on with its next check.
void expectSameFields(const std::string& text)
{
    const auto fast = outcome<FieldMap>([&] { return fieldsFromJsonText(text); });
    const auto portable = outcome<FieldMap>([&] { return fieldsFromJsonTextPortable(text); });
    // The kind of outcome is compared first, because std::get with the wrong index throws. Index 0
    // is a parsed map and 1 a refusal, so past this line one index speaks for both.
    ASSERT_EQ(fast.index(), portable.index()) << text;
    if (fast.index() == 1)
        EXPECT_EQ(std::get<1>(fast), std::get<1>(portable)) << text;
    else
        EXPECT_TRUE(std::get<0>(fast) == std::get<0>(portable)) << text << "\n"
                                                                << std::get<0>(fast).keys().join(',').toStdString();
}

// Callers hand this field texts as well: a text that makes no sense as traits must still lead both
// readers to the same outcome.
void expectSameTraits(const std::string& text)
{
    const auto fast = outcome<Traits>([&] { return traitsFromJsonText(text); });
    const auto portable = outcome<Traits>([&] { return traitsFromJsonTextPortable(text); });
    ASSERT_EQ(fast.index(), portable.index()) << text;
    if (fast.index() == 1)
        EXPECT_EQ(std::get<1>(fast), std::get<1>(portable)) << text;
    else
        EXPECT_TRUE(std::get<0>(fast) == std::get<0>(portable)) << text;
}

struct StoredText {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    std::string text;
    bool fastAnswers; // the fast parser decides it itself (a flat object of texts)
};

// The compiler passes the literal's length, so a zero byte inside it is kept. TrailingNul gets 10
// characters this way; built from a plain pointer it would stop at the zero and hold 9, a valid
// object.
std::string operator""_s(const char* text, size_t n)
{
    return std::string(text, n);
}

class StoredColumns : public ::testing::TestWithParam<StoredText> {};

TEST_P(StoredColumns, FastAndPortableParsersAgree)
{
    const StoredText& c = GetParam();
    expectSameFields(c.text);
    expectSameTraits(c.text);
    // The comparisons above run in every build; who gave the answer is asked only where the fast
    // parser is built in.
    if (storedJsonFastParser()) {
        // One answer is enough for a row marked true, since the table mixes texts meant for either
        // column. A row marked false needs both functions to decline.
        EXPECT_EQ(storedjson::fastFields(c.text).has_value() || storedjson::fastTraits(c.text).has_value(),
                  c.fastAnswers);
    }
}

// Rows marked true are objects whose values are texts, true, false, null or flat lists of these. A
// number as a value, deeper nesting or malformed text makes a row false. False does not mean that
// the text is refused: the table leaves the result open and asks only that both readers agree on
// it. Keys "127" and "128" stand on either side of the last numbered key.
const StoredText storedTexts[] = {
    {"Flat", R"({"2":"Acer rubrum","4":"Red maple","_entry_kind":"Plant"})", true},
    {"Empty", "{}", true},
    {"Whitespace", " \t\r\n{ \"5\" : \"a\" ,\n\"6\":\"b\" } \n", true},
    {"Scalars", R"({"5":true,"6":false,"7":null,"8":""})", true},
    {"Escapes", R"({"5":"line\nbreak \"quoted\" \\ \/ \b\f\r\t","6":"\u00e9\u4e2d\ud83c\udf41"})", true},
    {"RawUnicode", "{\"5\":\"Érable à sucre 中 🍁\"}", true},
    {"NulInText", R"({"5":"a\u0000b"})", true},
    {"RepeatedNumberedKey", R"({"5":"a","6":"x","5":"b"})", true},
    {"RepeatedTextKey", R"({"_a":"1","_b":"2","_a":"3"})", true},
    {"EmptyKey", R"({"":"empty key","7":"x"})", true},
    {"NumberLikeKeys", R"({"07":"a","7":"b","0":"c","128":"d","127":"e","-1":"f"})", true},
    {"Integer", R"({"5":12,"6":-0,"7":18446744073709551615,"8":-9223372036854775808})", false},
    {"Float", R"({"5":1.5,"6":1E2,"7":-0.0,"8":1e400,"9":123456789012345678901234567890})", false},
    {"Nested", R"({"5":[1,{"a":2}],"6":"x","5":{"b":[]}})", false},
    {"TopLevelArray", "[1]", false},
    {"TopLevelText", R"("text")", false},
    {"TopLevelNumber", "5", false},
    {"EmptyText", "", false},
    {"Truncated", R"({"5":)", false},
    {"TrailingComma", R"({"5":"a",})", false},
    {"TrailingText", R"({"5":"a"} x)", false},
    {"TwoObjects", R"({"5":"a"}{})", false},
    {"TrailingNul", "{\"5\":\"a\"}\0"_s, false},
    {"ByteOrderMark", "\xEF\xBB\xBF{\"5\":\"a\"}", false},
    {"SingleQuotes", "{'5':'a'}", false},
    {"ControlCharacter", "{\"5\":\"a\tb\"}", false},
    {"InvalidUtf8", "{\"5\":\"\xFF\"}", false},
    {"OverlongUtf8", "{\"5\":\"\xC0\xAF\"}", false},
    {"EncodedSurrogate", "{\"5\":\"\xED\xA0\x80\"}", false},
    {"LoneHighSurrogate", R"({"5":"\ud800"})", false},
    {"LoneLowSurrogate", R"({"5":"\udc00"})", false},
    {"HighSurrogateThenText", R"({"5":"\ud800\u0041"})", false},
    {"BadEscape", R"({"5":"\x"})", false},
    {"MisspelledLiteral", R"({"5":tru})", false},
    {"UnquotedKey", R"({5:"a"})", false},
    {"Deep", "{\"5\":" + std::string(300, '[') + std::string(300, ']') + "}", false},
    {"DeeperThanTheFastParser", std::string(2000, '[') + std::string(2000, ']'), false},
    {"Traits", R"({"Leaf shape":["Ovate","Roundish","Ovate","Needle"],"Light":"Full sun","Fruit type":[]})", true},
    {"TraitsRepeated", R"({"Light":["Full sun"],"Light":["Full shade","Full sun"]})", true},
    {"TraitsWithNumbers", R"({"Leaf shape":["Ovate",3,"Needle"]})", false},
    {"TraitsNested", R"({"Leaf shape":[["Ovate"]],"Light":{"a":1}})", false},
    {"TraitsScalars", R"({"Leaf shape":[true,null,"Ovate"],"Light":null})", true},
};

// The prefix makes these tests run as Table/StoredColumns, which keeps them apart from the plain
// tests below that use StoredColumns as their suite name.
INSTANTIATE_TEST_SUITE_P(Table, StoredColumns, ::testing::ValuesIn(storedTexts),
                         [](const ::testing::TestParamInfo<StoredText>& row) { return std::string(row.param.name); });

// The fast parser answers for what it is given: this program's own columns, which is what makes the
// library read fast.
TEST(StoredColumns, TheProgramsOwnColumnsTakeTheFastParser)
{
    // Skipping returns from the test here, so the fast functions below are not called in a build
    // without them.
    if (!storedJsonFastParser())
        GTEST_SKIP() << "this build reads stored columns with the portable parser only";
    Plant p = Plant::empty("id", "device");
    p.setField(2, "Acer rubrum");
    // This value is itself JSON text: its quotes have to be escaped on writing and restored on
    // reading, so the fast parser also meets escapes in the program's own output.
    p.fields.insert("_research_sources", R"(["https://example.org/a"])");
    p.traits.set("Leaf shape", {"Ovate", "Needle"});
    const QByteArray fields = p.fieldsJsonUtf8();
    const QByteArray traits = p.traitsJsonUtf8();
    // The view borrows the bytes of `fields` and carries their length; the array has to outlive
    // the call.
    const auto fast = storedjson::fastFields(std::string_view(fields.constData(), size_t(fields.size())));
    ASSERT_TRUE(fast.has_value());
    EXPECT_TRUE(*fast == p.fields);
    const auto fastTraits = storedjson::fastTraits(std::string_view(traits.constData(), size_t(traits.size())));
    ASSERT_TRUE(fastTraits.has_value());
    EXPECT_TRUE(*fastTraits == p.traits);
}

// Every input the fuzz targets of the stored columns were ever seeded or crashed with.
TEST(StoredColumns, FuzzCorporaReadTheSameByBothParsers)
{
    int files = 0;
    for (const char* corpus : {"plant_json", "traits"}) {
        const QDir dir(QStringLiteral(SORRELANE_FUZZ_CORPORA "/") + corpus);
        for (const QString& name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const QByteArray bytes = file.readAll();
            // Built with an explicit length, because a corpus file may hold zero bytes.
            const std::string text(bytes.constData(), size_t(bytes.size()));
            // Adds the corpus file's name to failures reported from inside the helpers, which know
            // only the text.
            SCOPED_TRACE(name.toStdString());
            expectSameFields(text);
            expectSameTraits(text);
            // Also the stored columns of the entry the file holds, when it is one.
            try {
                // Only FormatError is taken to mean that the file holds no entry; its raw bytes
                // have been compared by then. Any other exception fails the test.
                const Plant plant = Plant::fromJson(json::parse(bytes));
                expectSameFields(plant.fieldsJsonUtf8().toStdString());
                expectSameTraits(plant.traitsJsonUtf8().toStdString());
            } catch (const FormatError&) {
            }
            ++files;
        }
    }
    // A missing folder lists no files, and the loops would then pass without checking anything.
    // This floor catches a wrong corpora path.
    EXPECT_GE(files, 8);
}

// A generated library of all four kinds: both parsers read back exactly what was written.
TEST(StoredColumns, SampleLibraryReadsBackTheSameByBothParsers)
{
    const QList<Plant> plants = generateSamplePlants(400, 31);
    for (const Plant& p : plants) {
        const std::string fields = p.fieldsJsonUtf8().toStdString();
        const std::string traits = p.traitsJsonUtf8().toStdString();
        const FieldMap fast = fieldsFromJsonText(fields);
        // Compared with the entry itself and not only with the other parser, so a mistake shared
        // by both would still show.
        EXPECT_TRUE(fast == p.fields) << fields;
        EXPECT_TRUE(fieldsFromJsonTextPortable(fields) == fast) << fields;
        EXPECT_TRUE(traitsFromJsonText(traits) == p.traits) << traits;
        EXPECT_TRUE(traitsFromJsonTextPortable(traits) == p.traits) << traits;
        if (storedJsonFastParser()) {
            // Here both columns must be answered by the fast parser, unlike in the table, where
            // one is enough.
            EXPECT_TRUE(storedjson::fastFields(fields).has_value() && storedjson::fastTraits(traits).has_value());
        }
    }
}

// The compact field map behaves as an insertion-ordered map of texts.
TEST(FieldMap, KeepsOrderReplacesInPlaceAndTellsNumberedKeysApart)
{
    FieldMap m;
    m.insert("7", "seven");
    m.insert("07", "leading zero");
    m.insert("_kind", "Weed");
    m.insert("128", "past the numbered keys");
    m.insert("", "empty key");
    m.insert("7", "seven again");
    m.insert("é", QString::fromUtf8("\u00e9t\u00e9 🍁"));
    // Seven inserts leave six keys: the second "7" replaced the value but kept the first position,
    // and "07" stayed a key of its own.
    EXPECT_EQ(m.keys(), (QStringList{"7", "07", "_kind", "128", "", "é"}));
    EXPECT_EQ(m.value("7"), "seven again");
    EXPECT_EQ(m.field(7), "seven again");
    EXPECT_EQ(m.value("07"), "leading zero");
    EXPECT_EQ(m.field(128), "past the numbered keys");
    EXPECT_EQ(m.value(""), "empty key");
    EXPECT_EQ(m.value("é"), QString::fromUtf8("\u00e9t\u00e9 🍁"));
    EXPECT_EQ(m.value("8", "fallback"), "fallback");
    EXPECT_FALSE(m.find("8").has_value());
    EXPECT_EQ(m.size(), 6);
    // The result tells whether the key was there, so removing it again gives false.
    EXPECT_TRUE(m.remove("07"));
    EXPECT_FALSE(m.remove("07"));
    EXPECT_EQ(m.keys(), (QStringList{"7", "_kind", "128", "", "é"}));
    QStringList seen;
    for (const auto& [key, value] : m)
        seen << key + '=' + value;
    EXPECT_EQ(seen.first(), "7=seven again");
    EXPECT_EQ(m.begin()->second, "seven again");
    FieldMap same;
    for (const auto& [key, value] : m)
        same.insert(key, value);
    EXPECT_TRUE(same == m);
    // Keys and their order stay equal; only one value differs, and that alone must make the maps
    // unequal.
    same.insert("_kind", "Insect");
    EXPECT_FALSE(same == m);
    // A long value (its length takes more than one byte) survives replacement of a neighbour.
    const QString long_(70000, u'x');
    // The long value replaces a short one in the middle, then the entry before it shrinks from
    // "seven again" to "short". Both the long value and the entry after it must come through
    // unharmed.
    m.insert("_kind", long_);
    m.insert("7", "short");
    EXPECT_EQ(m.value("_kind"), long_);
    EXPECT_EQ(m.value("128"), "past the numbered keys");
}

// Built from outside data: many keys, repeats among them, in linear time; first position, last value.
TEST(FieldMap, BuilderKeepsFirstPositionAndLastValueForAnyNumberOfKeys)
{
    // Three is the smallest size that works here: keys[1] is repeated below, and the last key must
    // be a different one.
    for (const int textKeys : {3, 40, 50000}) {
        FieldMap::Builder b;
        std::vector<std::string> keys;
        for (int i = 0; i < textKeys; ++i)
            keys.push_back("_k" + std::to_string(i));
        b.append("5", "first");
        for (const std::string& k : keys)
            b.append(k, "v" + k);
        b.append("5", "last");
        b.append(keys[1], "changed");
        const FieldMap m = b.finish();
        // The repeats of "5" and keys[1] add no entries: with 3 text keys, 6 appends give 4
        // entries, in the order "5", "_k0", "_k1", "_k2".
        ASSERT_EQ(m.size(), textKeys + 1);
        const QStringList order = m.keys();
        EXPECT_EQ(order[0], "5");
        EXPECT_EQ(order[2], QString::fromStdString(keys[1]));
        EXPECT_EQ(m.field(5), "last");
        EXPECT_EQ(m.value(QString::fromStdString(keys[1])), "changed");
        // The last key was never repeated, so it shows that handling the repeats left other values
        // alone.
        EXPECT_EQ(m.value(QString::fromStdString(keys.back())), QString::fromStdString("v" + keys.back()));
    }
}

} // namespace
