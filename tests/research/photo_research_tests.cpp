#include "core/clock.h"
#include "core/platform_files.h"
#include "research/photo_research.h"
#include "research/research_test_server.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString ImageHost = QStringLiteral("eit-planttoolbox-prod.s3.amazonaws.com");
const QString PageUrl = QStringLiteral("https://plants.ces.ncsu.edu/plants/acer-rubrum/");

QString figure(const QString& id, const QString& file, const QString& caption)
{
    return QStringLiteral("<figure><img class=\"img-thumbnail modal_img\" src=\"https://%1/%2?X-Amz-Signature=abc\" "
                          "alt=\"%3\" data-caption=\"%3\" data-attrib=\"Jane Grower\" data-license=\"&lt;a "
                          "href=&quot;https://creativecommons.org/licenses/by/4.0/&quot;&gt;CC BY 4.0&lt;/a&gt;\" "
                          "data-image-id=\"%4\"></figure>")
        .arg(ImageHost, file, caption, id);
}

// A toolbox page as it is served: banner, logo, loading image, a gallery, a modal repeating the first
// figure and sidebar thumbnails of other species.
QByteArray toolboxPage(const QString& title, const QStringList& figures)
{
    QString html = QStringLiteral("<html><head><title>%1</title></head><body>"
                                  "<img src=\"https://plants.ces.ncsu.edu/static/banner.jpg\" alt=\"Acer rubrum\">"
                                  "<img src=\"/static/logo.png\" alt=\"logo\"><img src=\"/static/loading.gif\">"
                                  "<div class=\"gallery row\">")
                       .arg(title);
    html += figures.join(QString());
    html += QStringLiteral("</div><div class=\"modal\">") + (figures.isEmpty() ? QString() : figures.first()) +
            QStringLiteral("</div><aside><img src=\"https://%1/other.jpg\" alt=\"Acer rubrum relative\"></aside>"
                           "</body></html>")
                .arg(ImageHost);
    return html.toUtf8();
}

const QString Title =
    QStringLiteral("Acer rubrum (Red Maple, Swamp Maple) | North Carolina Extension Gardener Plant Toolbox");

TEST(PhotoResearchRules, ExactTaxonMatchesWholeWords)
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
        EXPECT_EQ(PhotoResearch::exactTaxon(name, text), expected) << name << " / " << text;
}

TEST(PhotoResearchRules, SafePhotoUrlAllowsOnlyListedHttpsHostsWithoutPortOrUser)
{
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
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(PhotoResearch::safePhotoUrl(url), expected) << url;
}

TEST(PhotoResearchRules, ExtensionComesFromTheBytes)
{
    EXPECT_EQ(PhotoResearch::extensionForBytes(jpegOfSize(1000)), "jpg");
    EXPECT_EQ(PhotoResearch::extensionForBytes(pngBytes()), "png");
    EXPECT_EQ(PhotoResearch::extensionForBytes(QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16)), "webp");
    EXPECT_EQ(PhotoResearch::extensionForBytes("<html><body>no</body></html>"), std::nullopt);
    EXPECT_EQ(PhotoResearch::extensionForBytes(QByteArray("\xFF\xD8\xFF", 3)), std::nullopt);
}

TEST(PhotoResearchParsing, ToolboxPageGivesOnlyGalleryFiguresOnce)
{
    const QByteArray page = toolboxPage(Title, {figure("11", "whole.jpg", "Acer rubrum whole plant in fall"),
                                                figure("12", "leaf.jpg", "Acer rubrum leaves"),
                                                figure("11", "whole-copy.jpg", "repeat of the first")});
    const QList<PhotoCandidate> found = PhotoResearch::parseNC("Acer rubrum", PageUrl, page);
    ASSERT_EQ(found.size(), 2);
    EXPECT_TRUE(found[0].url.startsWith("https://" + ImageHost + "/whole.jpg"));
    EXPECT_EQ(found[0].author, "Jane Grower");
    EXPECT_EQ(found[0].license, "CC BY 4.0");
    EXPECT_EQ(found[0].licenseUrl, "https://creativecommons.org/licenses/by/4.0/");
    EXPECT_EQ(found[0].pageUrl, PageUrl);
    EXPECT_EQ(found[0].origin, "NC State");
    EXPECT_TRUE(found[1].caption.contains("leaves"));
    // A page about another taxon gives nothing, however its images are captioned.
    EXPECT_TRUE(PhotoResearch::parseNC("Acer saccharum", PageUrl, page).isEmpty());
}

