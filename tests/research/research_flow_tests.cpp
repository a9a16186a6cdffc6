/*
 * Drives a research from the Add page to a saved entry through the real widgets, over HTTP answers
 * set per host and path on a test server. A click hands a job to the background runner, the job
 * leaves a draft or a failure in the library folder, and the tests compare the screen with those
 * files. The key store, its backend and the dialog hooks are shared by the whole process, so SetUp
 * and TearDown reset them. Keys, drafts and failures that should already exist are put in place
 * before startHome().
 */
#include "core/diagnostics_log.h"
#include "core/platform_files.h"
#include "research/api_key_store.h"
#include "research/research_background.h"
#include "research/research_flow_view.h"
#include "research/research_home_state.h"
#include "research/research_job.h"
#include "research/research_test_server.h"
#include "shell/home.h"
#include "storage/catalog.h"
#include "storage/storage.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/page_stack.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The word SECRET is a marker: tests look for it in labels and logs, and for the whole key in the
// library's files.
const QString Key = QStringLiteral("sk-flow-SECRET-5555");

// The credential store of these tests: it answers, and remembers nothing between runs.
class MemorySecrets : public SecretBackend {
public:
    // Each method calls done before it returns, so a result is there without an event loop. The
    // name argument is ignored and one value serves for all; an empty value reads as NotFound.
    void read(const QString&, Done done) override { done(value.isEmpty() ? Outcome::NotFound : Outcome::Ok, value); }
    void write(const QString&, const QString& v, Done done) override
    {
        // Only writing is refused. The old value stays, and read and remove still answer.
        if (unavailable)
            return done(Outcome::Unavailable, {});
        value = v;
        done(Outcome::Ok, {});
    }
    // Static because the instance is handed over to ApiKeyStore and tests have no pointer to it.
    static inline bool unavailable = false; // no credential store answers
    void remove(const QString&, Done done) override
    {
        value.clear();
        done(Outcome::Ok, {});
    }
    QString value;
};

// Runs during static initialisation, so the backend is replaced before a test can touch the
// system's credential store.
const bool secretsInstalled = [] {
    ApiKeyStore::setBackendForTesting(std::make_unique<MemorySecrets>());
    return true;
}();

// Searches all descendants and gives null unless both the object name and the type match. Callers
// that use the result at once rely on the widget being there.
template <typename T = QWidget> T* find(QWidget* root, const char* name)
{
    return root->findChild<T*>(QString::fromLatin1(name));
}

// A widget that does not exist counts as not shown, so an EXPECT_FALSE on this also passes if the
// name is misspelt or the widget was renamed.
bool shown(QWidget* root, const char* name)
{
    // isVisibleTo() tells whether the widget would be seen if root were, so the answer does not
    // depend on root itself being on screen.
    QWidget* w = find(root, name);
    return w && w->isVisibleTo(root);
}

