/*
 * Runs plant research jobs from request to saved draft against a scripted HTTP server and a
 * temporary library, then judges them by the files left under the library root. The fixture
 * scripts the text answer, a plant page, its photograph and an empty Commons search, and tests
 * replace single routes to steer a run. The background tests hand the same job as a map to a
 * runner and get the results as signals, so they must keep the event loop turning. The key store
 * test at the end shares none of this.
 */
#include "core/file_ops.h"
#include "core/platform_files.h"
#include "research/api_key_store.h"
#include "research/research_background.h"
#include "research/research_job.h"
#include "research/research_test_server.h"
#include "storage/catalog.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A distinctive value, so that a plain byte search through the library files finds it if it was
// ever written there.
const QString Key = QStringLiteral("sk-job-SECRET-9876543210");

// Fills the text rows completely, so a run needs one text request and no second pass for missing
// rows. Row 4 is overwritten because it becomes the plant's common name.
Json plantAnswer()
{
    Json fields = Json::object();
    for (int row : Catalog::textRows())
        fields[QString::number(row).toStdString()] = "value " + std::to_string(row);
    fields["4"] = "Red maple";
    return Json{{"verified", true},
                {"accepted_name", "Acer rubrum"},
                {"name_status", "accepted"},
                {"fields", fields},
                {"traits", Json::object()}};
}

// Gives each test its own library folder and server, both already set up for a successful run for
// "Acer rubrum".
class ResearchJobTest : public ::testing::Test {
protected:
    // The reference data is loaded first, ahead of plantAnswer(), which walks Catalog::textRows().
    void SetUp() override
    {
        loadReferenceAssets();
        root = library.root();
        library.storage();
        server.setRaw("api.openai.com", "/v1/responses",
                      json::compactUtf8(responsesAnswer(QString::fromStdString(plantAnswer().dump()))), 200,
                      "application/json");
        // The page holds one figure, which the tests expect back as the single "whole" photograph.
        // Its image address carries a query, while the route for the image names only the path.
        server.setRaw("plants.ces.ncsu.edu", "/plants/acer-rubrum/",
                      "<html><head><title>Acer rubrum (Red Maple) | Toolbox</title></head><body><div class=\"gallery\">"
                      "<figure><img src=\"https://eit-planttoolbox-prod.s3.amazonaws.com/w.jpg?sig=1\" "
                      "data-caption=\"Acer rubrum habit\" data-image-id=\"5\"></figure></div></body></html>",
                      200, "text/html");
        server.setRaw("eit-planttoolbox-prod.s3.amazonaws.com", "/w.jpg", jpegOfSize(4000));
        // Commons finds no pages, so it adds no photographs and the counts in the tests depend on
        // the plant page alone.
        server.setRaw("commons.wikimedia.org", "/w/api.php", R"({"query":{"pages":{}}})", 200, "application/json");
    }

    // Returns a fresh value on each call, so a test can change its copy without touching another
    // run. The id is the same each time; a test that must tell two runs apart by id sets its own.
    ResearchJobInput input() const
    {
        ResearchJobInput in;
        in.apiKey = Key;
        in.deviceId = "device-1";
        in.id = "0123456789abcdef0123456789abcdef";
        in.latin = "Acer rubrum";
        in.model = "gpt-test";
        in.root = root;
        return in;
    }

    // Members are destroyed in reverse order: the client goes before the server it talks to, and
    // the library goes last.
    TempLibrary library;
    QString root;
    ResearchTestServer server;
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();
};

