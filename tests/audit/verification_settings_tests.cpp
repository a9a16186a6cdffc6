// The settings tab's "Library verification" entry on the real home screen, with the research runner talking
// to a local HTTPS server.
#include "audit/audit_session.h"
#include "audit/library_audit.h"
#include "core/http_client.h"
#include "entry/editor_ui_support.h"
#include "research/research_background.h"
#include "research/research_test_server.h"
#include "shell/home.h"
#include "storage/nc_cpp_batches.h"
#include "ui/dialogs.h"

#include <QComboBox>
#include <QPushButton>

namespace {

// Every request gets this same reply. The verdict is serialized to text first and then wrapped by
// responsesAnswer, so the audit has to parse JSON out of a string inside the response body. The
// single value under "fields" is what the batch test later counts as one addition per entry.
Json answer()
{
    const Json output = {{"verified", true},
                         {"accepted_name", ""},
                         {"name_status", ""},
                         {"fields", {{"6", "Full sun"}}},
                         {"traits", Json::object()}};
    return Json{{"status", 200},
                {"headers", {{"Content-Type", "application/json"}}},
                {"body", responsesAnswer(json::compactText(output)).dump()}};
}

// Member order matters: home works on lib's storage and holds a pointer to runner, so both are
// declared before it. The widget tree is real and only the service's answers are canned.
struct VerificationHarness {
    TempLibrary lib;
    ResearchTestServer server;
    ResearchBackground runner{makeCurlHttpClient()};
    std::unique_ptr<Home> home;
    QList<Plant> entries;

    VerificationHarness()
    {
        loadReferenceAssets();
        server.setRoute(QStringLiteral("api.openai.com"), QStringLiteral("/v1/responses"), answer());
        // entries[0] is number 1 and entries[1] is number 3, which is why the tests that build a
        // task by hand pair slotNumber 3 with entries[1]. Both belong to batch 1, so running that
        // batch must report on both.
        for (int number : {1, 3}) {
            Plant p = makePlant(lib.storage(), NcCppBatches::entry(number)->scientificName);
            lib.storage().save(p, QStringLiteral("create"));
            entries.append(p);
        }
        runner.start();
        home = std::make_unique<Home>(lib.storage(), Home::Appearance{});
        home->setResearchRunner(&runner);
        // Credentials come through a callback on the session. Tests swap in one that returns empty
        // strings to provoke the missing-key message.
        home->auditSession().setCredentials([] { return AuditSession::Credentials{"sk-test", "test-model"}; });
        home->resize(900, 800);
        home->show();
        home->selectTab(Home::SettingsTabIndex);
    }
    // The home screen goes first because it still points at the runner; only then is the runner
    // stopped. Clearing the dialog hooks keeps a queued answer or a recorded notice from reaching
    // the next test.
    ~VerificationHarness()
    {
        DialogHooks::clear();
        home.reset();
        runner.stop();
    }
    QPushButton* button(const char* name) { return child<QPushButton>(home.get(), QString::fromLatin1(name)); }
    // value(0) yields an empty string when no such label is found, so a waitFor on this keeps
    // polling instead of reading out of range.
    QString status() { return texts(home.get(), QStringLiteral("verificationStatusLabel")).value(0); }
};

TEST(LibraryVerification, StartingABatchRunsTheAuditWithItsChipAndReportsEachEntry)
{
    VerificationHarness h;
    auto* combo = child<QComboBox>(h.home.get(), QStringLiteral("verificationBatchCombo"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("All library entries"));
    // Index 0 is the whole library, so batch 1 sits at index 1.
    combo->setCurrentIndex(1);
    EXPECT_TRUE(combo->currentText().startsWith(QStringLiteral("Batch 1 · ")));
    EXPECT_FALSE(h.button("resumeVerificationButton")->isVisible()) << "nothing unfinished";

    click(h.button("startVerificationButton"));
    auto* chip = child<QPushButton>(h.home.get(), QStringLiteral("auditPercentChip"));
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(waitFor([&] { return chip->isVisible(); }, 10000));
    EXPECT_TRUE(chip->text().startsWith(QStringLiteral("Audit ")));
    // The closing notice marks the end of the run. This is an ASSERT because the reports and
    // progress read below only make sense once it has appeared.
    ASSERT_TRUE(
        waitFor([&] { return DialogHooks::lastNotice().startsWith(QStringLiteral("Verification complete")); }, 30000))
        << DialogHooks::lastNotice().toStdString();
    // The chip and the status label are polled, since they need not have changed by the time the
    // notice is recorded.
    EXPECT_TRUE(waitFor([&] { return !chip->isVisible(); }));
    for (const Plant& p : h.entries) {
        const auto report = LibraryAudit::report(h.lib.storage().root(), p.id);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->additions(), 1);
    }
    // Read from the library's folder, not from the widget, so this checks what a later start would
    // find.
    const Json progress = LibraryAudit::status(h.lib.storage().root());
    EXPECT_EQ(progress["batchNumber"], 1);
    EXPECT_EQ(progress["status"], "completed");
    EXPECT_TRUE(waitFor([&] { return h.status().startsWith(QStringLiteral("Batch 1 verification completed: ")); }))
        << h.status().toStdString();
}

TEST(LibraryVerification, AnUnfinishedQueueIsResumedAndAMissingKeyIsExplained)
{
    VerificationHarness h;
    AuditTask task;
    task.slotNumber = 3;
    task.plant = h.entries[1];
    // Writing the queue without running it leaves the state of an interrupted run: one task in
    // batch 1 and none processed, hence "0 of 1" below.
    LibraryAudit::startQueue(h.lib.storage().root(), {task}, 1);
    // The widget reads the files again when the user comes back to the tab after a restart.
    h.home.reset();
    h.home = std::make_unique<Home>(h.lib.storage(), Home::Appearance{});
    // The new screen has its own session, so the runner and the credentials must be given again
    // before the tab is opened.
    h.home->setResearchRunner(&h.runner);
    h.home->auditSession().setCredentials([] { return AuditSession::Credentials{QString(), QString()}; });
    h.home->show();
    h.home->selectTab(Home::SettingsTabIndex);
    ASSERT_TRUE(waitFor([&] { return h.button("resumeVerificationButton")->isVisible(); }));
    EXPECT_EQ(h.status(), QStringLiteral("Batch 1 verification unfinished: 0 of 1 processed. Resume continues with "
                                         "the next entry."));

    click(h.button("resumeVerificationButton"));
    EXPECT_EQ(texts(h.home.get(), QStringLiteral("verificationErrorLabel")).value(0),
              QStringLiteral("Unable to start verification: An OpenAI API key is required. Add it in Settings first."));
    EXPECT_EQ(LibraryAudit::queued(h.lib.storage().root()).size(), 1) << "nothing was consumed";

    // Same screen, same session: the next click must pick up the new key without the tab being
    // rebuilt.
    h.home->auditSession().setCredentials([] { return AuditSession::Credentials{"sk-test", "test-model"}; });
    click(h.button("resumeVerificationButton"));
    ASSERT_TRUE(waitFor([&] { return LibraryAudit::status(h.lib.storage().root())["status"] == "completed"; }, 30000));
    EXPECT_TRUE(LibraryAudit::report(h.lib.storage().root(), h.entries[1].id));
    // entries[0] was never queued. Resume must work through the stored queue only and not widen to
    // the rest of the batch.
    EXPECT_FALSE(LibraryAudit::report(h.lib.storage().root(), h.entries[0].id));
    EXPECT_TRUE(waitFor([&] { return !h.button("resumeVerificationButton")->isVisible(); }));
}

// Starting afresh would replace an unfinished queue, so the key has to be checked before that. The
// test leaves a queue on disk, clicks start without a key and compares the files byte for byte.
TEST(LibraryVerification, StartWithoutAKeyRefusesBeforeWritingAnything)
{
    VerificationHarness h;
    AuditTask task;
    task.slotNumber = 3;
    task.plant = h.entries[1];
    const QString root = h.lib.storage().root();
    LibraryAudit::startQueue(root, {task}, 1);
    const QByteArray queue = readAll(LibraryAudit::queueFile(root));
    const QByteArray progress = readAll(LibraryAudit::progressFile(root));
    h.home.reset();
    h.home = std::make_unique<Home>(h.lib.storage(), Home::Appearance{});
    h.home->setResearchRunner(&h.runner);
    h.home->auditSession().setCredentials([] { return AuditSession::Credentials{QString(), QString()}; });
    h.home->show();
    h.home->selectTab(Home::SettingsTabIndex);
    ASSERT_TRUE(waitFor([&] { return h.button("resumeVerificationButton")->isVisible(); }));

    // With "yes" waiting, a question asked too early would be accepted and the old queue replaced,
    // which the byte comparison below would catch.
    DialogHooks::queueConfirmAnswer(true); // "Start new verification", were it asked
    click(h.button("startVerificationButton"));
    // A refused start is reported as a notice, whereas a refused resume in the test above shows
    // the same text in the error label.
    ASSERT_TRUE(waitFor([&] {
        return DialogHooks::lastNotice() ==
               QStringLiteral("Unable to start verification: An OpenAI API key is required. Add it in Settings first.");
    })) << DialogHooks::lastNotice().toStdString();
    EXPECT_EQ(readAll(LibraryAudit::queueFile(root)), queue);
    EXPECT_EQ(readAll(LibraryAudit::progressFile(root)), progress);
    EXPECT_TRUE(h.button("resumeVerificationButton")->isVisible());
}

} // namespace