QDialog* openDialog(const char* name)
{
    // Dialogs are windows of their own, so they are looked for among the top-level widgets. A
    // closed dialog that has not been deleted yet is skipped by the visibility test.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

Json plantAnswer()
{
    // Every text row gets an empty string first and rows 3 and 4 are filled afterwards; in the
    // other order the loop would blank them.
    Json fields = Json::object();
    for (int row : Catalog::textRows())
        fields[QString::number(row).toStdString()] = "";
    fields["3"] = "Sapindaceae";
    fields["4"] = "Red maple";
    return Json{{"verified", true},
                {"accepted_name", "Acer rubrum"},
                {"name_status", "accepted"},
                {"fields", fields},
                {"traits", Json{{"Foliage habit", {"Deciduous"}}}}};
}

class ResearchFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(secretsInstalled);
        loadReferenceAssets();
        // The key store outlives each test, so a key left by the previous one is removed here.
        ApiKeyStore::instance().removeKey();
        DialogHooks::clear();
        // The routes form a chain: this answer cites the toolbox page, that page's gallery names
        // the image, and the image is served by the route after it. Changing an address in one
        // place breaks the steps behind it.
        server.setRaw("api.openai.com", "/v1/responses",
                      json::compactUtf8(responsesAnswer(QString::fromStdString(plantAnswer().dump()),
                                                        {"https://plants.ces.ncsu.edu/plants/acer-rubrum/"})),
                      200, "application/json");
        // The title has to name the taxon for the page to be accepted, and banner.jpg lies outside
        // the gallery, so exactly one photograph can come from here.
        server.setRaw("plants.ces.ncsu.edu", "/plants/acer-rubrum/",
                      "<html><head><title>Acer rubrum (Red Maple) | North Carolina Extension Gardener Plant "
                      "Toolbox</title></head><body><img src=\"/banner.jpg\"><div class=\"gallery\"><figure>"
                      "<img class=\"img-thumbnail modal_img\" src=\"https://eit-planttoolbox-prod.s3.amazonaws.com/"
                      "w.jpg?sig=1\" data-caption=\"Acer rubrum tree habit\" data-attrib=\"Jane Grower\" "
                      "data-license=\"CC BY\" data-image-id=\"9\"></figure></div></body></html>",
                      200, "text/html");
        server.setRaw("eit-planttoolbox-prod.s3.amazonaws.com", "/w.jpg", jpegOfSize(5000));
        // The other two photo sources answer with valid but empty results, which keeps the number
        // of photographs at one.
        server.setRaw("commons.wikimedia.org", "/w/api.php", R"({"query":{"pages":{}}})", 200, "application/json");
        server.setRaw("api.inaturalist.org", "/v1/observations", R"({"results":[]})", 200, "application/json");
        library.storage();
    }

    // Kept apart from SetUp so that a test can first write to the library, and can call it again
    // after home.reset() to act out a restart. The reset must come first, since the assignment
    // below builds the new Home before it destroys the old one.
    void startHome()
    {
        home = std::make_unique<Home>(library.storage(), Home::Appearance{});
        // Some tests get here again with the runner still running, and another after stop(), so
        // start() has to cope with both.
        runner.start();
        home->setResearchRunner(&runner);
        home->resize(1100, 800);
        home->show();
        // A failed ASSERT in a helper ends only the helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return home->hasLoaded(); }));
    }

    void TearDown() override
    {
        MemorySecrets::unavailable = false;
        // Home holds references to the storage and the runner, so it goes while both still exist.
        home.reset();
        DialogHooks::clear();
    }

    // Members are destroyed from the last to the first: home, then the runner, then the server its
    // jobs talk to, and the library last. Keep this order when adding one.
    TempLibrary library;
    ResearchTestServer server;
    ResearchBackground runner{makeCurlHttpClient()};
    std::unique_ptr<Home> home;
};