TEST_F(ResearchJobTest, RunWritesADraftThatLoadsBackWithItsPhotographsAndNoKey)
{
    // Planted so that the run has an old failure note to clear; without it the Absent check below
    // would prove nothing.
    ResearchJobs::writeFailure(root, "Earlier failure.");
    QList<int> percents;
    const ResearchDraft draft =
        ResearchJobs::run(http, nullptr, input(), [&](int p, const QString&) { percents.append(p); });
    // 3 comes before the text research, which reports 8, 55 and 78. The photograph stage climbs
    // from 80 to 98 in steps of three, then 99 and 100 finish the job. A 58 would mean that a
    // second text pass had run.
    EXPECT_EQ(percents, (QList<int>{3, 8, 55, 78, 80, 83, 86, 89, 92, 95, 98, 99, 100}));
    EXPECT_EQ(entryType(ResearchJobs::failureFile(root)), EntryType::Absent);
    // Read back from disk, so the comparisons with the returned draft cover both writing and
    // parsing.
    const std::optional<ResearchDraft> loaded = ResearchJobs::load(root);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->plant.id, input().id);
    EXPECT_EQ(loaded->plant.common, "Red maple");
    EXPECT_EQ(loaded->plant.updatedBy, "device-1");
    ASSERT_EQ(loaded->photos.size(), 1);
    EXPECT_EQ(loaded->photos[0].category, "whole");
    EXPECT_EQ(loaded->photos, draft.photos);
    EXPECT_FALSE(loaded->plant.fields.contains("_photo_origin_whole")); // applied at save, for kept photos
    EXPECT_EQ(loaded->warnings, draft.warnings);
    EXPECT_EQ(loaded->temporaryPhotos, draft.temporaryPhotos);
    // The key is in no file of the library.
    for (const auto& [path, digest] : treeFingerprint(root).asKeyValueRange())
        EXPECT_FALSE(readAll(root + "/" + path).contains(Key.toUtf8())) << path.toStdString();
}

TEST_F(ResearchJobTest, OtherKindsResearchTheirOwnFieldsAndPhotoCategories)
{
    // Replaces the fixture's answer. Rows are numbered per kind: for a weed, row 2 lands in
    // "_other_plant_family".
    server.setRaw("api.openai.com", "/v1/responses",
                  json::compactUtf8(responsesAnswer(R"({"verified":true,"fields":{"2":"Poaceae"}})")), 200,
                  "application/json");
    ResearchJobInput weed = input();
    weed.kind = "Weed";
    weed.latin = "Digitaria sanguinalis";
    QList<int> percents;
    const ResearchDraft draft =
        ResearchJobs::run(http, nullptr, weed, [&](int p, const QString&) { percents.append(p); });
    // The 8, 55 and 78 of plant research are absent: for this kind the progress goes straight from
    // 3 to the photograph stage at 80.
    EXPECT_EQ(percents, (QList<int>{3, 80, 83, 86, 89, 92, 95, 98, 99, 100}));
    EXPECT_EQ(draft.plant.fields.value("_entry_kind"), "Weed");
    EXPECT_EQ(draft.plant.fields.value("_other_plant_family"), "Poaceae");
    // No page is scripted for this species and Commons is empty, so no photograph turns up. That
    // gives a warning and does not fail the run.
    EXPECT_TRUE(draft.warnings.contains("No suitable whole photograph found."));
    // Gathered over all requests, since the search may be any one of them. The recorded query is
    // still percent-encoded, hence "%20" for the space.
    bool searchedWeedWords = false;
    for (const Json& r : server.requests())
        searchedWeedWords =
            searchedWeedWords || QString::fromStdString(r["query"].get<std::string>()).contains("whole%20weed");
    EXPECT_TRUE(searchedWeedWords);
}

TEST_F(ResearchJobTest, AFailedResearchLeavesTheEarlierDraftAndWritesNothing)
{
    ResearchJobs::run(http, nullptr, input());
    const QByteArray before = readAll(ResearchJobs::draftFile(root));
    server.setRaw("api.openai.com", "/v1/responses", R"({"error":"masked sk-job-***3210"})", 401, "application/json");
    // A different id makes an overwritten draft differ in its bytes, even if the rest of its
    // content came out the same.
    ResearchJobInput second = input();
    second.id = "ffffffffffffffffffffffffffffffff";
    EXPECT_THROW(ResearchJobs::run(http, nullptr, second), HttpError);
    EXPECT_EQ(readAll(ResearchJobs::draftFile(root)), before);
}

