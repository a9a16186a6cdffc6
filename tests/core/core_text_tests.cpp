/*
 * Checks the text side of the core library: error sentences, JSON reading and writing, random ids
 * and SHA-256 digests. The small documents are literals, while two helpers build the very deep and
 * very wide ones. Parsing is judged against nlohmann's own parser where a document is accepted and
 * against an exact error sentence where it is refused. The streaming tests then use the whole
 * parse as their reference, so they lean on the plain parse being right.
 */
#include "core/errors.h"
#include "core/hashing.h"
#include "core/ids.h"
#include "core/json.h"
#include "support/test_support.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

TEST(Errors, DisplayTextNamesTheKind)
{
    EXPECT_EQ(StateError("A name is required.").displayText(), "Bad state: A name is required.");
    EXPECT_EQ(FormatError("Invalid photograph credit metadata.").displayText(),
              "Format error: Invalid photograph credit metadata.");
    // The argument's name and value are worked into the sentence after the message, so only the
    // start of the text is compared, without the message's full stop.
    const InvalidArgumentError bad("kind", "Tree", "Unknown entry kind.");
    EXPECT_TRUE(bad.displayText().startsWith("Invalid argument: Unknown entry kind"));
    EXPECT_TRUE(bad.sentence().contains("kind") && bad.sentence().contains("Tree"));
    EXPECT_TRUE(bad.sentence().endsWith('.'));
    // An exception from outside the error classes gets the general "Error" prefix, and the closing
    // full stop missing from "disk gone" is added.
    EXPECT_EQ(errorDisplayText(std::runtime_error("disk gone")), "Error: disk gone.");
}

TEST(Json, CompactKeepsOrderAndWritesUtf8)
{
    Json object = Json::object();
    // The names go in against alphabetical order on purpose: a sorting object would write "alpha"
    // first and fail the comparison below.
    object["zeta"] = 1;
    object["alpha"] = json::str(QStringLiteral("Fleur de cerisier — 桜"));
    object["list"] = Json::array({true, nullptr});
    EXPECT_EQ(QString::fromUtf8(json::compactUtf8(object)),
              QStringLiteral(R"({"zeta":1,"alpha":"Fleur de cerisier — 桜","list":[true,null]})"));
    EXPECT_THROW(json::parse(QByteArray("{\"a\":")), FormatError);
    EXPECT_EQ(json::textForm(Json(12)), "12");
    EXPECT_EQ(json::textForm(Json(nullptr)), "null");
    EXPECT_EQ(json::textForm(Json(false)), "false");
}

TEST(Ids, ThirtyTwoLowerHexCharactersAndUnique)
{
    const QRegularExpression shape(QStringLiteral("^[0-9a-f]{32}$"));
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString id = randomId();
        ASSERT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    // A set drops duplicates, so it reaches 2000 only if no id came up twice.
    EXPECT_EQ(seen.size(), 2000);
}