TEST_F(ResearchFlowTest, ResearchReviewAndSaveStoresTheEntryWithItsCreditedPhotograph)
{
    startHome();
    QTest::mouseClick(find<QAbstractButton>(home.get(), "addResearchButton"), Qt::LeftButton);
    EXPECT_EQ(find<QLabel>(home.get(), "pageTitleLabel")->text(), "Add / Research");
    ASSERT_TRUE(shown(home.get(), "researchKeyEdit")); // no key stored yet
    QTest::keyClicks(find(home.get(), "researchNameEdit"), "Acer rubrum");
    QTest::keyClicks(find(home.get(), "researchKeyEdit"), Key);

    QList<int> percents;
    QStringList lines;
    // Connected before the click, or the first value, 0, would be missed. Qt calls slots in the
    // order they were connected, so a view that connected earlier has already updated its labels
    // when they are read here.
    QObject::connect(&home->research()->state(), &ResearchHomeState::changed, [&] {
        const ResearchHomeState& s = home->research()->state();
        // The signal can come several times at one percentage; only a change is recorded, and only
        // while the research runs.
        if (s.researching() && (percents.isEmpty() || percents.last() != s.percent())) {
            percents.append(s.percent());
            lines.append(find<QLabel>(home.get(), "researchProgressLabel")->text() + " | " +
                         find<QLabel>(home.get(), "researchingTitleLabel")->text() + " | " +
                         find<QAbstractButton>(home.get(), "researchPercentChip")->text());
        }
    });
    QTest::mouseClick(find<QAbstractButton>(home.get(), "startResearchButton"), Qt::LeftButton);
    // Checked with no wait: the button must be off by the time the click returns, so that a second
    // click cannot start another job.
    EXPECT_FALSE(find(home.get(), "startResearchButton")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(home.get(), "draftBanner"); }, 30000));
    // The exact sequence is fixed, including six steps of 3 from 80 to 98, so a change to the
    // job's progress steps needs a change here.
    EXPECT_EQ(percents, (QList<int>{0, 3, 8, 55, 58, 78, 80, 83, 86, 89, 92, 95, 98, 99, 100}));
    EXPECT_TRUE(lines.contains("AI Research · 80% — Collecting botanical photographs | Researching · 80% | 80%"));
    EXPECT_TRUE(shown(home.get(), "draftBellButton"));
    EXPECT_TRUE(shown(home.get(), "draftReadyCard"));
    EXPECT_FALSE(shown(home.get(), "researchingCard"));
    // The key was only typed into the page; starting the research is what stored it.
    EXPECT_EQ(ApiKeyStore::instance().state(), ApiKeyStore::State::Stored);
    EXPECT_FALSE(shown(home.get(), "researchKeyEdit"));

    // Leaving the editor without saving keeps the draft and still shows the report.
    QTest::mouseClick(find<QAbstractButton>(home.get(), "reviewPlantButton"), Qt::LeftButton);
    // Depth 1 is the home page alone, and depth 2 means the editor lies on top of it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->pageStack()->depth() == 2; }));
    QWidget* editor = home->pageStack()->top();
    ASSERT_TRUE(find<QPlainTextEdit>(editor, "field2Edit"));
    // The answer's fields give text only for rows 3 and 4, so the Latin name in row 2 must reach
    // the editor by another way.
    EXPECT_EQ(find<QPlainTextEdit>(editor, "field2Edit")->toPlainText(), "Acer rubrum");
    EXPECT_EQ(find<QPlainTextEdit>(editor, "field4Edit")->toPlainText(), "Red maple");
    EXPECT_EQ(editor->findChildren<QWidget*>("pendingPhotoCard").size(), 1);
    QTest::mouseClick(find<QAbstractButton>(editor, "backButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openDialog("researchReportDialog"); }));
    EXPECT_TRUE(find<QWidget>(openDialog("researchReportDialog"), "reportTextEdit"));
    QTest::mouseClick(find<QAbstractButton>(openDialog("researchReportDialog"), "reportOkButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->pageStack()->depth() == 1; }));
    EXPECT_TRUE(shown(home.get(), "draftBanner"));

    // Review again and save.
    const QString folder = ResearchJobs::load(library.root())->temporaryPhotos;
    QTest::mouseClick(find<QAbstractButton>(home.get(), "draftBellButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->pageStack()->depth() == 2; }));
    QTest::mouseClick(find<QAbstractButton>(home->pageStack()->top(), "saveEntryButton"), Qt::LeftButton);
    // The page closing, the list gaining the plant and the banner going are awaited together, so
    // the test does not depend on which comes first.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return home->pageStack()->depth() == 1 && home->plants().size() == 1 && !shown(home.get(), "draftBanner");
        },
        10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return openDialog("researchReportDialog"); }));
    openDialog("researchReportDialog")->accept();
    EXPECT_FALSE(shown(home.get(), "draftBellButton"));
    EXPECT_FALSE(shown(home.get(), "draftReadyCard"));
    EXPECT_EQ(entryType(ResearchJobs::draftFile(library.root())), EntryType::Absent);
    // The path was read before the save, because the draft that recorded it is gone by now.
    EXPECT_EQ(entryType(folder), EntryType::Absent);

    const Plant saved = *library.storage().byId(home->plants()[0].id);
    EXPECT_EQ(saved.latin, "Acer rubrum");
    EXPECT_EQ(saved.fields.value("_photo_origin_whole"), "ai");
    EXPECT_EQ(saved.traits.value("Foliage habit"), QStringList{"Deciduous"});
    const QList<Photo> photos = library.storage().photos(saved.id);
    ASSERT_EQ(photos.size(), 1);
    EXPECT_EQ(photos[0].category, "whole");
    // The credit joins the figure's data-attrib and data-license with a middle dot, and the source
    // is the toolbox page, not the image's own address.
    EXPECT_EQ(photos[0].credit, "Jane Grower \u00b7 CC BY");
    EXPECT_EQ(photos[0].source, "https://plants.ces.ncsu.edu/plants/acer-rubrum/");
    // The map's keys are paths relative to the library's root, so every file listed is read and
    // searched for the key's bytes.
    for (const auto& [path, digest] : treeFingerprint(library.root()).asKeyValueRange())
        EXPECT_FALSE(readAll(library.root() + "/" + path).contains(Key.toUtf8())) << path.toStdString();

    home->openPlant(saved.id);
    ASSERT_EQ(home->pageStack()->depth(), 2);
    bool named = false;
    for (QLabel* label : home->pageStack()->top()->findChildren<QLabel*>())
        named = named || label->text().contains("Acer rubrum");
    EXPECT_TRUE(named);
}

TEST_F(ResearchFlowTest, ADraftOnDiskShowsAtStartAndDiscardChangesNothingElse)
{
    PlantStorage& storage = library.storage();
    Plant oak = makePlant(storage, "Quercus alba");
    storage.save(oak, "create");
    // Taken after the oak is saved and before the draft exists, so equality at the end proves both
    // that the draft left nothing and that the oak was not touched.
    const auto before = treeFingerprint(library.appDir());
    ResearchJobInput input{Key,     storage.deviceId(), PlantStorage::randomId(), "Acer rubrum", "m",
                           "Plant", library.root()};
    // Run directly on the test's thread, without the runner or a window, to leave a draft on disk
    // as an earlier session would.
    ResearchJobs::run(makeCurlHttpClient(), nullptr, input);
    startHome();
    EXPECT_TRUE(shown(home.get(), "draftBanner"));
    // Answers are queued before the click, since the confirmation is asked for while the click is
    // being handled.
    DialogHooks::queueConfirmAnswer(true);
    QTest::mouseClick(find<QAbstractButton>(home.get(), "discardDraftButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown(home.get(), "draftBanner"); }));
    EXPECT_EQ(treeFingerprint(library.appDir()), before);
}

TEST_F(ResearchFlowTest, ADraftWhoseEntryIsAlreadySavedIsDiscardedNotReopened)
{
    PlantStorage& storage = library.storage();
    ResearchJobInput input{Key,     storage.deviceId(), PlantStorage::randomId(), "Acer rubrum", "m",
                           "Plant", library.root()};
    ResearchDraft draft = ResearchJobs::run(makeCurlHttpClient(), nullptr, input);
    storage.save(draft.plant, "create"); // saved, but the program stopped before the draft was removed
    startHome();
    ASSERT_TRUE(shown(home.get(), "draftBanner"));
    QTest::mouseClick(find<QAbstractButton>(home.get(), "reviewPlantButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown(home.get(), "draftBanner"); }));
    // The editor must not open: the plant with this id is already in the library, so only the
    // draft and its photo folder are removed and the count stays at one.
    EXPECT_EQ(home->pageStack()->depth(), 1);
    EXPECT_EQ(entryType(ResearchJobs::draftFile(library.root())), EntryType::Absent);
    EXPECT_EQ(entryType(draft.temporaryPhotos), EntryType::Absent);
    EXPECT_EQ(storage.allPlants().size(), 1);
}

TEST_F(ResearchFlowTest, ANewResearchAsksBeforeReplacingThePendingDraft)
{
    PlantStorage& storage = library.storage();
    ResearchJobInput input{Key,     storage.deviceId(), PlantStorage::randomId(), "Acer rubrum", "m",
                           "Plant", library.root()};
    const ResearchDraft old = ResearchJobs::run(makeCurlHttpClient(), nullptr, input);
    ApiKeyStore::instance().setKey(Key);
    startHome();
    home->showAddPage();
    QTest::keyClicks(find(home.get(), "researchNameEdit"), "Acer rubrum");
    DialogHooks::queueConfirmAnswer(false);
    QTest::mouseClick(find<QAbstractButton>(home.get(), "startResearchButton"), Qt::LeftButton);
    // There is no event to wait for when nothing should happen, so the test gives a job time to
    // start and then checks that none did.
    QTest::qWait(200);
    EXPECT_FALSE(home->research()->state().researching());
    // The draft's plant carries the id given in the input, which tells the old draft from a new
    // one although both are for "Acer rubrum".
    EXPECT_EQ(ResearchJobs::load(library.root())->plant.id, input.id);

    DialogHooks::queueConfirmAnswer(true);
    QTest::mouseClick(find<QAbstractButton>(home.get(), "startResearchButton"), Qt::LeftButton);
    // There may be no draft at all for a moment while one replaces the other, so an empty result
    // counts as not replaced yet.
    const auto replaced = [&] {
        const std::optional<ResearchDraft> now = ResearchJobs::load(library.root());
        return now && now->plant.id != input.id;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !home->research()->state().researching() && replaced(); }, 30000));
    // Replacing a draft must also remove its photo folder, since no draft would refer to it any
    // more.
    EXPECT_EQ(entryType(old.temporaryPhotos), EntryType::Absent);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(home.get(), "draftBanner"); }));
}

