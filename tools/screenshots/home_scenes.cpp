/*
 * Captures the home screen of the running app: the settings tab and its last card, the library and
 * identify tabs, and the list after a failed read. A scene prepares its storage first and then
 * moves it into a new TarnwickApp, which owns it from there on. It next lets the app settle,
 * selects a tab where needed and captures one or more window sizes.
 */
#include "screenshot_registry.h"

#include "shell/home.h"
#include "shell/tarnwick_app.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"
#include "storage/storage.h"

#include <QAbstractButton>
#include <QScrollArea>
#include <memory>

#include "sample_library.h"

SORRELANE_SCREENSHOT("settings-tab")
{
    auto* app = new TarnwickApp(openSceneLibrary(ctx));
    app->resize(1280, 720);
    app->show();
    ScreenshotContext::settle(200);
    app->home()->selectTab(Home::SettingsTabIndex);
    ctx.capture(app, QSize(1280, 720));
    ctx.capture(app, QSize(480, 800), QStringLiteral("narrow"));
}

// The end of the settings tab: the About card with "Open log folder".
SORRELANE_SCREENSHOT("settings-about")
{
    auto* app = new TarnwickApp(openSceneLibrary(ctx));
    app->show();
    ScreenshotContext::settle(200);
    app->home()->selectTab(Home::SettingsTabIndex);
    for (const QSize size : {QSize(1280, 720), QSize(480, 800)}) {
        app->resize(size);
        // The layout must have caught up with the new size before the scroll position is worked
        // out from it.
        ScreenshotContext::settle(100);
        auto* button = app->findChild<QWidget*>(QStringLiteral("openLogFolderButton"));
        // Climbs from the button through its parents and stops at the nearest enclosing scroll
        // area. With no button or no scroll area the loop simply ends.
        for (QWidget* w = button; w; w = w->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                // The vertical margin of 200 pixels keeps space around the button in view instead
                // of leaving it at the very edge.
                scroll->ensureWidgetVisible(button, 0, 200);
                break;
            }
        ctx.capture(app, size, size.width() < 600 ? QStringLiteral("narrow") : QString());
    }
}

SORRELANE_SCREENSHOT("home-library")
{
    auto storage = openSceneLibrary(ctx);
    generateSampleLibrary(*storage, 120, 1, 11);
    auto* app = new TarnwickApp(std::move(storage));
    app->resize(1280, 720);
    app->show();
    // Waiting for the load keeps the picture from being taken before the 120 entries are listed.
    ScreenshotContext::settle(3000, [&] { return app->home()->hasLoaded(); });
    ctx.capture(app, QSize(1280, 720));
    ctx.capture(app, QSize(600, 800), QStringLiteral("narrow"));
    app->home()->selectTab(Home::IdentifyTabIndex);
    ctx.capture(app, QSize(1280, 720), QStringLiteral("identify"));
}

SORRELANE_SCREENSHOT("home-read-failure")
{
    auto storage = openSceneLibrary(ctx);
    generateSampleLibrary(*storage, 12, 1, 11);
    // One entry whose stored fields are not JSON: the list read fails as a damaged library would.
    storage->withDatabase([](SqliteDb& db) {
        // Cuts the JSON off after its first key in the row with the smallest rowid and leaves the
        // other rows readable. This must happen before the storage is moved into the app.
        db.exec("UPDATE plants SET fields_json = '{\"5\":' WHERE rowid = (SELECT min(rowid) FROM plants)");
        return 0;
    });
    auto* app = new TarnwickApp(std::move(storage));
    app->resize(1280, 720);
    app->show();
    ScreenshotContext::settle(3000, [&] { return app->home()->hasLoaded(); });
    ctx.capture(app, QSize(1280, 720));
    ctx.capture(app, QSize(480, 800), QStringLiteral("narrow"));
}