TEST(PhotoResearchParsing, DeeplyNestedToolboxPageIsRefused)
{
    // The parser stops building at 256 levels and would leave the rest of the page out.
    QByteArray deep = "<html><head><title>" + Title.toUtf8() + "</title></head><body>";
    for (int i = 0; i < 20000; ++i)
        deep += "<div>";
    EXPECT_THROW(PhotoResearch::parseNC("Acer rubrum", PageUrl, deep), FormatError);
    EXPECT_THROW(PhotoResearch::htmlText(deep), FormatError);

    // Closed elements, void elements, paragraphs and list items left open, and "<" in scripts, styles and
    // comments add no depth.
    QByteArray flat = "<script>for (i = 0; i < n; i++) a<b;</script><style>a<b {}</style><!-- <div> -->";
    for (int i = 0; i < 2000; ++i)
        flat += "<div><span>x</span><br><img src=x></div><p>y<ul><li>z</ul>";
    const QByteArray page = toolboxPage(Title, {figure("11", "whole.jpg", "Acer rubrum whole plant")});
    const qsizetype body = page.indexOf("<body>") + 6;
    EXPECT_EQ(PhotoResearch::parseNC("Acer rubrum", PageUrl, page.left(body) + flat + page.mid(body)).size(), 1);
}

// A shape repeated to 180 KB after a real gallery. Each is read in bounded time and memory: a shape the
// parser nests is refused, a flat one still gives the gallery's photograph.
struct HostileShape {
    const char* name;
    QByteArray unit;
    bool refused;
};

class HostileHtml : public ::testing::TestWithParam<HostileShape> {};

TEST_P(HostileHtml, IsReadInBoundedTime)
{
    const HostileShape& shape = GetParam();
    QByteArray hostile;
    while (hostile.size() < 180 * 1024)
        hostile += shape.unit;
    const QByteArray gallery = toolboxPage(Title, {figure("11", "whole.jpg", "Acer rubrum whole plant")});
    const qsizetype end = gallery.indexOf("</body>");
    const QByteArray page = gallery.left(end) + hostile + gallery.mid(end);
    QElapsedTimer clock;
    clock.start();
    if (shape.refused) {
        EXPECT_THROW(PhotoResearch::parseNC("Acer rubrum", PageUrl, page), FormatError);
        EXPECT_THROW(PhotoResearch::htmlText(hostile), FormatError);
    } else {
        const QList<PhotoCandidate> found = PhotoResearch::parseNC("Acer rubrum", PageUrl, page);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].caption, "Acer rubrum whole plant Acer rubrum whole plant");
        EXPECT_TRUE(PhotoResearch::htmlText(hostile).size() < hostile.size());
    }
    EXPECT_LT(clock.elapsed(), 30'000); // seconds at most even under a sanitizer; minutes before
}

INSTANTIATE_TEST_SUITE_P(Shapes, HostileHtml,
                         ::testing::Values(HostileShape{"SelfClosedDiv", "<div/>", false},
                                           HostileShape{"OpenRubyText", "<rt>", true},
                                           HostileShape{"MisnestedBold", "<b><div></b>", true},
                                           HostileShape{"VerticalTabInTag", "<div\v></div>", false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PhotoResearchParsing, HtmlExpandsOnlyTheStandardEntities)
{
    // An internal subset declaring entities (a "billion laughs") defines nothing: only HTML's own entities
    // are read, and an unknown reference stays as written.
    QByteArray page = "<!DOCTYPE html [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'j'; ++c)
        page +=
            QByteArray("<!ENTITY ") + c + " \"" + QByteArray("&").append(char(c - 1)).append(';').repeated(10) + "\">";
    page += "]><html><body><p>&j; &amp; &lt;b&gt; &eacute;</p></body></html>";
    const QString text = PhotoResearch::htmlText(page);
    EXPECT_FALSE(text.contains("aaaaaaaaaa")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("&j; & <b> \u00e9")) << text.toStdString();
}

TEST(PhotoResearchParsing, HtmlTextReadsAsABrowserShowsIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"<a href=\"/u/1\">Ann</a>, <a href=\"/u/2\">Bob</a>", "Ann, Bob"},
        {"Ann , Bob ; Cy .", "Ann, Bob; Cy."},
        {"<b>Photo</b>: Ann ( <i>CC BY</i> )", "Photo: Ann (CC BY)"},
        {"Ann <b>Lee</b>", "Ann Lee"},
        {"<span>Ann</span><span>Lee</span>", "AnnLee"},
        {"<p>One</p><p>Two</p>", "One Two"},
        {"Line<br>break", "Line break"},
        {"<table><tr><td>a</td><td>b</td></tr></table>", "a b"},
        {"<script>var a = 1;</script><style>p {}</style>Text", "Text"},
        {"  \n ", ""},
    };
    for (const auto& [html, text] : cases)
        EXPECT_EQ(PhotoResearch::htmlText(html), QString::fromUtf8(text)) << html;
    // Malformed UTF-8 and NULs are read as replacement characters, not as the end of the page.
    EXPECT_EQ(PhotoResearch::htmlText(QByteArray("bad \xff byte\0 here", 16)), "bad \ufffd byte\ufffd here");
}

