/*
 * Feeds fixed or generated answers to the photo sources' parsers and checks which PhotoCandidate
 * entries come back. Toolbox pages are built by ToolboxPageFixture, while Commons and iNaturalist
 * answers are JSON written in the tests. An unsuitable photograph just makes the list shorter,
 * whereas HTML nested too deeply raises FormatError. The tests pass everything as arguments and
 * share no state, so they can run in any order; two of them also put a limit on the time taken.
 */
#include "core/errors.h"
#include "core/json.h"
#include "research/caption_scoring.h"
#include "research/html_text.h"
#include "research/photo_sources.h"
#include "research/toolbox_page_fixture.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

using namespace ToolboxPageFixture;

// The match ignores case and must end at a word boundary: "Aphid" is found in "Green aphid colony"
// but not in "Aphidius". With "spp." only the genus counts, so "Acer spp." accepts "Acer saccharum
// bark" and still refuses "Aceraceae". An empty name matches nothing; otherwise a missing name
// would accept every caption.
TEST(CaptionScoring, ExactTaxonMatchesWholeWords)
{
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"Acer rubrum", "File:Acer rubrum leaves.jpg", true},
        {"Acer rubrum", "Acer rubrumque", false},
        {"Aphid", "Aphidius colemani wasp", false},
        {"Aphid", "Green aphid colony", true},
        {"Acer spp.", "Acer saccharum bark", true},
        {"Acer spp.", "Aceraceae family", false},
        {"", "anything", false},
    };
    for (const auto& [name, text, expected] : cases)
        EXPECT_EQ(CaptionScoring::exactTaxon(name, text), expected) << name << " / " << text;
}

