/*
 * Checks the startup update session from the stored preference to the reported outcome, without a
 * real update source. The fixture hands the session three kinds of scripted parts: in-memory
 * settings, a queue of answers to whether it may check, and a replaceable coordinator factory.
 * Hooks inside the read, the check and the factory dispose or re-enter the session at the moment
 * under test, and counters show how far it got. Two tests look at the preference alone, one of
 * them on a real library, and the last one covers the edition's refusal of a development runtime.
 */
#include "core/errors.h"
#include "support/test_support.h"
#include "update/application_update_session.h"
#include "update/qel_edition_configuration.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace {

using Outcome = StartupUpdateOutcome;

// Settings held in memory, counting every read.
struct FakeSettings {
    // Empty means the setting was never written, which differs from a stored empty string.
    std::optional<QString> stored;
    int reads = 0;
    // Runs after the read is counted and before throwOnRead is looked at, so a test can dispose
    // the session inside a read that then fails.
    std::function<void()> duringRead;
    bool throwOnRead = false;

    ApplicationUpdatePreference::SettingReader reader()
    {
        // Captures the object's address, so this object must outlive the session, and a field
        // changed later affects the next read.
        return [this](const QString& key) -> std::optional<QString> {
            EXPECT_EQ(key, QStringLiteral("application_update_check_at_startup"));
            ++reads;
            if (duringRead)
                duringRead();
            if (throwOnRead)
                throw StateError(QStringLiteral("The library is closed."));
            return stored;
        };
    }
    ApplicationUpdatePreference::SettingWriter writer()
    {
        return [this](const QString&, const QString& value) { stored = value; };
    }
};

// A coordinator whose check result and side effects the test sets. It can also report, while being
// destroyed, whether it had been closed first.
class ScriptedCoordinator : public ApplicationUpdateCoordinator {
public:
    int checks = 0;
    bool findsUpdate = false;
    std::function<void()> duringCheck;
    bool* closedWhenFreed = nullptr;

    ~ScriptedCoordinator() override
    {
        // The base part is still alive in this destructor body, so isClosed() gives the state at
        // the moment of release.
        if (closedWhenFreed)
            *closedWhenFreed = isClosed();
    }

protected:
    ApplicationUpdateState runCheck() override
    {
        // Counted before the hook, so a check that throws still counts.
        ++checks;
        if (duringCheck)
            duringCheck();
        return ApplicationUpdateState{findsUpdate};
    }
};

class UpdateSession : public ::testing::Test {
public:
    FakeSettings settings;
    std::deque<bool> predicateAnswers; // consumed per call; the last answer repeats
    int factoryCalls = 0;
    // Looked up at each factory call, so a test may replace it after the session has been built.
    std::function<std::unique_ptr<ApplicationUpdateCoordinator>()> make = [] {
        return std::make_unique<ScriptedCoordinator>();
    };
    // Declared last and so destroyed first, while the settings, answers and factory its callbacks
    // use still exist.
    std::unique_ptr<ApplicationUpdateSession> session;

    // GoogleTest calls this before each test, and the table test calls it again for each row. It
    // renews the answers and the session but leaves settings, factoryCalls and make as they are.
    void SetUp() override
    {
        predicateAnswers = {true};
        session = std::make_unique<ApplicationUpdateSession>(
            settings.reader(), settings.writer(),
            [this] {
                // The queue must never be empty. With {true, false} the first call answers true
                // and every later one false, as the last answer is not removed.
                const bool answer = predicateAnswers.front();
                if (predicateAnswers.size() > 1)
                    predicateAnswers.pop_front();
                return answer;
            },
            [this] {
                ++factoryCalls;
                return make();
            });
    }

    // The cast holds only while the factory makes ScriptedCoordinator objects; a null coordinator
    // stays null.
    ScriptedCoordinator* coordinator() { return static_cast<ScriptedCoordinator*>(session->coordinator()); }
};

