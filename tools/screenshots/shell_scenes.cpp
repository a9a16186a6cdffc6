/*
 * Renders whole application windows: the page shown when startup is blocked, in two variants, and
 * the main application over a newly created library. The blocked pages are built directly from a
 * hand-made decision, so no library is opened for them. The widgets are created without a parent
 * and not deleted here; the main loop collects leftover top-level widgets after each render.
 */
#include "screenshot_registry.h"

#include "shell/startup_recovery_blocked_app.h"
#include "shell/startup_sequence.h"
#include "shell/tarnwick_app.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"
#include "storage/storage.h"

SORRELANE_SCREENSHOT("blocked-startup")
{
    auto* page = new StartupRecoveryBlockedApp(StartupRecoveryDecision::blocked(
        QString(), OpenFailurePrefix + QStringLiteral("Bad state: The library database is read-only.")));
    page->setWindowTitle(StartupRecoveryBlockedApp::windowTitleText());
    ctx.capture(page, QSize(1280, 720));
}

SORRELANE_SCREENSHOT("blocked-startup-folder")
{
    // This variant passes a folder path and a longer message, hence the additional narrow capture.
    // The path is only handed over; the scene does not create the folder.
    auto* page = new StartupRecoveryBlockedApp(StartupRecoveryDecision::blocked(
        ctx.appDir + QStringLiteral("/Library/NAS_Phase4E2_Transactions"),
        QStringLiteral("Library recovery evidence was found. The library stays closed until an administrator has "
                       "reviewed the recovery journal.")));
    ctx.capture(page, QSize(1280, 720));
    ctx.capture(page, QSize(420, 720), QStringLiteral("narrow"));
}

SORRELANE_SCREENSHOT("root-application")
{
    auto storage = openSceneLibrary(ctx);
    // Ownership of the open storage moves into the app, so the local pointer is null from here on.
    auto* app = new TarnwickApp(std::move(storage));
    ctx.capture(app, QSize(1280, 720));
}