TEST(Hashing, StreamingDigestMatchesKnownVectors)
{
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 streamed;
    const QByteArray million(1000000, 'a');
    // Ten slices of 100000 bytes cover offsets 0 to 999999 with no gap or overlap, so the digest
    // must be the published one for a million letters "a" hashed in one go.
    for (int i = 0; i < 10; ++i)
        streamed.update(million.mid(i * 100000, 100000));
    EXPECT_EQ(streamed.finalHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_TRUE(isLowerHexDigest(sha256Hex("x")));
    EXPECT_FALSE(isLowerHexDigest(sha256Hex("x").toUpper()));
}

namespace {
// Builds one value wrapped in the given number of containers. Depth 2 gives [[0]] for brackets and
// {"k":{"k":0}} for braces; an empty inner text stands for 0, so the result is valid JSON at any
// depth.
QByteArray nested(int depth, char open, char close, const QByteArray& inner = QByteArray())
{
    QByteArray out;
    for (int i = 0; i < depth; ++i)
        out += open == '{' ? QByteArray("{\"k\":") : QByteArray(1, open);
    out += inner.isEmpty() ? QByteArray("0") : inner;
    out += QByteArray(depth, close);
    return out;
}

// Gives each member its own index as name and value, so wideObject(2) is {"0":0,"1":1} and a
// misplaced member shows at once.
QByteArray wideObject(int members)
{
    QByteArray out = "{";
    for (int i = 0; i < members; ++i)
        out += (i ? ",\"" : "\"") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    return out + "}";
}
} // namespace

// Outside documents that once overflowed the stack are refused with a clear sentence; a document
// just inside the limit, and a very wide object, still parse whole.
TEST(Json, ParseLimitsDepthAndKeepsWideObjects)
{
    const QString what = QStringLiteral("marks file");
    struct Case {
        QByteArray text;
        QString error; // empty: parses
    };
    const QString tooDeep = QStringLiteral("Malformed marks file: nested more than 256 levels deep.");
    // The first four cases sit on the boundary: MaxDepth levels parse, one more is refused. The
    // unclosed array ending in a comma is both too deep and malformed, and must report the depth,
    // since that limit is reached before the end of the text. The byte 0xff is never valid UTF-8,
    // so it counts as malformed.
    const Case cases[] = {
        {nested(json::MaxDepth, '[', ']'), {}},
        {nested(json::MaxDepth, '{', '}'), {}},
        {nested(json::MaxDepth + 1, '[', ']'), tooDeep},
        {nested(json::MaxDepth + 1, '{', '}'), tooDeep},
        {nested(50000, '[', ']'), tooDeep},
        {nested(65000, '{', '}'), tooDeep},
        {"[" + nested(50000, '[', ']') + ",", tooDeep},
        {wideObject(5000), {}},
        {"[" + wideObject(3000) + "," + wideObject(40) + "]", {}},
        {"{\"a\":", QStringLiteral("Malformed marks file.")},
        {"\"\xff\"", QStringLiteral("Malformed marks file.")},
        {"{} trailing", QStringLiteral("Malformed marks file.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        Json value;
        // Turns the outcome into one comparable text, empty when the parse succeeds. Only
        // FormatError is caught, so another exception type escapes and fails the test.
        const QString sentence = [&] {
            try {
                value = json::parse(c.text, what);
            } catch (const FormatError& e) {
                return e.sentence();
            }
            return QString();
        }();
        EXPECT_EQ(sentence, c.error);
        // The reference parser runs only for accepted documents, because it would throw on the
        // malformed ones.
        if (c.error.isEmpty()) {
            EXPECT_EQ(json::compactUtf8(value), json::compactUtf8(Json::parse(c.text.toStdString())));
        }
    }
    // A wide object keeps its members in order, and a repeated name keeps its first place with the
    // last value, as nlohmann's own parser does.
    const Json wide = json::parse(wideObject(80000) + "", what);
    ASSERT_EQ(wide.size(), 80000u);
    EXPECT_EQ(wide.items().begin().key(), "0");
    EXPECT_EQ(std::prev(wide.end()).key(), "79999");
    EXPECT_EQ(wide["41234"], 41234);
    // Here "b" stays ahead of "a" but takes its second value, giving {"b":{"x":[3]},"a":2,"c":4}.
    const QByteArray repeated = R"({"b":1,"a":2,"b":{"x":[3]},"c":4})";
    EXPECT_EQ(json::compactUtf8(json::parse(repeated)), json::compactUtf8(Json::parse(repeated.toStdString())));
}

TEST(Json, StreamedArraysHandEachElementOverAndLeaveTheRestAsParsed)
{
    struct Seen {
        std::vector<std::pair<std::string, std::string>> elements; // (member, compact element)
        int restarts = 0;
    };
    // Streams the top-level members "rows" and "more" and returns what is left of the document.
    // The callbacks hold the caller's record by reference and are used only during this call.
    const auto streamed = [](const QByteArray& text, Seen& seen) {
        json::ElementStream stream;
        stream.members = {"rows", "more"};
        stream.restart = [&](const std::string&) { ++seen.restarts; };
        stream.sink = [&](const std::string& member, Json&& element) {
            seen.elements.emplace_back(member, element.dump());
        };
        return json::parseStreaming(text, QStringLiteral("list"), stream);
    };
    // Elements of every kind, nested containers inside them, a nested array of the same name that is not
    // streamed, and a member that is not an array.
    const QByteArray text =
        R"({"head":1,"rows":[{"a":[1,{"rows":[2]}]},3,"x",[4,[5]],null],"tail":{"rows":[6]},"more":{"k":7}})";
    Seen seen;
    const Json rest = streamed(text, seen);
    const Json whole = json::parse(text);
    ASSERT_EQ(seen.elements.size(), whole["rows"].size());
    for (size_t i = 0; i < seen.elements.size(); ++i) {
        EXPECT_EQ(seen.elements[i].first, "rows");
        EXPECT_EQ(seen.elements[i].second, whole["rows"][i].dump());
    }
    // One restart comes for "rows" and one for "more", although "more" holds an object. The arrays
    // named "rows" deeper down cause none.
    EXPECT_EQ(seen.restarts, 2);
    Json expected = whole;
    // A streamed array stays in the result as an empty one, while the object under "more" is kept
    // whole.
    expected["rows"] = Json::array();
    EXPECT_EQ(rest.dump(), expected.dump());

    // A member named twice: the parse keeps the last value, and the caller is told to start over.
    Seen twice;
    const Json last = streamed(R"({"rows":[1,2],"rows":[3]})", twice);
    EXPECT_EQ(twice.restarts, 2);
    // The helper counts restarts but does not clear what it gathered, so only the last element is
    // compared.
    EXPECT_EQ(twice.elements.back().second, "3");
    EXPECT_TRUE(last["rows"].is_array() && last["rows"].empty());

    // Limits and errors are those of parse(); an error of the sink leaves the parse as it is.
    Seen deep;
    // The outer object and the "rows" array add two levels of their own, which puts this text at
    // MaxDepth + 2.
    EXPECT_EQ(failure<FormatError>([&] { streamed("{\"rows\":[" + nested(json::MaxDepth, '[', ']') + "]}", deep); }),
              QStringLiteral("Malformed list: nested more than 256 levels deep."));
    Seen broken;
    // The raw string ends before its closing parenthesis, so the parser sees an array cut off
    // after the 2.
    EXPECT_EQ(failure<FormatError>([&] { streamed(R"({"rows":[1,2)", broken); }), QStringLiteral("Malformed list."));
    // No restart callback is set here, so the parse must also manage without one.
    json::ElementStream refusing;
    refusing.members = {"rows"};
    refusing.sink = [](const std::string&, Json&& element) {
        if (element == 2)
            throw FormatError(QStringLiteral("Two is refused."));
    };
    EXPECT_EQ(failure<FormatError>([&] { json::parseStreaming(R"({"rows":[1,2,3]})", "list", refusing); }),
              QStringLiteral("Two is refused."));
}