TEST_F(ResearchJobTest, AFaultWhileWritingTheDraftLeavesTheOldOrTheNewDraft)
{
    ResearchJobs::run(http, nullptr, input());
    const QByteArray old = readAll(ResearchJobs::draftFile(root));
    // With the photograph gone, a later draft has an empty photo list, which is how the check
    // below recognises a new draft.
    server.setRaw("eit-planttoolbox-prod.s3.amazonaws.com", "/w.jpg", "gone", 404);
    // Round n makes the n-th file operation fail. The loop ends with the first run that finishes
    // without reaching its fault, so the number of operations need not be known here.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        FileOps::armFault(n);
        bool failed = false;
        try {
            ResearchJobs::run(http, nullptr, input());
        } catch (const std::exception&) {
            failed = true;
        }
        const bool hit = FileOps::faultWasHit();
        // Disarmed before the checks, so that a fault not yet used up cannot strike the load, the
        // discard or the rebuilding run.
        FileOps::disarmFault();
        const QByteArray now = readAll(ResearchJobs::draftFile(root));
        // Whatever the fault interrupted, the draft file must still be readable: a half-written
        // one would throw here.
        EXPECT_NO_THROW(ResearchJobs::load(root));
        if (failed) {
            // After a failure the file is either the first draft byte for byte or a complete draft
            // without photographs.
            EXPECT_TRUE(now == old || json::parse(now)["photos"].empty());
        }
        if (!hit)
            break;
        // Starts the next round from a draft written without a fault, whatever this round left
        // behind.
        ResearchJobs::discard(root);
        ResearchJobs::run(http, nullptr, input());
    }
}

TEST_F(ResearchJobTest, OnlyTheCurrentDraftKeepsAPhotoFolder)
{
    // Lists the folders anew on each call, so the same lambda serves before and after a run.
    auto folders = [&] { return QDir(root).entryList({"ai-images-*"}, QDir::Dirs); };
    const ResearchDraft first = ResearchJobs::run(http, nullptr, input());
    ASSERT_EQ(folders(), QStringList{QFileInfo(first.temporaryPhotos).fileName()});

    // Cancelled while the photographs are collected: the earlier draft and its folder stay, nothing else.
    std::atomic_bool cancel{false};
    // The callback raises the flag that the job polls. 3, 8, 55 and 78 leave it false and 80 sets
    // it, so the run stops after the text answer has arrived, at the start of the photograph
    // stage.
    EXPECT_THROW(
        ResearchJobs::run(http, &cancel, input(), [&](int percent, const QString&) { cancel = percent >= 80; }),
        HttpError);
    EXPECT_EQ(folders(), QStringList{QFileInfo(first.temporaryPhotos).fileName()});
    ASSERT_TRUE(ResearchJobs::load(root));
    EXPECT_EQ(ResearchJobs::load(root)->photos.size(), 1);

    // A new draft replaces the old one and its photographs.
    const ResearchDraft second = ResearchJobs::run(http, nullptr, input());
    EXPECT_EQ(folders(), QStringList{QFileInfo(second.temporaryPhotos).fileName()});
    EXPECT_EQ(ResearchJobs::load(root)->photos.size(), 1);
}