TEST(PhotoResearchParsing, ManyImagesInOneFigureShareItsCaptionInLinearTime)
{
    // Every image once searched its parent for the caption, so 40,000 images took the better part of a minute.
    QString figureOfMany = QStringLiteral("<figure>");
    for (int i = 0; i < 40000; ++i)
        figureOfMany += QStringLiteral("<img src=\"https://%1/i%2.jpg\" alt=\"Acer rubrum\">").arg(ImageHost).arg(i);
    figureOfMany += QStringLiteral("<figcaption>Form</figcaption></figure>");
    QElapsedTimer clock;
    clock.start();
    const QList<PhotoCandidate> found =
        PhotoResearch::parseNC("Acer rubrum", PageUrl, toolboxPage(Title, {figureOfMany}));
    EXPECT_LT(clock.elapsed(), 20'000);
    ASSERT_EQ(found.size(), 40000);
    EXPECT_EQ(found.last().caption.simplified(), "Acer rubrum Form");
}

TEST(PhotoResearchParsing, CommonsPagesFollowTheirIndexAndTolerateLooseMetadata)
{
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
        PhotoResearch::parseCommons("Acer rubrum", body, "https://commons.wikimedia.org/w/api.php?x");
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].url, "https://upload.wikimedia.org/a.jpg");
    EXPECT_EQ(found[0].author, "Unknown");
    EXPECT_EQ(found[0].license, "Rights not specified");
    EXPECT_EQ(found[0].pageUrl, "https://commons.wikimedia.org/w/api.php?x");
    EXPECT_EQ(found[1].author, "Ann Lee");
    EXPECT_EQ(found[1].caption, "File:Acer rubrum bark.jpg 12");
    EXPECT_EQ(found[1].licenseUrl, "");
}

TEST(PhotoResearchParsing, CommonsPageWithAnUnreadableDescriptionIsPassedOver)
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
    const QList<PhotoCandidate> found = PhotoResearch::parseCommons(
        "Acer rubrum", QByteArray::fromStdString(answer.dump()), "https://commons.wikimedia.org/w/api.php");
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].url, "https://upload.wikimedia.org/b.jpg");
}

TEST(PhotoResearchParsing, INaturalistNeedsTheExactTaxonAndTakesTwoPhotosPerObservation)
{
    const QByteArray body = R"({"results":[
      {"id":12345,"taxon":{"name":"Acer rubrum"},"photos":[
         {"url":"https://inaturalist-open-data.s3.amazonaws.com/photos/1/square.jpg","attribution":"(c) Sam","license_code":"cc-by-nc"},
         {"url":"https://static.inaturalist.org/photos/2/square.jpg","license_code":null},
         {"url":"https://static.inaturalist.org/photos/3/square.jpg"}]},
      {"id":2,"taxon":{"name":"Acer rubrum drummondii"},"photos":[{"url":"https://static.inaturalist.org/photos/4/square.jpg"}]}
    ]})";
    const QList<PhotoCandidate> found =
        PhotoResearch::parseINaturalist("Acer rubrum", body, "https://api.inaturalist.org/v1/observations");
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].url, "https://inaturalist-open-data.s3.amazonaws.com/photos/1/medium.jpg");
    EXPECT_EQ(found[0].pageUrl, "https://www.inaturalist.org/observations/12345");
    EXPECT_EQ(found[0].license, "CC-BY-NC");
    EXPECT_EQ(found[1].author, "Unknown");
    EXPECT_EQ(found[1].license, "All rights reserved / not specified");
}

class PhotoCollectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loadReferenceAssets();
        // No Commons or iNaturalist results unless a test says otherwise.
        server.setRaw("commons.wikimedia.org", "/w/api.php", R"({"query":{"pages":{}}})", 200, "application/json");
        server.setRaw("api.inaturalist.org", "/v1/observations", R"({"results":[]})", 200, "application/json");
    }
    ResearchTestServer server;
    QTemporaryDir folder;
    PhotoResearch photos{makeCurlHttpClient()};
};

TEST_F(PhotoCollectTest, TakesGalleryPhotosAndReportsWhatIsMissing)
{
    server.setRaw("plants.ces.ncsu.edu", "/plants/acer-rubrum/",
                  toolboxPage(Title, {figure("1", "whole.jpg", "Acer rubrum habit"),
                                      figure("2", "leaf.jpg", "Acer rubrum leaves in autumn")}),
                  200, "text/html; charset=utf-8");
    server.setRaw(ImageHost, "/whole.jpg", jpegOfSize(2000));
    server.setRaw(ImageHost, "/leaf.jpg", jpegOfSize(3000));
    QList<std::pair<int, int>> progress;
    const PhotoResearchResult result = photos.collect("Acer rubrum", {PageUrl + "?utm=1"}, folder.path(), std::nullopt,
                                                      "Plant", [&](int done, int total) {
                                                          progress.append({done, total});
                                                      });
    ASSERT_EQ(result.photos.size(), 2);
    EXPECT_EQ(result.photos[0].category, "whole");
    EXPECT_EQ(result.photos[1].category, "leaf");
    EXPECT_EQ(result.photos[1].file, result.folder + "/leaf.jpg");
    EXPECT_EQ(readAll(result.photos[1].file), jpegOfSize(3000));
    EXPECT_TRUE(QFileInfo(result.folder).fileName().startsWith("ai-images-"));
    EXPECT_EQ(progress.size(), 6);
    EXPECT_EQ(progress.last(), std::make_pair(6, 6));
    EXPECT_TRUE(result.warnings.contains("No suitable flower photograph found. Add one manually if available."));
    EXPECT_FALSE(result.warnings.join('\n').contains("No suitable leaf"));
    // The query-string copy of the same page is not fetched again; leaf needed no Commons search.
    int pageFetches = 0, commonsLeaf = 0;
    for (const Json& r : server.requests()) {
        pageFetches += r["path"] == "/plants/acer-rubrum/";
        commonsLeaf += r["host"] == "commons.wikimedia.org" &&
                       QString::fromStdString(r["query"].get<std::string>()).contains("leaf%20leaves");
    }
    EXPECT_EQ(pageFetches, 1);
    EXPECT_EQ(commonsLeaf, 0);
}