TEST(PhotoSources, SafePhotoUrlAllowsOnlyListedHttpsHostsWithoutPortOrUser)
{
    // The host must equal a listed one in full. "ncsu.edu.evil.example" would pass a prefix or
    // substring test, and "other-bucket" would pass a test on the amazonaws.com suffix alone. Port
    // 443 is refused although it is the default for https, and a query string is allowed.
    const std::pair<const char*, bool> cases[] = {
        {"https://plants.ces.ncsu.edu/a.jpg", true},
        {"https://eit-planttoolbox-prod.s3.amazonaws.com/a.jpg?X-Amz-Signature=1", true},
        {"https://content.ces.ncsu.edu/a.jpg", true},
        {"https://upload.wikimedia.org/a.jpg", true},
        {"https://static.inaturalist.org/photos/1/medium.jpg", true},
        {"https://inaturalist-open-data.s3.amazonaws.com/photos/1/medium.jpg", true},
        {"http://upload.wikimedia.org/a.jpg", false},
        {"https://upload.wikimedia.org:443/a.jpg", false},
        {"https://user@upload.wikimedia.org/a.jpg", false},
        {"https://evil.example.com/a.jpg", false},
        {"https://ncsu.edu.evil.example/a.jpg", false},
        {"https://other-bucket.s3.amazonaws.com/a.jpg", false},
        {"not a url", false},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed URL
    // names the row that failed.
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(PhotoSources::safePhotoUrl(url), expected) << url;
}

TEST(PhotoSources, ToolboxPageGivesOnlyGalleryFiguresOnce)
{
    // The first and third figures share "11" but have different file names, so comparing URLs
    // would not find the repeat. Three figures give two candidates, and the first one met is kept.
    const QByteArray page = toolboxPage(Title, {figure("11", "whole.jpg", "Acer rubrum whole plant in fall"),
                                                figure("12", "leaf.jpg", "Acer rubrum leaves"),
                                                figure("11", "whole-copy.jpg", "repeat of the first")});
    const QList<PhotoCandidate> found = PhotoSources::parseNC("Acer rubrum", PageUrl, page);
    ASSERT_EQ(found.size(), 2);
    EXPECT_TRUE(found[0].url.startsWith("https://" + ImageHost + "/whole.jpg"));
    EXPECT_EQ(found[0].author, "Jane Grower");
    EXPECT_EQ(found[0].license, "CC BY 4.0");
    EXPECT_EQ(found[0].licenseUrl, "https://creativecommons.org/licenses/by/4.0/");
    EXPECT_EQ(found[0].pageUrl, PageUrl);
    EXPECT_EQ(found[0].origin, "NC State");
    EXPECT_TRUE(found[1].caption.contains("leaves"));
    // A page about another taxon gives nothing, however its images are captioned.
    EXPECT_TRUE(PhotoSources::parseNC("Acer saccharum", PageUrl, page).isEmpty());
}

TEST(PhotoSources, DeeplyNestedToolboxPageIsRefused)
{
    // The parser stops building at 256 levels and would leave the rest of the page out.
    QByteArray deep = "<html><head><title>" + Title.toUtf8() + "</title></head><body>";
    for (int i = 0; i < 20000; ++i)
        deep += "<div>";
    EXPECT_THROW(PhotoSources::parseNC("Acer rubrum", PageUrl, deep), FormatError);
    // The plain text reader has to refuse the same input, because it too would otherwise return
    // text that stops part of the way through.
    EXPECT_THROW(HtmlText::visibleText(deep), FormatError);

    // Closed elements, void elements, paragraphs and list items left open, and "<" in scripts, styles and
    // comments add no depth.
    QByteArray flat = "<script>for (i = 0; i < n; i++) a<b;</script><style>a<b {}</style><!-- <div> -->";
    // Each repeat leaves br, img, p and li without an end tag, so a check that merely subtracted
    // end tags from start tags would reach 8,000 after 2,000 rounds and refuse the page.
    for (int i = 0; i < 2000; ++i)
        flat += "<div><span>x</span><br><img src=x></div><p>y<ul><li>z</ul>";
    const QByteArray page = toolboxPage(Title, {figure("11", "whole.jpg", "Acer rubrum whole plant")});
    // 6 is the length of "<body>", so the flat markup goes in ahead of the gallery and the figure
    // is found only if the parser gets through all of it. The fixture's body tag must have no
    // attributes for this search to work.
    const qsizetype body = page.indexOf("<body>") + 6;
    EXPECT_EQ(PhotoSources::parseNC("Acer rubrum", PageUrl, page.left(body) + flat + page.mid(body)).size(), 1);
}

// A shape repeated to 180 KB after a real gallery. Each is read in bounded time and memory: a shape the
// parser nests is refused, a flat one still gives the gallery's photograph.
struct HostileShape {
    // Becomes the last part of the test's name, so it must be unique and use only letters and
    // digits.
    const char* name;
    QByteArray unit;
    bool refused;
};

class HostileHtml : public ::testing::TestWithParam<HostileShape> {};

TEST_P(HostileHtml, IsReadInBoundedTime)
{
    const HostileShape& shape = GetParam();
    QByteArray hostile;
    // 180 * 1024 is 184,320 bytes, which takes 46,080 repeats of "<rt>" or 30,720 of "<div/>".
    // Whole units are added, so the last may run slightly past the limit.
    while (hostile.size() < 180 * 1024)
        hostile += shape.unit;
    const QByteArray gallery = toolboxPage(Title, {figure("11", "whole.jpg", "Acer rubrum whole plant")});
    const qsizetype end = gallery.indexOf("</body>");
    // The repeated shape follows a valid figure, so a refusal must throw away a photograph already
    // seen instead of returning a partial list.
    const QByteArray page = gallery.left(end) + hostile + gallery.mid(end);
    QElapsedTimer clock;
    // One clock covers both the page parser and the plain text reader, so the limit below is for
    // the two together.
    clock.start();
    if (shape.refused) {
        EXPECT_THROW(PhotoSources::parseNC("Acer rubrum", PageUrl, page), FormatError);
        EXPECT_THROW(HtmlText::visibleText(hostile), FormatError);
    } else {
        const QList<PhotoCandidate> found = PhotoSources::parseNC("Acer rubrum", PageUrl, page);
        ASSERT_EQ(found.size(), 1);
        // The phrase is passed to figure() once and comes back twice, so a change in how a
        // figure's texts are joined shows up here.
        EXPECT_EQ(found[0].caption, "Acer rubrum whole plant Acer rubrum whole plant");
        EXPECT_TRUE(HtmlText::visibleText(hostile).size() < hostile.size());
    }
    EXPECT_LT(clock.elapsed(), 30'000); // seconds at most even under a sanitizer; minutes before
}

// In MisnestedBold the </b> does not close the div, so every repeat leaves one more level open.
// The two shapes marked false must add no depth however often they are repeated.
INSTANTIATE_TEST_SUITE_P(Shapes, HostileHtml,
                         ::testing::Values(HostileShape{"SelfClosedDiv", "<div/>", false},
                                           HostileShape{"OpenRubyText", "<rt>", true},
                                           HostileShape{"MisnestedBold", "<b><div></b>", true},
                                           HostileShape{"VerticalTabInTag", "<div\v></div>", false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PhotoSources, ManyImagesInOneFigureShareItsCaptionInLinearTime)
{
    // Every image once searched its parent for the caption, so 40,000 images took the better part of a minute.
    QString figureOfMany = QStringLiteral("<figure>");
    // The number in each file name keeps the URLs distinct; equal ones could be dropped as repeats
    // and spoil the count.
    for (int i = 0; i < 40000; ++i)
        figureOfMany += QStringLiteral("<img src=\"https://%1/i%2.jpg\" alt=\"Acer rubrum\">").arg(ImageHost).arg(i);
    // The caption comes after all the images, so it has to reach candidates whose tags were read
    // before it.
    figureOfMany += QStringLiteral("<figcaption>Form</figcaption></figure>");
    QElapsedTimer clock;
    clock.start();
    const QList<PhotoCandidate> found =
        PhotoSources::parseNC("Acer rubrum", PageUrl, toolboxPage(Title, {figureOfMany}));
    EXPECT_LT(clock.elapsed(), 20'000);
    ASSERT_EQ(found.size(), 40000);
    EXPECT_EQ(found.last().caption.simplified(), "Acer rubrum Form");
}

TEST(PhotoSources, CommonsPagesFollowTheirIndexAndTolerateLooseMetadata)
{
    // Four pages give two candidates. Page "100" comes before "900" because its index is 1,
    // whatever the order of the keys; "300" fails on the taxon and "400" on the host. Page "900"
    // has only a thumburl and "100" only a url, and either will do.
    const QByteArray body = R"({"query":{"pages":{
      "900":{"index":2,"title":"File:Acer rubrum bark.jpg","imageinfo":[{"thumburl":"https://upload.wikimedia.org/t/b.jpg",
        "descriptionurl":"https://commons.wikimedia.org/wiki/File:B.jpg",
        "extmetadata":{"Artist":{"value":"<a href=\"//x\">Ann <b>Lee</b></a>"},"LicenseShortName":{"value":"CC BY-SA 4.0"},
        "ImageDescription":{"value":12}}}]},
      "100":{"index":1,"title":"File:Acer rubrum leaf.jpg","imageinfo":[{"url":"https://upload.wikimedia.org/a.jpg",
        "extmetadata":{}}]},
      "300":{"index":3,"title":"File:Quercus alba.jpg","imageinfo":[{"url":"https://upload.wikimedia.org/q.jpg"}]},
      "400":{"index":4,"title":"File:Acer rubrum flower.jpg","imageinfo":[{"url":"https://elsewhere.example/f.jpg"}]}
    }}})";
    const QList<PhotoCandidate> found =
        PhotoSources::parseCommons("Acer rubrum", body, "https://commons.wikimedia.org/w/api.php?x");
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].url, "https://upload.wikimedia.org/a.jpg");
    EXPECT_EQ(found[0].author, "Unknown");
    EXPECT_EQ(found[0].license, "Rights not specified");
    // Without a descriptionurl, the address passed as the third argument stands in as the page.
    EXPECT_EQ(found[0].pageUrl, "https://commons.wikimedia.org/w/api.php?x");
    // Metadata values may hold HTML and are reduced to their text. The description is the number
    // 12, not a string, and must be read as "12" instead of failing the whole answer.
    EXPECT_EQ(found[1].author, "Ann Lee");
    EXPECT_EQ(found[1].caption, "File:Acer rubrum bark.jpg 12");
    EXPECT_EQ(found[1].licenseUrl, "");
}