// An absent value loads as true, and only the exact texts "true" and "false" are accepted.
// Different case, a leading space or an empty string raises StateError.
TEST(ApplicationUpdatePreferenceTest, StoredValuesAndTheirAbsence)
{
    const struct {
        std::optional<QString> stored;
        std::optional<bool> loaded; // none: the load fails
    } cases[] = {
        {std::nullopt, true},
        {QStringLiteral("true"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("yes"), std::nullopt},
        {QStringLiteral("TRUE"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral(" false"), std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.stored.value_or(QStringLiteral("<absent>")).toStdString());
        FakeSettings settings;
        settings.stored = row.stored;
        const ApplicationUpdatePreference preference(settings.reader(), settings.writer());
        if (row.loaded) {
            EXPECT_EQ(preference.load(), *row.loaded);
            continue;
        }
        try {
            preference.load();
            // Without this line a load that wrongly returned a value would pass unnoticed.
            ADD_FAILURE() << "loaded an invalid value";
        } catch (const StateError& error) {
            EXPECT_EQ(error.displayText(), QStringLiteral("Bad state: Invalid automatic update preference."));
        }
        // Reached only by the refused values: a failed load must leave the stored text as it was,
        // not replace it with a default.
        EXPECT_EQ(settings.stored, row.stored);
    }
}

TEST(ApplicationUpdatePreferenceTest, SavesThroughTheLibrarySettings)
{
    TempLibrary library;
    PlantStorage& storage = library.storage();
    const ApplicationUpdatePreference preference(
        [&storage](const QString& key) { return storage.setting(key); },
        [&storage](const QString& key, const QString& value) { storage.putSetting(key, value); });
    // The new library holds no such setting yet, so this is the default.
    EXPECT_TRUE(preference.load());
    preference.save(false);
    EXPECT_EQ(storage.setting(QStringLiteral("application_update_check_at_startup")), QStringLiteral("false"));
    library.reopen();
    PlantStorage& reopened = library.storage();
    // A second preference is needed because the first one's callbacks refer to the storage that
    // reopen() destroyed.
    const ApplicationUpdatePreference again(
        [&reopened](const QString& key) { return reopened.setting(key); },
        [&reopened](const QString& k, const QString& v) { reopened.putSetting(k, v); });
    EXPECT_FALSE(again.load());
}

// Each row stops the startup check at a different point. The read count helps to place the stop: 0
// means it ended before the preference was read, 1 that it got at least that far.
TEST_F(UpdateSession, StartupCheckStopsAtTheFirstReason)
{
    struct Row {
        const char* name;
        std::function<void(UpdateSession&)> arrange;
        Outcome outcome;
        int reads;
    };
    const Row rows[] = {
        {"disposed before", [](UpdateSession& t) { t.session->dispose(); }, Outcome::disposed, 0},
        {"cannot check", [](UpdateSession& t) { t.predicateAnswers = {false}; }, Outcome::offline, 0},
        {"read fails", [](UpdateSession& t) { t.settings.throwOnRead = true; }, Outcome::failed, 1},
        {"invalid value", [](UpdateSession& t) { t.settings.stored = QStringLiteral("yes"); }, Outcome::failed, 1},
        {"disposed while a read fails",
         [](UpdateSession& t) {
             // Two reasons apply at once here, a failed read and a disposed session; disposal must
             // win over failure.
             t.settings.throwOnRead = true;
             t.settings.duringRead = [&t] { t.session->dispose(); };
         },
         Outcome::disposed, 1},
        {"disposed while reading", [](UpdateSession& t) { t.settings.duringRead = [&t] { t.session->dispose(); }; },
         Outcome::disposed, 1},
        {"cannot check after reading",
         [](UpdateSession& t) {
             // The first answer lets the check reach the preference; the second, asked for after
             // the read, turns it away.
             t.predicateAnswers = {true, false};
         },
         Outcome::offline, 1},
        {"turned off", [](UpdateSession& t) { t.settings.stored = QStringLiteral("false"); }, Outcome::disabled, 1},
        {"no coordinator", [](UpdateSession&) {}, Outcome::unconfigured, 1},
        {"checked", [](UpdateSession& t) { ASSERT_NE(t.session->initialize(), nullptr); }, Outcome::checked, 1},
        {"check fails",
         [](UpdateSession& t) {
             // The coordinator must exist before its hook can be set. The single true answer
             // repeats, so this call does not use up the one the check needs.
             t.session->initialize();
             t.coordinator()->duringCheck = [] { throw std::runtime_error("source unreachable"); };
         },
         Outcome::failed, 1},
        {"disposed while checking",
         [](UpdateSession& t) {
             t.session->initialize();
             // The check itself returns normally, yet its result must give way to the disposal
             // that happened meanwhile.
             t.coordinator()->duringCheck = [&t] { t.session->dispose(); };
         },
         Outcome::disposed, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Assigned in place, so reads restarts at 0 for the row; SetUp() then builds a session on
        // the same object.
        settings = FakeSettings();
        SetUp();
        row.arrange(*this);
        EXPECT_EQ(session->checkAtStartup(), row.outcome);
        EXPECT_EQ(settings.reads, row.reads);
    }
}

TEST_F(UpdateSession, StartupCheckRunsOnceAndReportsAnUpdate)
{
    ASSERT_NE(session->initialize(), nullptr);
    coordinator()->findsUpdate = true;
    EXPECT_EQ(session->checkAtStartup(), Outcome::checked);
    EXPECT_TRUE(session->shouldAnnounceUpdate(Outcome::checked));
    EXPECT_FALSE(session->shouldAnnounceUpdate(Outcome::disabled));
    // The second call repeats the first outcome without another check, which is why the count
    // below stays at 1.
    EXPECT_EQ(session->checkAtStartup(), Outcome::checked);
    EXPECT_EQ(coordinator()->checks, 1);
}

// A refusal must not reach the factory, and a factory that returns null or throws must not stop a
// later attempt from succeeding.
TEST_F(UpdateSession, InitializeMakesOneCoordinatorAndOnlyWhenItMay)
{
    predicateAnswers = {false};
    EXPECT_EQ(session->initialize(), nullptr);
    EXPECT_EQ(factoryCalls, 0);

    predicateAnswers = {true};
    make = [] { return std::unique_ptr<ApplicationUpdateCoordinator>(); };
    EXPECT_EQ(session->initialize(), nullptr);
    make = []() -> std::unique_ptr<ApplicationUpdateCoordinator> { throw std::runtime_error("no source"); };
    EXPECT_EQ(session->initialize(), nullptr);

    // A factory that asks again while it runs gets nothing, and still delivers its own coordinator.
    std::optional<ApplicationUpdateCoordinator*> inner;
    make = [this, &inner] {
        // The optional starts empty, so a null result recorded here can be told from a nested call
        // that never ran.
        inner = session->initialize();
        return std::make_unique<ScriptedCoordinator>();
    };
    ApplicationUpdateCoordinator* made = session->initialize();
    EXPECT_EQ(inner, std::optional<ApplicationUpdateCoordinator*>(nullptr));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(session->initialize(), made);
    // One call returned null, one threw and one succeeded. Neither the nested request nor the
    // repeated initialize() reached the factory.
    EXPECT_EQ(factoryCalls, 3);
}

TEST_F(UpdateSession, DisposeDuringTheFactoryLeavesNoCoordinator)
{
    // Starts false, so true at the end proves both that the coordinator was destroyed and that it
    // had been closed before that.
    bool closedWhenFreed = false;
    make = [this, &closedWhenFreed] {
        auto coordinator = std::make_unique<ScriptedCoordinator>();
        coordinator->closedWhenFreed = &closedWhenFreed;
        session->dispose();
        return coordinator;
    };
    EXPECT_EQ(session->initialize(), nullptr);
    EXPECT_EQ(session->coordinator(), nullptr);
    EXPECT_TRUE(closedWhenFreed);
}

TEST_F(UpdateSession, DisposingTwiceHasNoFurtherEffect)
{
    ASSERT_NE(session->initialize(), nullptr);
    session->dispose();
    EXPECT_TRUE(session->isDisposed());
    // Disposal closes the coordinator but keeps it reachable, so its generation can be compared: 1
    // after the first dispose() and still 1 after the second.
    EXPECT_TRUE(coordinator()->isClosed());
    EXPECT_EQ(coordinator()->generation(), 1u);
    session->dispose();
    EXPECT_EQ(coordinator()->generation(), 1u);
    EXPECT_EQ(session->checkAtStartup(), Outcome::disposed);
    EXPECT_EQ(session->initialize(), nullptr);
    EXPECT_EQ(settings.reads, 0);
    EXPECT_EQ(coordinator()->checks, 0);
}

TEST_F(UpdateSession, HomeScreenStartFollowsTheBuildSwitch)
{
    int redraws = 0;
    // No initialize() call comes first, so in a build with the switch on, the start has to obtain
    // the coordinator itself to report a finished check.
    const std::optional<Outcome> outcome = session->startAfterFirstFrame([&redraws] { ++redraws; });
    if (!ApplicationUpdateSession::enabledInThisBuild()) {
        // This edition: the preference is never read and no coordinator is made.
        EXPECT_EQ(outcome, std::nullopt);
        EXPECT_EQ(settings.reads, 0);
        EXPECT_EQ(factoryCalls, 0);
        EXPECT_EQ(redraws, 0);
    } else {
        EXPECT_EQ(outcome, Outcome::checked);
        EXPECT_EQ(settings.reads, 1);
        EXPECT_EQ(redraws, 1);
    }
    session->dispose();
    // Holds for both builds: after disposal the start reports no outcome at all.
    EXPECT_EQ(session->startAfterFirstFrame(), std::nullopt);
}

TEST(QelEditionConfigurationTest, RefusesTheDevelopmentRuntime)
{
    try {
        QelEditionConfiguration::requireDevelopmentRuntime();
        ADD_FAILURE() << "the development runtime was authorised";
    } catch (const StateError& error) {
        EXPECT_EQ(error.sentence(), QStringLiteral("This synchronization runtime has not been authorized for the "
                                                   "selected application edition."));
    }
}

} // namespace