TEST_F(ResearchFlowTest, SettingsSetReplaceAndRemoveTheKeyShowingOnlyThatItIsStored)
{
    startHome();
    home->selectTab(Home::SettingsTabIndex);
    auto* status = find<QLabel>(home.get(), "apiKeyStatusLabel");
    auto* set = find<QAbstractButton>(home.get(), "setApiKeyButton");
    ASSERT_TRUE(status && set);
    EXPECT_EQ(set->text(), "Set API key");
    DialogHooks::queueTextAnswer(Key);
    QTest::mouseClick(set, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ApiKeyStore::instance().hasKey(); }));
    EXPECT_EQ(status->text(), "API key stored.");
    EXPECT_EQ(set->text(), "Replace API key");
    // The marker is enough here: a label showing even a shortened key with this part in it would
    // fail.
    for (QLabel* label : home->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains("SECRET"));
    DialogHooks::queueConfirmAnswer(true);
    QTest::mouseClick(find<QAbstractButton>(home.get(), "removeApiKeyButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ApiKeyStore::instance().hasKey(); }));
    EXPECT_EQ(status->text(), "No API key stored.");

    auto* model = find<QLineEdit>(home.get(), "researchModelEdit");
    EXPECT_EQ(model->text(), ResearchModel::Default);
    model->setFocus();
    model->selectAll();
    QTest::keyClicks(model, "gpt-test-model");
    QTest::keyClick(model, Qt::Key_Return);
    // Read straight after Return with no wait, so the model's name must be stored before the key
    // press has been handled.
    EXPECT_EQ(library.storage().setting(ResearchModel::SettingKey), "gpt-test-model");
    for (const auto& [path, digest] : treeFingerprint(library.root()).asKeyValueRange())
        EXPECT_FALSE(readAll(library.root() + "/" + path).contains(Key.toUtf8())) << path.toStdString();
}

TEST_F(ResearchFlowTest, FailuresShowOnTheAddPageUntilClosed)
{
    // Written before the window exists, like a failure left by an earlier session.
    ResearchJobs::writeFailure(library.root(), "Network error: Research API returned HTTP 500.");
    ApiKeyStore::instance().setKey(Key);
    startHome();
    home->showAddPage();
    ASSERT_TRUE(shown(home.get(), "researchFailureCard"));
    EXPECT_EQ(find<QLabel>(home.get(), "researchFailureTextLabel")->text(),
              "Network error: Research API returned HTTP 500.");
    QTest::mouseClick(find<QAbstractButton>(home.get(), "closeFailureButton"), Qt::LeftButton);
    EXPECT_FALSE(shown(home.get(), "researchFailureCard"));
    // Closed means closed for good: the next start shows no card.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return entryType(ResearchJobs::failureFile(library.root())) == EntryType::Absent; }));
    // A restart in the same process: what the new window shows can only come from files or from
    // shared state.
    home.reset();
    startHome();
    home->showAddPage();
    EXPECT_FALSE(shown(home.get(), "researchFailureCard"));

    // A refused key fails the job; the card shows the status and never the key.
    server.setRaw("api.openai.com", "/v1/responses", R"({"error":{"message":"Incorrect API key sk-flow-***5555"}})",
                  401, "application/json");
    // Compared after the failed job, to show that it leaves no photographs or temporary folders
    // behind.
    const auto before = treeFingerprint(library.root() + "/photos");
    EXPECT_FALSE(shown(home.get(), "researchKeyEdit"));
    QTest::keyClicks(find(home.get(), "researchNameEdit"), "Acer rubrum");
    QTest::mouseClick(find<QAbstractButton>(home.get(), "startResearchButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(home.get(), "researchFailureCard"); }, 10000));
    // The message is built from the HTTP status. The service's own text, which repeats part of the
    // key, must not appear.
    EXPECT_EQ(find<QLabel>(home.get(), "researchFailureTextLabel")->text(),
              "Service error: The research service refused the API key (HTTP 401). Replace the key in Settings, under "
              "AI research.");
    EXPECT_EQ(find<QLineEdit>(home.get(), "researchNameEdit")->text(), "Acer rubrum") << "kept for another try";
    EXPECT_TRUE(find(home.get(), "startResearchButton")->isEnabled());
    EXPECT_EQ(entryType(ResearchJobs::draftFile(library.root())), EntryType::Absent);
    EXPECT_EQ(treeFingerprint(library.root() + "/photos"), before);

    // Review with nothing on disk says so.
    home->research()->_reviewResearchDraft();
    // The slot is called directly because the buttons that lead to it are shown only while there
    // is a draft.
    ASSERT_TRUE(QTest::qWaitFor([&] { return DialogHooks::lastNotice() == "No completed draft found."; }));
}

TEST_F(ResearchFlowTest, QuittingDuringAResearchLeavesNoFailureBehind)
{
    // The delay holds the answer back, so the job is still waiting for it when the runner is
    // stopped.
    server.setRoute("api.openai.com", "/v1/responses", Json{{"body", "{}"}, {"delay_headers", 20}});
    ApiKeyStore::instance().setKey(Key);
    startHome();
    home->showAddPage();
    QTest::keyClicks(find(home.get(), "researchNameEdit"), "Acer rubrum");
    QTest::mouseClick(find<QAbstractButton>(home.get(), "startResearchButton"), Qt::LeftButton);
    // Once the server has seen the request, the job is known to be inside its call and not merely
    // queued.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 10000));
    runner.stop(); // what quitting does: the job is cancelled and its thread ends
    // Checked with no wait after stop(), so the cancelled job must be finished by the time that
    // call returns. A cancellation is not a failure and writes no file.
    EXPECT_EQ(entryType(ResearchJobs::failureFile(library.root())), EntryType::Absent);
    EXPECT_EQ(entryType(ResearchJobs::draftFile(library.root())), EntryType::Absent);
    QTest::qWait(50); // the runner's last messages reach the screen
    EXPECT_FALSE(shown(home.get(), "researchFailureCard"));

    home.reset();
    startHome();
    home->showAddPage();
    EXPECT_FALSE(shown(home.get(), "researchFailureCard"));
    EXPECT_FALSE(home->research()->state().researching());
}

TEST_F(ResearchFlowTest, ANameTheLibraryHasIsRefusedBeforeAnyCall)
{
    Plant maple = makePlant(library.storage(), "Acer rubrum");
    library.storage().save(maple, "create");
    ApiKeyStore::instance().setKey(Key);
    startHome();
    home->showAddPage();
    // Differs from the saved name in case and has a space at the end, and both must be ignored by
    // the comparison. The field keeps the text exactly as typed.
    QTest::keyClicks(find(home.get(), "researchNameEdit"), "acer RUBRUM ");
    QTest::mouseClick(find<QAbstractButton>(home.get(), "startResearchButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return DialogHooks::lastNotice() == "This name already exists within the selected entry category.";
    })) << DialogHooks::lastNotice().toStdString();
    EXPECT_FALSE(home->research()->state().researching());
    EXPECT_TRUE(server.requests().empty()) << "no paid call";
    EXPECT_EQ(find<QLineEdit>(home.get(), "researchNameEdit")->text(), "acer RUBRUM ");

    // The rule is the save's: the same name as another kind of entry is researched.
    auto* kind = find<QComboBox>(home.get(), "researchKindCombo");
    // Chosen by the item's data, not its visible label, so a change of wording does not matter.
    kind->setCurrentIndex(kind->findData("Disease"));
    QTest::mouseClick(find<QAbstractButton>(home.get(), "startResearchButton"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !server.requests().empty(); }, 10000))
        << DialogHooks::lastNotice().toStdString();
    // Only the outgoing call matters, not the job's result, but the job is left to end so that it
    // is not cut off by TearDown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !home->research()->state().researching(); }, 30000));
}

TEST_F(ResearchFlowTest, TheAddPageAndSettingsSayAlikeWhereTheKeyIsKept)
{
    // The failed write makes the key store fall back to keeping the key for the session. Removing
    // the key afterwards makes the field visible again, while the store still remembers that
    // nothing answered, which is what the hint reports.
    MemorySecrets::unavailable = true;
    ApiKeyStore::instance().setKey(Key); // the credential store does not answer
    ApiKeyStore::instance().removeKey();
    startHome();
    home->showAddPage();
    ASSERT_TRUE(shown(home.get(), "researchKeyEdit"));
    const QString hint = find<QLabel>(home.get(), "researchKeyHintLabel")->text();
    EXPECT_EQ(hint, "No system credential store answered, so the key is kept for this session only, never in the "
                    "library or its backups.");
    // The settings page may put words in front, but must end with the same hint, so the two pages
    // cannot drift apart.
    home->selectTab(Home::SettingsTabIndex);
    EXPECT_TRUE(find<QLabel>(home.get(), "apiKeyKeepingLabel")->text().endsWith(hint));
    // Said once on the page: the status line beside it does not repeat it.
    EXPECT_EQ(find<QLabel>(home.get(), "apiKeyStatusLabel")->text(), "No API key stored.");
    MemorySecrets::unavailable = false;
    ApiKeyStore::instance().setKey(Key); // the store answers again for the tests that follow
    ApiKeyStore::instance().removeKey();
}

} // namespace

