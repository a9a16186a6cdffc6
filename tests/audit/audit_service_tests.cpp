// Audits against a real HTTPS server on 127.0.0.1 that answers for the research and photo services.
#include "audit/audit_job.h"
#include "audit/library_audit.h"
#include "core/file_ops.h"
#include "research/research_background.h"
#include "research/research_test_server.h"
#include "support/test_support.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A text that occurs nowhere else, so expectKeyNowhere can search the written files for it.
const QString ApiKey = QStringLiteral("sk-audit-test-key-0123456789");

// The answer given for every entry: full sun for field 6 and moist soil for field 7. As it is the
// same for all three, differences between their reports come from what each entry held before.
Json researchAnswer()
{
    const Json output = {{"verified", true},
                         {"accepted_name", ""},
                         {"name_status", ""},
                         {"fields", {{"6", "Full sun"}, {"7", "Moist soil"}}},
                         {"traits", Json::object()}};
    // The findings travel as JSON text inside the service's own JSON answer, so they are turned
    // into text first and wrapped second. The address passed along is what the report later lists
    // as its source.
    const Json answer =
        responsesAnswer(json::compactText(output), {QStringLiteral("https://plants.ces.ncsu.edu/plants/acer-rubrum/")});
    return Json{{"status", 200}, {"headers", {{"Content-Type", "application/json"}}}, {"body", answer.dump()}};
}

// One search result with a title, a description, an author and a licence. The description names
// the species and the whole plant, matching the only category that the first entry lacks. The
// image address is the one for which SetUp serves a JPEG.
Json commonsAnswer()
{
    const Json page = {
        {"title", "File:Acer rubrum habit.jpg"},
        {"imageinfo",
         Json::array({Json{{"thumburl", "https://upload.wikimedia.org/acer-rubrum.jpg"},
                           {"descriptionurl", "https://commons.wikimedia.org/wiki/File:Acer_rubrum_habit.jpg"},
                           {"extmetadata",
                            {{"ImageDescription", {{"value", "Acer rubrum, whole plant habit"}}},
                             {"Artist", {{"value", "A. Botanist"}}},
                             {"LicenseShortName", {{"value", "CC BY-SA 4.0"}}},
                             {"LicenseUrl", {{"value", "https://creativecommons.org/licenses/by-sa/4.0"}}}}}}})}};
    const Json body = {{"query", {{"pages", {{"1", page}}}}}};
    return Json{{"status", 200}, {"headers", {{"Content-Type", "application/json"}}}, {"body", body.dump()}};
}

// Sets only the name in field 2 and the light in field 6. Field 7 stays empty, so the answer's
// moist soil is a missing value for each entry made here.
Plant entry(const QString& id, const QString& latin, const QString& light)
{
    Plant p = Plant::empty(id, QStringLiteral("device"));
    p.setField(2, latin);
    p.setField(6, light);
    p.updatedAt = 1700000000000000;
    return p;
}

// Without the third argument no photograph category is missing, and the audit then has no reason
// to search for pictures of that entry.
AuditTask task(int slot, const Plant& plant, QStringList missing = {})
{
    AuditTask t;
    t.slotNumber = slot;
    t.plant = plant;
    t.missingPhotos = std::move(missing);
    return t;
}