TEST_F(ResearchJobTest, LoadTrustsOnlyRegularFilesInTheDraftsOwnFolder)
{
    // A real run supplies a valid plant and an existing folder; only the photo list is then
    // replaced.
    ResearchDraft draft = ResearchJobs::run(http, nullptr, input());
    const QString folder = draft.temporaryPhotos;
    FileOps::writeAtomic(folder + "/leaf.jpg", jpegOfSize(1500));
    FileOps::writeAtomic(folder + "/bark_stem.png", "<html>not an image</html>");
    // A proper image, so its place outside the draft's folder is the only ground for leaving it
    // out.
    FileOps::writeAtomic(root + "/elsewhere.jpg", jpegOfSize(1500));
    const auto photo = [&](const QString& category, const QString& file) {
        return ResearchPhoto{category, "https://x", "https://y", "a", "l", "", file, "jpg"};
    };
    // Five entries, of which one may load: a missing file, a real image, a web page named .png, an
    // image outside the folder, and a path that starts in the folder but climbs out through "..".
    draft.photos = {photo("whole", folder + "/missing.jpg"), photo("leaf", folder + "/leaf.jpg"),
                    photo("bark_stem", folder + "/bark_stem.png"), photo("flower", root + "/elsewhere.jpg"),
                    photo("fruit", folder + "/../plants.sqlite")};
    FileOps::writeAtomic(ResearchJobs::draftFile(root), json::compactUtf8(ResearchJobs::draftJson(draft)));
    const std::optional<ResearchDraft> loaded = ResearchJobs::load(root);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->photos.size(), 1);
    EXPECT_EQ(loaded->photos[0].category, "leaf");

    // A photograph without one of its members fails the whole load.
    Json broken = ResearchJobs::draftJson(draft);
    // An unusable file costs only its own entry, but a missing member means the draft itself is
    // malformed, so load() throws and returns no partial list.
    broken["photos"][0].erase("license");
    FileOps::writeAtomic(ResearchJobs::draftFile(root), json::compactUtf8(broken));
    EXPECT_THROW(ResearchJobs::load(root), FormatError);
}

TEST_F(ResearchJobTest, DiscardRemovesOnlyTheDraftsOwnTemporaryFolder)
{
    PlantStorage& storage = library.storage();
    Plant oak = makePlant(storage, "Quercus alba");
    storage.save(oak, "create");
    // Puts a real photograph in the library, so that deleting the wrong folder would show in the
    // fingerprint and in the final count.
    storage.addPhoto(storage.allPlants().first(), "whole", pngBytes(), "png", "credit", "");
    FileOps::makeDirectories(root + "/ai-images-123");
    FileOps::writeAtomic(root + "/ai-images-123/whole.jpg", jpegOfSize(1200));
    QTemporaryDir outside;
    FileOps::makeDirectories(outside.path() + "/ai-images-5");
    // The link has a fitting name and sits in the root, but it is not a folder of its own;
    // following it would empty ai-images-123.
    QFile::link(root + "/ai-images-123", root + "/ai-images-999");
    // Folders that discard() must leave alone: the library's photos, the root itself, a fitting
    // name outside the root, a link, and the photos folder reached through "..".
    const QString cases[] = {root + "/photos", root, outside.path() + "/ai-images-5", root + "/ai-images-999",
                             root + "/../Library/photos"};
    for (const QString& folder : cases) {
        SCOPED_TRACE(folder.toStdString());
        // Covers the whole application directory, so a deletion next to the library folder would
        // show too. The outside folder lies beyond it and gets its own check at the end of the
        // round.
        const auto before = treeFingerprint(library.appDir());
        ResearchDraft draft{makePlant(storage, "Acer"), {}, "", folder};
        FileOps::writeAtomic(ResearchJobs::draftFile(root), json::compactUtf8(ResearchJobs::draftJson(draft)));
        ResearchJobs::writeFailure(root, "x");
        ResearchJobs::discard(root);
        EXPECT_EQ(entryType(ResearchJobs::draftFile(root)), EntryType::Absent);
        EXPECT_EQ(entryType(ResearchJobs::failureFile(root)), EntryType::Absent);
        auto after = treeFingerprint(library.appDir());
        auto expected = before;
        expected.remove("Library/pending_ai_review.json");
        expected.remove("Library/pending_ai_failure.txt");
        EXPECT_EQ(after, expected);
        EXPECT_EQ(entryType(outside.path() + "/ai-images-5"), EntryType::Directory);
    }
    // The counterpart to the cases above: a real folder with a fitting name directly in the root
    // does go, and the saved photograph stays.
    ResearchDraft own{makePlant(storage, "Acer"), {}, "", root + "/ai-images-123"};
    FileOps::writeAtomic(ResearchJobs::draftFile(root), json::compactUtf8(ResearchJobs::draftJson(own)));
    ResearchJobs::discard(root);
    EXPECT_EQ(entryType(root + "/ai-images-123"), EntryType::Absent);
    EXPECT_EQ(storage.everyPhoto().size(), 1);
}

