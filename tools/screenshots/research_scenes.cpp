/*
 * Pictures the research screens by feeding hand-made events to the live research state instead of
 * contacting a service. A shared opener builds the application over a generated library, waits for
 * the home page to load and shows the add page. The scenes then push progress, completion or error
 * events into the state that the page displays, and capture the window after them. The report
 * scene opens its dialog directly with fixed text.
 */
#include "screenshot_registry.h"

#include "research/api_key_store.h"
#include "research/research_flow_view.h"
#include "research/research_home_state.h"
#include "research/research_report_dialog.h"
#include "shell/home.h"
#include "shell/tarnwick_app.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"
#include "storage/storage.h"

#include <QApplication>
#include <QDialog>
#include <memory>

#include "sample_library.h"

namespace {
// The tool shows the screens without a credential store.
class NoSecrets : public SecretBackend {
public:
    // Calls back before returning, with an empty value, so a caller sees a missing key at once and
    // has nothing to wait for.
    void read(const QString&, Done done) override { done(Outcome::NotFound, {}); }
    void write(const QString&, const QString&, Done done) override { done(Outcome::Unavailable, {}); }
    void remove(const QString&, Done done) override { done(Outcome::Ok, {}); }
};

TarnwickApp* openApp(ScreenshotContext& ctx)
{
    // The static local runs its initialiser on the first call alone, so the backend is installed
    // once per process and shared by later scenes and themes. It comes before the application is
    // built, so that no real credential store is consulted.
    static const bool secrets = [] {
        ApiKeyStore::setBackendForTesting(std::make_unique<NoSecrets>());
        return true;
    }();
    Q_UNUSED(secrets);
    auto storage = openSceneLibrary(ctx);
    // The library is filled while this function still owns it; after the move below, `storage` is
    // null.
    generateSampleLibrary(*storage, 24, 1, 5);
    auto* app = new TarnwickApp(std::move(storage));
    app->resize(1280, 800);
    app->show();
    // Gives the home page up to three seconds to load, ending early once it has, and switches to
    // the add page after that.
    ScreenshotContext::settle(3000, [&] { return app->home()->hasLoaded(); });
    app->home()->showAddPage();
    return app;
}

// Builds the same keyed event that the other scenes write out by hand, with the type fixed to
// "progress".
void progress(ResearchHomeState& state, int percent, const QString& stage)
{
    state.handle({{QStringLiteral("type"), QStringLiteral("progress")},
                  {QStringLiteral("percent"), percent},
                  {QStringLiteral("stage"), stage}});
}
} // namespace

SORRELANE_SCREENSHOT("research-add")
{
    TarnwickApp* app = openApp(ctx);
    ctx.capture(app, QSize(1280, 800));
    ctx.capture(app, QSize(480, 900), QStringLiteral("narrow"));
}

SORRELANE_SCREENSHOT("research-progress")
{
    TarnwickApp* app = openApp(ctx);
    // A reference to the page's own state: a copy would take the events without changing what is
    // on screen.
    ResearchHomeState& state = app->home()->research()->state();
    progress(state, 58, QStringLiteral("Checking supplemental botanical authorities"));
    ctx.capture(app, QSize(1280, 800));
    progress(state, 89, QStringLiteral("Photographs: 3 of 6 checked"));
    ctx.capture(app, QSize(480, 900), QStringLiteral("narrow"));
    app->home()->selectTab(Home::LibraryTabIndex);
    // The audit event carries a percentage but no stage, and arrives while the library tab is in
    // front, so this picture shows progress away from the add page.
    state.handle({{QStringLiteral("type"), QStringLiteral("audit_progress")}, {QStringLiteral("percent"), 40}});
    ctx.capture(app, QSize(1280, 800), QStringLiteral("library"));
}

SORRELANE_SCREENSHOT("research-draft")
{
    TarnwickApp* app = openApp(ctx);
    ResearchHomeState& state = app->home()->research()->state();
    // Completion is sent with no progress before it and no other data.
    state.handle({{QStringLiteral("type"), QStringLiteral("complete")}});
    ctx.capture(app, QSize(1280, 800));
    app->home()->selectTab(Home::IdentifyTabIndex);
    ctx.capture(app, QSize(480, 900), QStringLiteral("narrow-identify"));
}

SORRELANE_SCREENSHOT("research-failure")
{
    TarnwickApp* app = openApp(ctx);
    app->home()->research()->state().handle(
        {{QStringLiteral("type"), QStringLiteral("error")},
         {QStringLiteral("message"), QStringLiteral("Service error: The research service refused the API key (HTTP "
                                                    "401). Replace the key in Settings, under AI research.")}});
    ctx.capture(app, QSize(1280, 800));
    ctx.capture(app, QSize(480, 900), QStringLiteral("narrow"));
}

SORRELANE_SCREENSHOT("research-report")
{
    TarnwickApp* app = openApp(ctx);
    showResearchReport(
        app, QStringLiteral("The whole candidate from NC State has no part-specific description; verify its "
                            "identity visually before saving.\nWikimedia Commons bark_stem search unavailable: "
                            "HTTP 503.\nNo suitable bark_stem photograph found. Add one manually if available.\n"
                            "No suitable propagation photograph found. Add one manually if available."));
    ScreenshotContext::settle(300);
    // The dialog is picked out of the top-level windows by its object name, after a short settle
    // that lets it appear. If none has that name, the scene saves no picture.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("researchReportDialog"))
            ctx.capture(w, QSize(560, 420));
}