// Every test starts with the same three queued entries and a local server that answers for
// research, picture search and picture download. The job runs to its end inside runJob, with its
// messages and notifications collected for the checks afterwards. Tests that need trouble change a
// route, or use onMessage to step in while the job is running.
class AuditServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loadReferenceAssets();
        root = dir.path();
        // Routes are chosen by host and path. Setting the same pair again replaces the answer,
        // which is how later tests bring in failures and take them away.
        server.setRoute(QStringLiteral("api.openai.com"), QStringLiteral("/v1/responses"), researchAnswer());
        server.setRoute(QStringLiteral("commons.wikimedia.org"), QStringLiteral("/w/api.php"), commonsAnswer());
        server.setRaw(QStringLiteral("upload.wikimedia.org"), QStringLiteral("/acer-rubrum.jpg"), jpegOfSize(4000), 200,
                      QStringLiteral("image/jpeg"));
        // The three light values cover the three outcomes against the answer "Full sun": empty is
        // a missing value, Shade a conflict, and "full  SUN." counts as equal. The 2 at the end is
        // the batch number, which must turn up again in the progress file.
        LibraryAudit::startQueue(
            root,
            {task(1, entry(QStringLiteral("a"), QStringLiteral("Acer rubrum"), QString()), {QStringLiteral("whole")}),
             task(2, entry(QStringLiteral("b"), QStringLiteral("Acer griseum"), QStringLiteral("Shade"))),
             task(3, entry(QStringLiteral("c"), QStringLiteral("Acer palmatum"), QStringLiteral("full  SUN.")))},
            2);
        context.http = makeCurlHttpClient();
        // The job gets a pointer to the fixture's own flag, so a test can stop the run by setting
        // it from inside onMessage.
        context.cancel = &cancel;
        // Each message is stored before the hook runs. The hook is called within the send itself,
        // so what it changes is in place before the job goes on to its next entry.
        context.send = [this](const QVariantMap& m) {
            messages.append(m);
            if (onMessage)
                onMessage(m);
        };
        context.notify = [this](const QString&, const QString& text) { notifications.append(text); };
    }

    // Returns when the job has finished or given up. The queue is kept on disk under the root, so
    // calling this a second time resumes with the entries that are left.
    void runJob()
    {
        AuditJob::run({{QStringLiteral("action"), QStringLiteral("audit")},
                       {QStringLiteral("root"), root},
                       {QStringLiteral("apiKey"), ApiKey},
                       {QStringLiteral("model"), QStringLiteral("test-model")},
                       {QStringLiteral("deviceId"), QStringLiteral("device")}},
                      context);
    }

    // Picks the stage texts out of the progress messages and leaves out the closing message, which
    // has another type.
    QStringList stages() const
    {
        QStringList out;
        for (const QVariantMap& m : messages)
            if (m.value(QStringLiteral("type")) == QStringLiteral("audit_progress"))
                out.append(m.value(QStringLiteral("stage")).toString());
        return out;
    }

    // No file written by the audit holds the key.
    void expectKeyNowhere()
    {
        // Goes through the subfolders too, so reports, queue, progress and downloaded pictures are
        // all searched.
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            EXPECT_FALSE(readAll(path).contains(ApiKey.toUtf8())) << path.toStdString();
        }
    }

    QTemporaryDir dir;
    QString root;
    ResearchTestServer server;
    BackgroundJobContext context;
    std::atomic_bool cancel{false};
    QList<QVariantMap> messages;
    QStringList notifications;
    std::function<void(const QVariantMap&)> onMessage;
};