// The diagnostics log: each research's start and outcome, a failure's text once, and never the key, even when
// the service's answer repeats it.
TEST_F(ResearchFlowTest, TheLogHoldsEachResearchAndItsFailureOnceButNeverTheKey)
{
    const QString logs = DiagnosticsLog::logFolderOf(library.root());
    // Opened before the window is created, so the first research is logged from its start.
    DiagnosticsLog::openLog(logs);
    ApiKeyStore::instance().setKey(Key);
    startHome();
    home->showAddPage();
    QTest::keyClicks(find(home.get(), "researchNameEdit"), "Acer rubrum");
    QTest::mouseClick(find<QAbstractButton>(home.get(), "startResearchButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(home.get(), "draftBanner"); }, 30000));

    // Unlike the masked answer in the failure test, this one repeats the key in full, so copying
    // any of the body into the log would be caught.
    server.setRaw("api.openai.com", "/v1/responses",
                  QString(R"({"error":{"message":"Incorrect API key %1"}})").arg(Key).toUtf8(), 401,
                  "application/json");
    auto* nameEdit = find<QLineEdit>(home.get(), "researchNameEdit");
    nameEdit->clear();
    QTest::keyClicks(nameEdit, "Acer rubrum");
    DialogHooks::queueConfirmAnswer(true); // replace the pending draft
    QTest::mouseClick(find<QAbstractButton>(home.get(), "startResearchButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(home.get(), "researchFailureCard"); }, 30000));
    // Read now, because the label is destroyed with the window below.
    const QString failure = find<QLabel>(home.get(), "researchFailureTextLabel")->text();
    ASSERT_FALSE(failure.isEmpty());
    home.reset();
    // The log is closed before its files are read, so that nothing is still to be written.
    DiagnosticsLog::closeLog();

    QString all;
    // All files are joined, since the counts below must hold for the whole folder and not for one
    // file.
    for (const QString& name : QDir(logs).entryList(QDir::Files)) {
        QFile file(logs + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        all += QString::fromUtf8(file.readAll());
    }
    // Two researches were started, one ended in a draft and one was refused, so the outcomes add
    // up to the starts.
    EXPECT_EQ(all.count(" research: started\n"), 2) << all.toStdString();
    EXPECT_EQ(all.count(" research: succeeded\n"), 1) << all.toStdString();
    EXPECT_EQ(all.count(" research: failed\n"), 1) << all.toStdString();
    // The one occurrence has to be the "shown:" line checked next, so the "failed" line must not
    // carry the text as well.
    EXPECT_EQ(all.count(failure), 1) << all.toStdString();
    EXPECT_TRUE(all.contains(" shown: " + failure + "\n")) << all.toStdString();
    EXPECT_FALSE(all.contains("SECRET")) << all.toStdString();
    EXPECT_FALSE(all.contains("Incorrect API key")) << "no answer body";
}