TEST_F(PhotoCollectTest, WholePlantTakesTheSitesFormCaptionAndNotAnotherPartsPicture)
{
    EXPECT_EQ(PhotoResearch::captionScore("whole", "Form", "Plant"), 2);
    EXPECT_EQ(PhotoResearch::captionScore("whole", "Habit", "Plant"), 2);
    EXPECT_EQ(PhotoResearch::captionScore("whole", "More information on uniforms", "Plant"), 0);
    const struct {
        const char* name;
        QStringList figures;
        const char* whole;
    } cases[] = {
        {"the site's own word",
         {figure("1", "leaf.jpg", "Acer rubrum leaves"), figure("2", "form.jpg", "Form"),
          figure("3", "flower.jpg", "Flowers")},
         "/form.jpg"},
        {"nothing scores for whole",
         {figure("1", "leaf.jpg", "Acer rubrum leaves"), figure("2", "plain.jpg", "Acer rubrum")},
         "/plain.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setRaw("plants.ces.ncsu.edu", "/plants/acer-rubrum/", toolboxPage(Title, c.figures), 200, "text/html");
        for (const char* file : {"/leaf.jpg", "/form.jpg", "/flower.jpg", "/plain.jpg"})
            server.setRaw(ImageHost, file, jpegOfSize(1500));
        const PhotoResearchResult result =
            photos.collect("Acer rubrum", {}, folder.path(), QStringList{"whole", "leaf"});
        ASSERT_EQ(result.photos.size(), 2);
        EXPECT_EQ(result.photos[0].category, "whole");
        EXPECT_TRUE(result.photos[0].sourceUrl.contains(c.whole)) << result.photos[0].sourceUrl.toStdString();
        EXPECT_TRUE(result.photos[1].sourceUrl.contains("/leaf.jpg"));
        EXPECT_FALSE(result.warnings.join('\n').contains("No suitable leaf"));
    }
}

struct ImageCase {
    const char* name;
    QByteArray body;
    const char* contentType;
    bool accepted;
};

TEST_F(PhotoCollectTest, AcceptsOnlyRealImagesOfAtLeast1000Bytes)
{
    const ImageCase cases[] = {
        {"999-byte JPEG", jpegOfSize(999), "image/jpeg", false},
        {"1000-byte JPEG", jpegOfSize(1000), "image/jpeg", true},
        {"HTML served as an image", QByteArray(2000, ' ').prepend("<html>"), "image/jpeg", false},
        {"PNG with huge dimensions", hugePngHeader(), "image/png", false},
        {"JPEG magic, not an image", QByteArray("\xFF\xD8\xFF", 3) + QByteArray(2000, 'x'), "image/jpeg", false},
        {"JPEG cut at 60 %", jpegPhoto().left(jpegPhoto().size() * 6 / 10), "image/jpeg", false},
        {"JPEG with bytes after its end", jpegPhoto() + QByteArray(500, '\xFF') + "trailer", "image/jpeg", true},
        {"PNG without its end", pngBytes(300, 200).chopped(12), "image/png", false},
        // Pictures decoding to more than Qt's default 128 MB, well within 12,000 pixels a side.
        {"8000 x 6000 JPEG", plainColourJpeg(8000, 6000), "image/jpeg", true},
        {"11000 x 11000 PNG", blankRgbaPng(11000, 11000), "image/png", true},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.setRaw("plants.ces.ncsu.edu", "/plants/acer-rubrum/",
                      toolboxPage(Title, {figure("1", "leaf.jpg", "Acer rubrum leaf")}), 200, "text/html");
        server.setRaw(ImageHost, "/leaf.jpg", c.body, 200, c.contentType);
        const PhotoResearchResult result = photos.collect("Acer rubrum", {}, folder.path(), QStringList{"leaf"});
        EXPECT_EQ(result.photos.size(), c.accepted ? 1 : 0);
        EXPECT_EQ(QDir(result.folder).entryList(QDir::Files).size(), c.accepted ? 1 : 0);
    }
}

TEST_F(PhotoCollectTest, RefusedAndFailedCandidatesBecomeWarnings)
{
    // The toolbox page is missing; Commons offers an image with a port, one with user information,
    // one too large and one that is fine.
    server.setRaw("commons.wikimedia.org", "/w/api.php", R"({"query":{"pages":{
      "1":{"index":1,"title":"File:Acer rubrum leaf a.jpg","imageinfo":[{"url":"https://upload.wikimedia.org:8443/a.jpg"}]},
      "2":{"index":2,"title":"File:Acer rubrum leaf b.jpg","imageinfo":[{"url":"https://me@upload.wikimedia.org/b.jpg"}]},
      "3":{"index":3,"title":"File:Acer rubrum leaf c.jpg","imageinfo":[{"url":"https://upload.wikimedia.org/c.jpg"}]},
      "4":{"index":4,"title":"File:Acer rubrum leaf d.jpg","imageinfo":[{"url":"https://upload.wikimedia.org/d.jpg"}]}}}})",
                  200, "application/json");
    server.setRoute("upload.wikimedia.org", "/c.jpg", Json{{"fill_to", 13 * 1024 * 1024}});
    server.setRaw("upload.wikimedia.org", "/d.jpg", jpegOfSize(1500));
    const PhotoResearchResult result = photos.collect("Acer rubrum", {}, folder.path(), QStringList{"leaf"});
    ASSERT_EQ(result.photos.size(), 1);
    EXPECT_EQ(result.photos[0].sourceUrl, "https://upload.wikimedia.org/d.jpg");
    EXPECT_EQ(result.photos[0].pageUrl,
              "https://commons.wikimedia.org/w/api.php?action=query&format=json&generator=search"
              "&gsrsearch=%22Acer%20rubrum%22%20leaf%20leaves&gsrnamespace=6&gsrlimit=12&prop="
              "imageinfo&iiprop=url%7Cextmetadata&iiurlwidth=1200");
    const QString warnings = result.warnings.join('\n');
    EXPECT_TRUE(warnings.contains("NC State photo page unavailable: HTTP 404.")) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains("Unable to download leaf candidate from Wikimedia Commons: The answer from "
                                  "upload.wikimedia.org is larger than 12 MB."))
        << warnings.toStdString();
    for (const Json& r : server.requests())
        EXPECT_NE(r["path"], "/a.jpg");
}