TEST_F(AuditServiceTest, AuditOfABatchWritesOneReportPerEntryWithItsFindingsAndPhotographs)
{
    runJob();
    ASSERT_EQ(messages.last().value(QStringLiteral("type")).toString(), QStringLiteral("audit_complete"));
    // The job also reports finer stages in between, so only the texts that count finished plants
    // are kept.
    EXPECT_EQ(
        stages().filter(QStringLiteral("Library verification")),
        (QStringList{"Library verification: 1 / 3 plants processed", "Library verification: 2 / 3 plants processed",
                     "Library verification: 3 / 3 plants processed"}));
    EXPECT_EQ(notifications.last(), QStringLiteral("Verification complete. Open each plant to review its report."));
    // The first notification comes before any entry is done, hence 0%, and names the slot and
    // plant being worked on.
    EXPECT_TRUE(notifications.first().startsWith(QStringLiteral("Library audit 0% · NC CPP #1 — Acer rubrum")));

    const auto a = LibraryAudit::report(root, QStringLiteral("a"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->taxonStatus, QStringLiteral("NC State research reported a match (verify sources)"));
    EXPECT_EQ(a->sources, QStringList{QStringLiteral("https://plants.ces.ncsu.edu/plants/acer-rubrum/")});
    // The first entry has neither a light nor a moisture value, so both parts of the answer are
    // missing values and none is a conflict.
    ASSERT_EQ(a->findings.size(), 2);
    EXPECT_EQ(a->findings[0].kind, LibraryAudit::MissingValue);
    EXPECT_EQ(a->findings[0].proposed, QStringLiteral("Full sun"));
    ASSERT_EQ(a->photos.size(), 1);
    EXPECT_EQ(a->photos[0].category, QStringLiteral("whole"));
    EXPECT_EQ(a->photos[0].author, QStringLiteral("A. Botanist"));
    // The picture was downloaded into a folder below the report directory, which is where applying
    // a report expects to find it.
    EXPECT_TRUE(a->photos[0].file.startsWith(LibraryAudit::reportDir(root) + QStringLiteral("/ai-images-")));
    EXPECT_EQ(a->warnings.last(),
              QStringLiteral("Photography rights must be reviewed before redistribution. An unknown "
                             "license is not permission."));
    // No route is set up for the NC State photo page. That costs a warning only, and the search
    // goes on to Commons, where the picture was found.
    EXPECT_TRUE(a->warnings.first().startsWith(QStringLiteral("NC State photo page unavailable: ")));

    const auto b = LibraryAudit::report(root, QStringLiteral("b"));
    ASSERT_TRUE(b);
    // Shade against full sun is the conflict; the empty field 7 is the addition.
    EXPECT_EQ(b->conflicts(), 1);
    EXPECT_EQ(b->additions(), 1);
    EXPECT_TRUE(b->photos.isEmpty());
    const auto c = LibraryAudit::report(root, QStringLiteral("c"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->conflicts(), 0) << "equal up to case, spacing and a trailing full stop";
    EXPECT_EQ(c->additions(), 1);

    // Photographs were searched for the one entry that lacks some, and only for its empty category.
    int commonsSearches = 0;
    for (const Json& request : server.requests())
        if (request["host"] == "commons.wikimedia.org")
            ++commonsSearches;
    // Only the first entry was queued with a missing category, and it has just the one.
    EXPECT_EQ(commonsSearches, 1);
    const Json progress = LibraryAudit::status(root);
    EXPECT_EQ(progress["batchNumber"], 2);
    EXPECT_EQ(progress["completed"], 3);
    EXPECT_EQ(progress["status"], "completed");
    expectKeyNowhere();
}

// The first entry succeeds and the second meets a refused key. Since the key would fail for the
// rest as well, the run ends there, and the entry it was working on must stay at the head of the
// queue.
TEST_F(AuditServiceTest, RefusedKeyHalfwayStopsTheRunKeepingTheQueueHeadAndEarlierReports)
{
    // Swaps the answer as soon as the first plant is reported as processed, so the next research
    // call is the one that gets the 401.
    onMessage = [this](const QVariantMap& m) {
        if (m.value(QStringLiteral("stage")).toString().startsWith(QStringLiteral("Library verification: 1 / 3")))
            server.setRoute(QStringLiteral("api.openai.com"), QStringLiteral("/v1/responses"),
                            Json{{"status", 401}, {"body", "{\"error\":\"invalid key\"}"}});
    };
    runJob();
    ASSERT_EQ(messages.last().value(QStringLiteral("type")).toString(), QStringLiteral("audit_error"));
    EXPECT_EQ(messages.last().value(QStringLiteral("message")).toString(),
              QStringLiteral("Service error: The research service refused the API key (HTTP 401). Replace the key "
                             "in Settings, under AI research."));
    EXPECT_EQ(notifications.last(),
              QStringLiteral("Library verification interrupted. Resume it in Settings, under Library verification."));
    const QList<AuditTask> left = LibraryAudit::queued(root);
    // The second and third entries remain. An entry leaves the queue once its report is done, not
    // when work on it starts.
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0].plant->id, QStringLiteral("b"));
    EXPECT_TRUE(LibraryAudit::report(root, QStringLiteral("a")));
    EXPECT_FALSE(LibraryAudit::report(root, QStringLiteral("b"))) << "an outage makes no failure report";
    EXPECT_EQ(LibraryAudit::status(root)["completed"], 1);
    // The progress still says running with one completed, which lets the resumed run count on from
    // there.
    EXPECT_EQ(LibraryAudit::status(root)["status"], "running");

    // With the service back, a resumed run finishes at the same total.
    onMessage = {};
    server.setRoute(QStringLiteral("api.openai.com"), QStringLiteral("/v1/responses"), researchAnswer());
    // Cleared so that the checks below see the second run's messages only.
    messages.clear();
    runJob();
    EXPECT_EQ(messages.last().value(QStringLiteral("type")).toString(), QStringLiteral("audit_complete"));
    // The count continues to 3 of 3. Had the total been taken from the queue that was left, it
    // would end at 2 of 2.
    EXPECT_EQ(stages().last(), QStringLiteral("Library verification: 3 / 3 plants processed"));
    expectKeyNowhere();
}

// One answer of the service and the exact message a user should get for it. The name becomes part
// of the test's name, so it may hold only letters, digits and underscores.
struct ServiceWideCase {
    const char* name;
    Json route;
    const char* message;
};

// GoogleTest finds this by its name and argument type, so it has to be in the same namespace as
// the struct. Failures then show the case's name in place of raw bytes.
void PrintTo(const ServiceWideCase& row, std::ostream* out)
{
    *out << row.name;
}

class AuditServiceWideTest : public AuditServiceTest, public ::testing::WithParamInterface<ServiceWideCase> {};

