/*
 * Runs whole photo collections against the local test server and checks the three things a run
 * returns: the chosen photos, the warnings and the folder holding the files. A test registers a
 * plant page, search results and image bytes, calls collect() with the wanted categories, and
 * compares the result with the disk and with the requests the server logged. The fixture starts
 * with empty search results, so a photo can come only from a source that the test has filled. The
 * clock override used for the folder names is process-wide and has to be reset.
 */
#include "core/clock.h"
#include "core/platform_files.h"
#include "research/caption_scoring.h"
#include "research/photo_research.h"
#include "research/research_test_server.h"
#include "research/toolbox_page_fixture.h"
#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace ToolboxPageFixture;

TEST(PhotoResearchRules, ExtensionComesFromTheBytes)
{
    EXPECT_EQ(PhotoResearch::extensionForBytes(jpegOfSize(1000)), "jpg");
    EXPECT_EQ(PhotoResearch::extensionForBytes(pngBytes()), "png");
    // The length is given because the four size bytes are NUL and would end a plain C string. 4
    // bytes of RIFF, 4 of size, 4 of WEBP and 4 of the chunk name make 16.
    EXPECT_EQ(PhotoResearch::extensionForBytes(QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16)), "webp");
    EXPECT_EQ(PhotoResearch::extensionForBytes("<html><body>no</body></html>"), std::nullopt);
    // The JPEG signature with nothing after it is not enough to earn an extension.
    EXPECT_EQ(PhotoResearch::extensionForBytes(QByteArray("\xFF\xD8\xFF", 3)), std::nullopt);
}

class PhotoCollectTest : public ::testing::Test {
protected:
    // These are defaults: a later setRaw or setRoute for the same host and path replaces them,
    // which is how tests supply their own search results.
    void SetUp() override
    {
        loadReferenceAssets();
        // No Commons or iNaturalist results unless a test says otherwise.
        server.setRaw("commons.wikimedia.org", "/w/api.php", R"({"query":{"pages":{}}})", 200, "application/json");
        server.setRaw("api.inaturalist.org", "/v1/observations", R"({"results":[]})", 200, "application/json");
    }
    ResearchTestServer server;
    QTemporaryDir folder;
    // Built without a cancel flag; the test that cancels a run makes its own PhotoResearch.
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
    // The suggested address is the plant's own page with a query added, so it must be recognised
    // as a page already read. Passing nullopt for the categories asks for the full set.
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
    // Progress counts categories, not photos: six calls are made although only two photos are
    // found, and the last one reports 6 of 6.
    EXPECT_EQ(progress.size(), 6);
    EXPECT_EQ(progress.last(), std::make_pair(6, 6));
    // A category without a photo is reported as a warning; the run still succeeds with the others.
    EXPECT_TRUE(result.warnings.contains("No suitable flower photograph found. Add one manually if available."));
    EXPECT_FALSE(result.warnings.join('\n').contains("No suitable leaf"));
    // The query-string copy of the same page is not fetched again; leaf needed no Commons search.
    int pageFetches = 0, commonsLeaf = 0;
    // Adds up comparisons, each worth 0 or 1. The leaf search is recognised by its encoded search
    // words, because other categories may well search Commons in the same run.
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
    // The caption "Form" has to score as high as "Habit". The third caption contains those letters
    // twice, inside "information" and "uniforms", and must score 0: only the whole word counts.
    EXPECT_EQ(CaptionScoring::score("whole", "Form", "Plant"), 2);
    EXPECT_EQ(CaptionScoring::score("whole", "Habit", "Plant"), 2);
    EXPECT_EQ(CaptionScoring::score("whole", "More information on uniforms", "Plant"), 0);
    // In the second row no caption scores for the whole plant. The picture with the bare plant
    // name is then taken, and not the leaf picture, although that one comes first on the page.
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
        // Replaces the page of the previous row, so each row sees only its own figures.
        server.setRaw("plants.ces.ncsu.edu", "/plants/acer-rubrum/", toolboxPage(Title, c.figures), 200, "text/html");
        for (const char* file : {"/leaf.jpg", "/form.jpg", "/flower.jpg", "/plain.jpg"})
            server.setRaw(ImageHost, file, jpegOfSize(1500));
        // No page is suggested, so the plant's page has to be found from the name alone: "Acer
        // rubrum" leads to acer-rubrum.
        const PhotoResearchResult result =
            photos.collect("Acer rubrum", {}, folder.path(), QStringList{"whole", "leaf"});
        ASSERT_EQ(result.photos.size(), 2);
        EXPECT_EQ(result.photos[0].category, "whole");
        EXPECT_TRUE(result.photos[0].sourceUrl.contains(c.whole)) << result.photos[0].sourceUrl.toStdString();
        // Had the whole plant taken the leaf picture, the leaf category would be left without one
        // and the warning excluded below would appear.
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

// Size, signature and a complete decode all have to hold, whatever type the server declares. Bytes
// after the end of a complete JPEG are tolerated, while a picture that stops early is refused.
TEST_F(PhotoCollectTest, AcceptsOnlyRealImagesOfAtLeast1000Bytes)
{
    // At 4 bytes a pixel, 8000 x 6000 needs 192,000,000 bytes and 11000 x 11000 needs 484,000,000.
    // Both must be accepted, so the decoder's memory limit has to be raised without dropping the
    // limit on the sides that stops the PNG with huge dimensions.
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
        // The disk has to agree with the result: one file for an accepted picture, none for a
        // refused one.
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
    // One megabyte over the limit, so this candidate is requested and then fails during the
    // download, unlike the first two, whose addresses are unacceptable in themselves.
    server.setRoute("upload.wikimedia.org", "/c.jpg", Json{{"fill_to", 13 * 1024 * 1024}});
    server.setRaw("upload.wikimedia.org", "/d.jpg", jpegOfSize(1500));
    const PhotoResearchResult result = photos.collect("Acer rubrum", {}, folder.path(), QStringList{"leaf"});
    ASSERT_EQ(result.photos.size(), 1);
    // A failed candidate does not end the search: the next one in the results is tried until one
    // is good.
    EXPECT_EQ(result.photos[0].sourceUrl, "https://upload.wikimedia.org/d.jpg");
    // For a Commons photo the page address is the search request that found it, with the plant
    // name in quotation marks and the category's words after it.
    EXPECT_EQ(result.photos[0].pageUrl,
              "https://commons.wikimedia.org/w/api.php?action=query&format=json&generator=search"
              "&gsrsearch=%22Acer%20rubrum%22%20leaf%20leaves&gsrnamespace=6&gsrlimit=12&prop="
              "imageinfo&iiprop=url%7Cextmetadata&iiurlwidth=1200");
    const QString warnings = result.warnings.join('\n');
    // No plant page is registered in this test, and the server answers 404 for an unknown path.
    EXPECT_TRUE(warnings.contains("NC State photo page unavailable: HTTP 404.")) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains("Unable to download leaf candidate from Wikimedia Commons: The answer from "
                                  "upload.wikimedia.org is larger than 12 MB."))
        << warnings.toStdString();
    // The address with a port is refused before any request goes out, so it must be missing from
    // the log.
    for (const Json& r : server.requests())
        EXPECT_NE(r["path"], "/a.jpg");
}