TEST_F(PhotoCollectTest, WholePlantFallsBackToINaturalistExceptForDiseases)
{
    server.setRaw(
        "api.inaturalist.org", "/v1/observations",
        R"({"results":[{"id":7,"taxon":{"name":"Acer rubrum"},"photos":[{"url":"https://static.inaturalist.org/photos/7/square.jpg"}]}]})",
        200, "application/json");
    server.setRaw("static.inaturalist.org", "/photos/7/medium.jpg", jpegOfSize(1200));
    PhotoResearchResult result = photos.collect("Acer rubrum", {}, folder.path(), QStringList{"whole"});
    ASSERT_EQ(result.photos.size(), 1);
    EXPECT_EQ(result.photos[0].pageUrl, "https://www.inaturalist.org/observations/7");
    EXPECT_TRUE(result.warnings.contains(
        "iNaturalist observation selected for whole plant; review the photograph before accepting."));

    server.clearRequests();
    result = photos.collect("Fire blight", {}, folder.path(), QStringList{"whole", "bogus"}, "Disease");
    EXPECT_TRUE(result.photos.isEmpty());
    for (const Json& r : server.requests())
        EXPECT_NE(r["host"], "api.inaturalist.org");
}

TEST_F(PhotoCollectTest, TwoRunsInTheSameMicrosecondGetTheirOwnFolders)
{
    server.setRaw("plants.ces.ncsu.edu", "/plants/acer-rubrum/",
                  toolboxPage(Title, {figure("1", "leaf.jpg", "Acer rubrum leaf")}), 200, "text/html");
    server.setRaw(ImageHost, "/leaf.jpg", jpegOfSize(1500));
    setClockForTesting([] { return qint64(1700000000000000); });
    const QString a = photos.collect("Acer rubrum", {}, folder.path(), QStringList{"leaf"}).folder;
    const QString b = photos.collect("Acer rubrum", {}, folder.path(), QStringList{"leaf"}).folder;
    resetClockForTesting();
    EXPECT_NE(a, b);
    EXPECT_EQ(entryType(a), EntryType::Directory);
    EXPECT_EQ(entryType(b), EntryType::Directory);
}

TEST_F(PhotoCollectTest, ARunThatFindsNothingOrIsCancelledLeavesNoFolder)
{
    auto folders = [&] { return QDir(folder.path()).entryList({"ai-images-*"}, QDir::Dirs); };
    EXPECT_TRUE(photos.collect("Acer rubrum", {}, folder.path(), QStringList{"leaf"}).photos.isEmpty());
    EXPECT_TRUE(folders().isEmpty()) << folders().join(",").toStdString();

    // Cancelled after the whole-plant photograph was downloaded.
    server.setRaw("plants.ces.ncsu.edu", "/plants/acer-rubrum/",
                  toolboxPage(Title, {figure("1", "whole.jpg", "Acer rubrum habit"),
                                      figure("2", "leaf.jpg", "Acer rubrum leaf")}),
                  200, "text/html");
    server.setRaw(ImageHost, "/whole.jpg", jpegOfSize(1500));
    server.setRaw(ImageHost, "/leaf.jpg", jpegOfSize(1600));
    std::atomic_bool cancel{false};
    PhotoResearch cancellable(makeCurlHttpClient(), &cancel);
    EXPECT_THROW(cancellable.collect("Acer rubrum", {}, folder.path(), QStringList{"whole", "leaf"}, "Plant",
                                     [&](int done, int) { cancel = done == 1; }),
                 HttpError);
    EXPECT_TRUE(folders().isEmpty()) << folders().join(",").toStdString();
}

} // namespace