// An answer every entry would get alike stops the run at its first entry instead of failing each in turn.
TEST_P(AuditServiceWideTest, StopsTheRunAtItsFirstEntryKeepingTheQueue)
{
    // Replaces the good research answer from SetUp before the job makes its first call.
    server.setRoute(QStringLiteral("api.openai.com"), QStringLiteral("/v1/responses"), GetParam().route);
    server.clearRequests();
    runJob();
    ASSERT_EQ(messages.last().value(QStringLiteral("type")).toString(), QStringLiteral("audit_error"));
    EXPECT_EQ(messages.last().value(QStringLiteral("message")).toString(), QString::fromUtf8(GetParam().message));
    EXPECT_NE(notifications.last(), QStringLiteral("Verification complete. Open each plant to review its report."));
    // One request in total also means that the call wasn't repeated, that a redirect wasn't
    // followed, and that no picture search was started.
    EXPECT_EQ(server.requests().size(), 1u) << "one call, not one per entry";
    const QList<AuditTask> left = LibraryAudit::queued(root);
    // All three entries are still queued with the first at the head, so a resumed run leaves none
    // out.
    ASSERT_EQ(left.size(), 3);
    EXPECT_EQ(left[0].plant->id, QStringLiteral("a"));
    for (const QString& id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        EXPECT_FALSE(LibraryAudit::report(root, id)) << "no failure report for a service-wide failure";
    EXPECT_EQ(LibraryAudit::status(root)["completed"], 0);
    EXPECT_EQ(LibraryAudit::status(root)["status"], "running");
}

// The unknown model is recognised from the error body, and the message repeats the model name
// given in runJob. The web page arrives with status 200, so the status alone can't show that
// something is wrong; the reply isn't the data asked for.
INSTANTIATE_TEST_SUITE_P(
    Answers, AuditServiceWideTest,
    ::testing::Values(
        ServiceWideCase{"UnknownModel",
                        Json{{"status", 400},
                             {"headers", {{"Content-Type", "application/json"}}},
                             {"body", R"({"error":{"message":"The requested model 'test-model' does not exist.",)"
                                      R"("type":"invalid_request_error","param":"model","code":"model_not_found"}})"}},
                        "Service error: The research service does not offer the model \"test-model\" (HTTP 400). "
                        "Correct the model name in Settings, under AI research."},
        ServiceWideCase{"Redirect",
                        Json{{"status", 302}, {"headers", {{"Location", "https://login.example.net/portal"}}}},
                        "Service error: The research service's address redirected elsewhere (HTTP 302). A proxy or "
                        "a network sign-in page may be in the way; check the connection and try again."},
        ServiceWideCase{"WebPage",
                        Json{{"status", 200},
                             {"headers", {{"Content-Type", "text/html"}}},
                             {"body", "<!DOCTYPE html><html><body>Welcome to the guest network</body></html>"}},
                        "Service error: The research service answered with a web page instead of data. A proxy or a "
                        "network sign-in page may be in the way; check the connection and try again."}),
    [](const ::testing::TestParamInfo<ServiceWideCase>& row) { return std::string(row.param.name); });

// Sets the cancel flag when the first plant has been reported. Its report is finished by then, so
// two entries stay queued and the second has no report.
TEST_F(AuditServiceTest, StoppingKeepsTheUnfinishedEntriesQueued)
{
    onMessage = [this](const QVariantMap& m) {
        if (m.value(QStringLiteral("stage")).toString().startsWith(QStringLiteral("Library verification: 1 / 3")))
            cancel = true;
    };
    runJob();
    // A stop by the user ends with the same message type as a failure; only the text tells them
    // apart.
    EXPECT_EQ(messages.last().value(QStringLiteral("type")).toString(), QStringLiteral("audit_error"));
    EXPECT_EQ(messages.last().value(QStringLiteral("message")).toString(),
              QStringLiteral("The verification was stopped. Resume continues with the next entry."));
    EXPECT_EQ(LibraryAudit::queued(root).size(), 2);
    EXPECT_FALSE(LibraryAudit::report(root, QStringLiteral("b")));
}

// The opposite of the service-wide cases: the service answered properly, but the text inside isn't
// JSON. That is held against the single entry, so the run goes on and each entry gets a failed
// report of its own.
TEST_F(AuditServiceTest, AnAnswerThatCannotBeReadBelongsToTheEntry)
{
    server.setRoute(QStringLiteral("api.openai.com"), QStringLiteral("/v1/responses"),
                    Json{{"status", 200},
                         {"headers", {{"Content-Type", "application/json"}}},
                         {"body", responsesAnswer(QStringLiteral("not json at all")).dump()}});
    runJob();
    EXPECT_EQ(messages.last().value(QStringLiteral("type")).toString(), QStringLiteral("audit_complete"));
    for (const QString& id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        const auto r = LibraryAudit::report(root, id);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->failed());
    }
    // The progress file keeps only the latest failure, so it names the plant that was audited
    // last.
    EXPECT_TRUE(LibraryAudit::status(root)["latestFailure"].get<std::string>().starts_with("Acer palmatum: "));
}

} // namespace