TEST_F(ResearchJobTest, ResearchSourcesOfKeepsOnlyHttpsTextElements)
{
    Plant p = Plant::empty("a", "d");
    EXPECT_TRUE(ResearchJobs::researchSourcesOf(p).isEmpty());
    // The number 7 and the http address are dropped, and the two https addresses keep their order.
    // A missing or unparsable field gives an empty list and no exception.
    p.fields.insert("_research_sources", R"(["https://a.example/1",7,"http://b.example","https://c.example"])");
    EXPECT_EQ(ResearchJobs::researchSourcesOf(p), (QStringList{"https://a.example/1", "https://c.example"}));
    p.fields.insert("_research_sources", "{not json");
    EXPECT_TRUE(ResearchJobs::researchSourcesOf(p).isEmpty());
}

class BackgroundRunnerTest : public ResearchJobTest {
protected:
    // The same job as input(), as the map that the runner takes. "action" selects the job kind;
    // the test below shows that leaving out "latin" or "root" is noticed only once the job runs.
    QVariantMap job() const
    {
        return {{"action", "research"}, {"root", root},     {"latin", "Acer rubrum"}, {"apiKey", Key},
                {"model", "m"},         {"id", input().id}, {"deviceId", "device-1"}};
    }
    // Keeps arrival order and repeats, so callers can count messages of one type.
    static QStringList types(const QList<QVariantMap>& messages)
    {
        QStringList out;
        for (const QVariantMap& m : messages)
            out.append(m.value("type").toString());
        return out;
    }
};

TEST_F(BackgroundRunnerTest, RunsOneJobAtATimeAndReportsByMessage)
{
    ResearchBackground runner(http);
    QList<QVariantMap> messages;
    // With the runner as context the messages arrive on this thread, as they do for the screens.
    QObject::connect(&runner, &ResearchBackground::message, &runner,
                     [&](const QVariantMap& m) { messages.append(m); });
    runner.start();
    // qWaitFor turns the event loop while it waits; without that the queued messages would not be
    // delivered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 5000));
    EXPECT_EQ(messages.first().value("type"), "service_ready");

    EXPECT_FALSE(runner.send({{"action", "sing"}, {"root", root}}));
    // The delayed answer keeps the first job busy long enough for the second send() to meet it.
    server.setRoute(
        "api.openai.com", "/v1/responses",
        Json{{"body", json::compactText(responsesAnswer(QString::fromStdString(plantAnswer().dump()))).toStdString()},
             {"delay_headers", 1}});
    ASSERT_TRUE(runner.send(job()));
    EXPECT_FALSE(runner.send(job())); // dropped while busy, not queued
    ASSERT_TRUE(QTest::qWaitFor([&] { return types(messages).contains("complete"); }, 20000));
    EXPECT_EQ(types(messages).count("complete"), 1);
    EXPECT_TRUE(ResearchJobs::load(root));
    // "complete" can arrive while the runner still counts as busy, and a job sent then would be
    // refused.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !runner.isBusy(); }, 5000));

    // A job without its Latin name fails and records why.
    messages.clear();
    QVariantMap broken = job();
    broken.remove("latin");
    // send() accepts the job because its action is known. The missing name only surfaces as an
    // "error" message, with the reason saved under the root.
    ASSERT_TRUE(runner.send(broken));
    ASSERT_TRUE(QTest::qWaitFor([&] { return types(messages).contains("error"); }, 5000));
    EXPECT_EQ(ResearchJobs::readFailure(root), "Bad state: The research job has no latin.");
    // A job without a root ends silently.
    messages.clear();
    QVariantMap rootless = job();
    rootless.remove("root");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.isBusy(); }, 5000));
    ASSERT_TRUE(runner.send(rootless));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.isBusy(); }, 5000));
    // Delivers whatever is still queued, so that an empty list means nothing was sent and not
    // merely that nothing had arrived.
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(BackgroundRunnerTest, StoppingWithAJobRunningCancelsItPromptly)
{
    // The answer is held back far beyond the time limit below, so only a cancelled request can end
    // in time.
    server.setRoute("api.openai.com", "/v1/responses", Json{{"body", "{}"}, {"delay_headers", 30}});
    auto runner = std::make_unique<ResearchBackground>(http);
    runner->start();
    ASSERT_TRUE(runner->send(job()));
    // Gives the job time to get under way, so that the runner is destroyed during the work and not
    // before it.
    QTest::qWait(300);
    QElapsedTimer clock;
    clock.start();
    // Destroying the runner is the stop itself: it must end the running job and return within two
    // seconds, leaving no draft.
    runner.reset();
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(entryType(ResearchJobs::draftFile(root)), EntryType::Absent);
}

