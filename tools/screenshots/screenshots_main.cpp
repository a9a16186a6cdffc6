// Renders every registered screen to PNG files, in light and dark theme:
//   sorrelane_screenshots [--out DIR] [--theme light|dark|both] [SCENE-SUBSTRING ...]
#include "screenshot_registry.h"

#include "core/platform_files.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"
#include "storage/storage.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <map>

namespace {
// Registrars are static objects in several source files, and their construction order across files
// is unspecified. A function-local static is created on first use, so the map exists whichever
// registrar runs first. Being a sorted map, it also makes scenes run and list in name order.
std::map<QString, ScreenshotScene>& scenes()
{
    static std::map<QString, ScreenshotScene> all;
    return all;
}
} // namespace

// The returned struct owns only the storage. The window is a parentless widget held by raw
// pointer, and the stack is its child.
PageStackScene openPageStackScene(ScreenshotContext& ctx)
{
    Catalog::load();
    NcCppBatches::load();
    PageStackScene scene;
    scene.storage = std::make_unique<PlantStorage>(ctx.appDir + QStringLiteral("/Library"));
    scene.storage->open();
    scene.window = new QWidget;
    auto* layout = new QVBoxLayout(scene.window);
    layout->setContentsMargins(0, 0, 0, 0);
    scene.stack = new PageStack(scene.window);
    scene.stack->push(new QWidget(scene.stack));
    layout->addWidget(scene.stack);
    return scene;
}

std::unique_ptr<PlantStorage> openSceneLibrary(ScreenshotContext& ctx, const QString& folder)
{
    Catalog::load();
    NcCppBatches::load();
    auto storage = std::make_unique<PlantStorage>(ctx.appDir + QLatin1Char('/') + folder);
    storage->open();
    // Stores the theme of this render, "light" or "dark", in the library itself, so whatever reads
    // that setting from the storage agrees with ctx.
    storage->putSetting(QStringLiteral("theme"), ctx.themeName());
    return storage;
}

// Runs during static initialisation, before main. A second scene with the same name replaces the
// first, so names must be unique across files.
ScreenshotRegistrar::ScreenshotRegistrar(const char* name, ScreenshotScene scene)
{
    scenes()[QString::fromUtf8(name)] = std::move(scene);
}

// The condition is tested after each batch of events, so events are processed at least once before
// it can end the wait. Without a condition the full time is spent. A timeout is not reported;
// callers that care must check the state themselves.
void ScreenshotContext::settle(int milliseconds, const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done && done())
            break;
    }
    QCoreApplication::processEvents();
}

void ScreenshotContext::capture(QWidget* widget, QSize size, const QString& suffix)
{
    widget->resize(size);
    widget->show();
    // No condition is passed, so each capture takes at least 600 ms.
    settle(600);
    QString name = scene;
    if (!suffix.isEmpty())
        name += u'-' + suffix;
    // Scene "review-student" with suffix "wide" in the dark theme gives
    // review-student-wide-dark.png. Two captures in one scene need different suffixes, or the
    // later one overwrites the earlier.
    const QString path = outDir + u'/' + name + u'-' + themeName() + QStringLiteral(".png");
    widget->grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so the default must be set
    // before that. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString outDir = QStringLiteral("screenshots");
    QList<ThemeMode> themes = {ThemeMode::Light, ThemeMode::Dark};
    QStringList filters;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--out") && i + 1 < args.size())
            outDir = args[++i];
        else if (args[i] == QLatin1String("--theme") && i + 1 < args.size()) {
            const QString t = args[++i];
            // Any value other than "dark" or "light", including "both", selects both themes.
            themes = t == QLatin1String("dark")    ? QList<ThemeMode>{ThemeMode::Dark}
                     : t == QLatin1String("light") ? QList<ThemeMode>{ThemeMode::Light}
                                                   : QList<ThemeMode>{ThemeMode::Light, ThemeMode::Dark};
        } else if (args[i] == QLatin1String("--list")) {
            // Acts as soon as it is reached, before the output folder is created.
            for (const auto& [name, scene] : scenes())
                std::printf("%s\n", qPrintable(name));
            return 0;
        } else
            filters.append(args[i]);
    }
    QDir().mkpath(outDir);
    int rendered = 0;
    for (const auto& [name, scene] : scenes()) {
        // A scene runs if its name contains at least one filter, case-sensitively: "audit" selects
        // review-plant-audit. With no filters, all scenes run.
        if (!filters.isEmpty() &&
            std::none_of(filters.begin(), filters.end(), [&](const QString& f) { return name.contains(f); }))
            continue;
        for (ThemeMode theme : themes) {
            applyTheme(theme, QStringLiteral("Green"));
            // A new folder for each scene and theme, removed with its contents at the end of the
            // iteration, so the dark render never sees data the light one wrote.
            QTemporaryDir appDir;
            setExecutableDirectoryForTesting(appDir.path());
            ScreenshotContext ctx{QDir(outDir).absolutePath(), name, theme, appDir.path()};
            scene(ctx);
            ++rendered;
            // Widgets a scene left behind are gone before the next one starts.
            for (QWidget* w : QApplication::topLevelWidgets())
                w->deleteLater();
            ScreenshotContext::settle(50);
        }
    }
    setExecutableDirectoryForTesting(QString());
    std::printf("%d scene renders\n", rendered);
    // Filters that match no scene give exit code 1.
    return rendered > 0 ? 0 : 1;
}
