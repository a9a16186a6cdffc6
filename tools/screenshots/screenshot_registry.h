#pragma once
// Scenes for the screenshot tool. Each area registers its scenes in a file of its own here:
//
//   SORRELANE_SCREENSHOT("library-wide") { auto* page = ...; ctx.capture(page, QSize(1280, 720)); }
//
// Every scene runs once per theme; ctx.capture saves <out>/<scene>[-<suffix>]-<theme>.png.
#include "ui/theme.h"

#include <QSize>
#include <QString>
#include <functional>
#include <memory>

class PageStack;
class PlantStorage;
class QWidget;

struct ScreenshotContext {
    QString outDir;
    QString scene;
    ThemeMode theme = ThemeMode::Light;
    // A fresh empty folder standing for the executable's folder; Library/ inside it is free to use.
    QString appDir;

    // Shows the widget at `size`, lets pending work and image loads settle, grabs and saves it.
    void capture(QWidget* widget, QSize size, const QString& suffix = QString());
    // Processes events until `done` is true or the time runs out.
    static void settle(int milliseconds = 400, const std::function<bool()>& done = {});
    QString themeName() const { return theme == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light"); }
};

// Loads the catalogues and opens (creating it) the library in `folder` of ctx.appDir, in ctx's theme.
std::unique_ptr<PlantStorage> openSceneLibrary(ScreenshotContext& ctx,
                                               const QString& folder = QStringLiteral("Library"));

// A window holding a page stack with an empty home page, over the library in ctx.appDir/Library, for
// scenes that push one page.
struct PageStackScene {
    std::unique_ptr<PlantStorage> storage;
    QWidget* window = nullptr;
    PageStack* stack = nullptr;
};
PageStackScene openPageStackScene(ScreenshotContext& ctx);

using ScreenshotScene = std::function<void(ScreenshotContext&)>;

struct ScreenshotRegistrar {
    ScreenshotRegistrar(const char* name, ScreenshotScene scene);
};

#define SORRELANE_SCREENSHOT_CONCAT2(a, b) a##b
#define SORRELANE_SCREENSHOT_CONCAT(a, b) SORRELANE_SCREENSHOT_CONCAT2(a, b)
#define SORRELANE_SCREENSHOT(name)                                                                                     \
    static void SORRELANE_SCREENSHOT_CONCAT(screenshotScene_, __LINE__)(ScreenshotContext & ctx);                      \
    static ScreenshotRegistrar SORRELANE_SCREENSHOT_CONCAT(screenshotRegistrar_, __LINE__)(                            \
        name, SORRELANE_SCREENSHOT_CONCAT(screenshotScene_, __LINE__));                                                \
    static void SORRELANE_SCREENSHOT_CONCAT(screenshotScene_, __LINE__)(ScreenshotContext & ctx)