TEST_F(BackgroundRunnerTest, NewJobKindsRegisterWithoutChangingTheRunner)
{
    // Atomic because the handler may run on a thread other than the one that reads the count.
    std::atomic_int ran{0};
    PlantResearchTaskHandler::registerJobKind("probe", [&](const QVariantMap&, const BackgroundJobContext& context) {
        ++ran;
        context.send({{"type", "probe_done"}});
    });
    ResearchBackground runner(http);
    QList<QVariantMap> messages;
    // With the runner as context the messages arrive on this thread, as they do for the screens.
    QObject::connect(&runner, &ResearchBackground::message, &runner,
                     [&](const QVariantMap& m) { messages.append(m); });
    runner.start();
    // The map holds nothing but the action: the fields of a research job are no concern of the
    // runner itself.
    ASSERT_TRUE(runner.send({{"action", "probe"}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return types(messages).contains("probe_done"); }, 5000));
    EXPECT_EQ(ran.load(), 1);
}

// A credential store that never answers, as on a desktop without a Secret Service.
class AbsentSecrets : public SecretBackend {
public:
    // Each operation calls done before it returns, so the store has its answer at once and the
    // test needs no event loop.
    void read(const QString&, Done done) override { done(Outcome::Unavailable, {}); }
    void write(const QString&, const QString&, Done done) override { done(Outcome::Unavailable, {}); }
    void remove(const QString&, Done done) override { done(Outcome::Unavailable, {}); }
};

TEST(ApiKeyStoreTest, WithoutACredentialStoreTheKeyLastsForTheSessionAndSaysSo)
{
    ApiKeyStore store(std::make_unique<AbsentSecrets>());
    store.load();
    EXPECT_EQ(store.state(), ApiKeyStore::State::None);
    EXPECT_TRUE(store.keepingText().contains("this session only"));
    // The surrounding spaces are trimmed, as the next check shows. With the backend unavailable
    // the key is held for the session only, and the status text must say so without quoting it.
    store.setKey("  sk-session-key  ");
    EXPECT_EQ(store.key(), "sk-session-key");
    EXPECT_TRUE(store.sessionOnly());
    EXPECT_TRUE(store.keepingText().contains("this session only"));
    EXPECT_EQ(store.statusText(), "API key stored for this session.");
    EXPECT_FALSE(store.statusText().contains("sk-"));
    store.removeKey();
    EXPECT_FALSE(store.hasKey());
}

} // namespace
