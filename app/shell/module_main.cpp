/*
 * Builds the first screen inside the host's window, after a startup sequence that either yields an
 * opened library or blocks the start. A blocked start gets its own screen and ends there, with no
 * log opened and no notices. Otherwise the log opens under the library's root, the storage passes
 * to the application widget, and startup notes and earlier crash reports wait on timers until that
 * widget is visible.
 */
#include "shell/module_main.h"

#include "core/diagnostics_log.h"
#include "core/external_link.h"
#include "core/platform_crash.h"
#include "core/parallel_for.h"
#include "core/platform_files.h"
#include "shell/startup_recovery_blocked_app.h"
#include "shell/startup_sequence.h"
#include "shell/tarnwick_app.h"
#include "shell/window_placement_tracker.h"
#include "ui/button_keys.h"
#include "ui/dialogs.h"
#include "ui/theme.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// The log of this run, and the reports an earlier run's crash left (told of once, at this start).
QStringList startDiagnostics(const QString& libraryRoot)
{
    const QString folder = DiagnosticsLog::logFolderOf(libraryRoot);
    DiagnosticsLog::openLog(folder);
    DiagnosticsLog::log(QStringLiteral("start"), QStringLiteral("Sorrelane ") + DiagnosticsLog::programVersion());
    // Collected before this run's own crash reporting is installed, so the list holds only what
    // earlier runs left.
    const QStringList crashes = takeUntoldCrashReports(folder);
    installCrashReports(folder, DiagnosticsLog::programVersion());
    // Written only on an orderly quit, so a log with a start line and no stop line points to a run
    // that ended abruptly.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { DiagnosticsLog::log(QStringLiteral("stop"), QStringLiteral("Sorrelane closed")); });
    return crashes;
}

// Runs `show` once `app` is on screen.
void whenShown(QWidget* app, std::function<void()> show)
{
    // Parented to the widget, so a widget destroyed before it is ever visible takes the pending
    // notice with it.
    auto* shown = new QTimer(app);
    shown->setInterval(100);
    QObject::connect(shown, &QTimer::timeout, app, [app, shown, show = std::move(show)] {
        if (!app->isVisible())
            return;
        // Stopped before the call, because a dialog that runs its own event loop would let the
        // timer fire again and show the notice twice. The deletion is deferred since this lambda
        // belongs to the timer's connection.
        shown->deleteLater();
        shown->stop();
        show();
    });
    shown->start();
}

} // namespace

void showCrashNotice(QWidget* context)
{
    // The answer may come after the widget is gone; the guard then reads null and nothing opens.
    QPointer<QWidget> guard(context);
    confirm(
        context, CrashNoticeText,
        QStringLiteral("A short report of what happened is in the log folder. It holds no API key or password."),
        QStringLiteral("Open log folder"),
        [guard](bool open) {
            if (!open || !guard)
                return;
            const QString reason = openLocalFolderOrReason(DiagnosticsLog::logFolder());
            if (!reason.isEmpty())
                notice(guard, reason);
        },
        QStringLiteral("Close"));
}

void moduleMain(QWidget* window)
{
    limitAllocatorArenas(defaultParallelism());
    auto* layout = window->layout() ? qobject_cast<QVBoxLayout*>(window->layout()) : nullptr;
    if (!layout) {
        // A widget holds one layout at a time, so one of another kind must go before the new one
        // can be installed. Deleting null does nothing.
        delete window->layout();
        layout = new QVBoxLayout(window);
    }
    layout->setContentsMargins(0, 0, 0, 0);
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        installButtonKeys(*application);
    // The initial appearance until the stored one is read.
    applyTheme(ThemeMode::System, QStringLiteral("Green"));
    StartupOutcome outcome = runStartupSequence();
    if (outcome.blocked()) {
        window->setWindowTitle(StartupRecoveryBlockedApp::windowTitleText());
        auto* blocked = new StartupRecoveryBlockedApp(outcome.decision, window);
        layout->addWidget(blocked);
        (new WindowPlacementTracker(window, nullptr, blocked))->apply();
        return;
    }
    window->setWindowTitle(QStringLiteral("Sorrelane"));
    // The root is read here because the next statement moves the storage out of the outcome.
    const QStringList crashes = startDiagnostics(outcome.storage->root());
    auto* app = new TarnwickApp(std::move(outcome.storage), window);
    layout->addWidget(app);
    // The place goes with the library: each library folder remembers where its window was.
    (new WindowPlacementTracker(window, &app->storage(), app))->apply();
    // Told once the window is on screen: a USB library load that the last run left unfinished.
    if (!outcome.notes.isEmpty())
        whenShown(app, [app, text = outcome.notes.join(u' ')] { notice(app, text); });
    if (!crashes.isEmpty())
        whenShown(app, [app] { showCrashNotice(app); });
}