TEST_F(PhotoCollectTest, WholePlantFallsBackToINaturalistExceptForDiseases)
{
    server.setRaw(
        "api.inaturalist.org", "/v1/observations",
        R"({"results":[{"id":7,"taxon":{"name":"Acer rubrum"},"photos":[{"url":"https://static.inaturalist.org/photos/7/square.jpg"}]}]})",
        200, "application/json");
    // The observation lists square.jpg, but only medium.jpg is served: the run succeeds only if
    // the small square in the address is exchanged for the medium size.
    server.setRaw("static.inaturalist.org", "/photos/7/medium.jpg", jpegOfSize(1200));
    PhotoResearchResult result = photos.collect("Acer rubrum", {}, folder.path(), QStringList{"whole"});
    ASSERT_EQ(result.photos.size(), 1);
    // Built from the observation's id, 7, and not from the address of the picture.
    EXPECT_EQ(result.photos[0].pageUrl, "https://www.inaturalist.org/observations/7");
    EXPECT_TRUE(result.warnings.contains(
        "iNaturalist observation selected for whole plant; review the photograph before accepting."));

    // The first run did ask iNaturalist, so its requests have to go before the loop below can show
    // that the second did not.
    server.clearRequests();
    // The observation is still on offer, so the empty result comes from the "Disease" kind and not
    // from a lack of photos. The unknown category adds nothing and raises no error.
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
    // Both runs see the same microsecond, so a folder name made from the time alone would be the
    // same twice and the second run would write into the first one's folder.
    setClockForTesting([] { return qint64(1700000000000000); });
    const QString a = photos.collect("Acer rubrum", {}, folder.path(), QStringList{"leaf"}).folder;
    const QString b = photos.collect("Acer rubrum", {}, folder.path(), QStringList{"leaf"}).folder;
    // The override would otherwise stay in force for the tests that follow.
    resetClockForTesting();
    EXPECT_NE(a, b);
    EXPECT_EQ(entryType(a), EntryType::Directory);
    EXPECT_EQ(entryType(b), EntryType::Directory);
}

TEST_F(PhotoCollectTest, ARunThatFindsNothingOrIsCancelledLeavesNoFolder)
{
    auto folders = [&] { return QDir(folder.path()).entryList({"ai-images-*"}, QDir::Dirs); };
    // At this point neither a plant page nor any search result is registered, so the run ends
    // normally but with nothing to keep.
    EXPECT_TRUE(photos.collect("Acer rubrum", {}, folder.path(), QStringList{"leaf"}).photos.isEmpty());
    EXPECT_TRUE(folders().isEmpty()) << folders().join(",").toStdString();

    // Cancelled after the whole-plant photograph was downloaded.
    server.setRaw("plants.ces.ncsu.edu", "/plants/acer-rubrum/",
                  toolboxPage(Title, {figure("1", "whole.jpg", "Acer rubrum habit"),
                                      figure("2", "leaf.jpg", "Acer rubrum leaf")}),
                  200, "text/html");
    server.setRaw(ImageHost, "/whole.jpg", jpegOfSize(1500));
    server.setRaw(ImageHost, "/leaf.jpg", jpegOfSize(1600));
    // Declared before the PhotoResearch that holds its address, so it is destroyed after it.
    std::atomic_bool cancel{false};
    PhotoResearch cancellable(makeCurlHttpClient(), &cancel);
    // The callback sets the flag once the first of the two categories is done. Both pictures are
    // available, so without it the run would finish; with it, the work on the leaf ends in an
    // HttpError.
    EXPECT_THROW(cancellable.collect("Acer rubrum", {}, folder.path(), QStringList{"whole", "leaf"}, "Plant",
                                     [&](int done, int) { cancel = done == 1; }),
                 HttpError);
    // The whole-plant file had already been saved, so the cleanup has to remove a folder with
    // content, and do so while the error is on its way out.
    EXPECT_TRUE(folders().isEmpty()) << folders().join(",").toStdString();
}

} // namespace