TEST(PhotoSources, CommonsPageWithAnUnreadableDescriptionIsPassedOver)
{
    const std::string deep = QByteArray("<rt>").repeated(5000).toStdString();
    const Json answer = {{"query",
                          {{"pages",
                            {{"1",
                              {{"index", 1},
                               {"title", "File:Acer rubrum leaf.jpg"},
                               {"imageinfo",
                                {{{"url", "https://upload.wikimedia.org/a.jpg"},
                                  {"extmetadata", {{"ImageDescription", {{"value", deep}}}}}}}}}},
                             {"2",
                              {{"index", 2},
                               {"title", "File:Acer rubrum bark.jpg"},
                               {"imageinfo", {{{"url", "https://upload.wikimedia.org/b.jpg"}}}}}}}}}}};
    const QList<PhotoCandidate> found = PhotoSources::parseCommons(
        "Acer rubrum", QByteArray::fromStdString(answer.dump()), "https://commons.wikimedia.org/w/api.php");
    // The 5,000 open tags make the first page's description unreadable. That error must stay
    // within its own page, so the second page is still returned.
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].url, "https://upload.wikimedia.org/b.jpg");
}

TEST(PhotoSources, INaturalistNeedsTheExactTaxonAndTakesTwoPhotosPerObservation)
{
    // The first observation has three photographs and the third is cut by the limit of two. The
    // second observation contains "Acer rubrum" as whole words, yet is refused because its taxon
    // name is longer: here the names must be equal.
    const QByteArray body = R"({"results":[
      {"id":12345,"taxon":{"name":"Acer rubrum"},"photos":[
         {"url":"https://inaturalist-open-data.s3.amazonaws.com/photos/1/square.jpg","attribution":"(c) Sam","license_code":"cc-by-nc"},
         {"url":"https://static.inaturalist.org/photos/2/square.jpg","license_code":null},
         {"url":"https://static.inaturalist.org/photos/3/square.jpg"}]},
      {"id":2,"taxon":{"name":"Acer rubrum drummondii"},"photos":[{"url":"https://static.inaturalist.org/photos/4/square.jpg"}]}
    ]})";
    const QList<PhotoCandidate> found =
        PhotoSources::parseINaturalist("Acer rubrum", body, "https://api.inaturalist.org/v1/observations");
    ASSERT_EQ(found.size(), 2);
    // The answer lists square.jpg, and the parser swaps in the medium size of the same photograph.
    // The page address is built from the observation's id.
    EXPECT_EQ(found[0].url, "https://inaturalist-open-data.s3.amazonaws.com/photos/1/medium.jpg");
    EXPECT_EQ(found[0].pageUrl, "https://www.inaturalist.org/observations/12345");
    EXPECT_EQ(found[0].license, "CC-BY-NC");
    // A missing attribution and a null license_code both get a fixed text, so a candidate never
    // passes for freely licensed just because its data is absent.
    EXPECT_EQ(found[1].author, "Unknown");
    EXPECT_EQ(found[1].license, "All rights reserved / not specified");
}

} // namespace