namespace {

TEST(LibraryVerification, StoppingARunKeepsItsQueueForResume)
{
    VerificationHarness h;
    // A slow service keeps the first entry in flight while the user stops.
    Json slow = answer();
    slow["delay_headers"] = 3;
    // Replaces the quick route set by the harness. It has to happen before the click, or the first
    // entry could finish before it is stopped.
    h.server.setRoute(QStringLiteral("api.openai.com"), QStringLiteral("/v1/responses"), slow);
    child<QComboBox>(h.home.get(), QStringLiteral("verificationBatchCombo"))->setCurrentIndex(1);
    click(h.button("startVerificationButton"));
    ASSERT_TRUE(waitFor([&] { return h.button("stopVerificationButton")->isVisible(); }));
    // Confirms that a run is really under way; otherwise the wait for auditing() to end would pass
    // at once and prove nothing.
    ASSERT_TRUE(h.home->auditSession().auditing());
    click(h.button("stopVerificationButton"));
    ASSERT_TRUE(waitFor([&] { return !h.home->auditSession().auditing(); }, 15000));
    EXPECT_TRUE(waitFor([&] {
        return texts(h.home.get(), QStringLiteral("verificationErrorLabel"))
            .value(0)
            .startsWith(QStringLiteral("Verification stopped: "));
    }));
    // The stopped entry and those after it must still be queued, since the resume button depends
    // on unfinished work.
    EXPECT_FALSE(LibraryAudit::queued(h.lib.storage().root()).isEmpty());
    EXPECT_FALSE(LibraryAudit::report(h.lib.storage().root(), h.entries[0].id)) << "the stopped entry made no report";
    EXPECT_TRUE(waitFor([&] { return h.button("resumeVerificationButton")->isVisible(); }));
}

} // namespace
