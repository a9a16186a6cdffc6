#include "shell/module_main.h"

#include "core/parallel_for.h"
#include "core/platform_files.h"
#include "shell/startup_recovery_blocked_app.h"
#include "shell/startup_sequence.h"
#include "shell/tarnwick_app.h"
#include "ui/button_keys.h"
#include "ui/dialogs.h"
#include "ui/theme.h"

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

void moduleMain(QWidget* window)
{
    limitAllocatorArenas(defaultParallelism());
    auto* layout = window->layout() ? qobject_cast<QVBoxLayout*>(window->layout()) : nullptr;
    if (!layout) {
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
        layout->addWidget(new StartupRecoveryBlockedApp(outcome.decision, window));
        return;
    }
    window->setWindowTitle(QStringLiteral("Sorrelane"));
    auto* app = new TarnwickApp(std::move(outcome.storage), window);
    layout->addWidget(app);
    // Told once the window is on screen: a USB library load that the last run left unfinished.
    if (!outcome.notes.isEmpty()) {
        auto* shown = new QTimer(app);
        shown->setInterval(100);
        QObject::connect(shown, &QTimer::timeout, app, [app, shown, text = outcome.notes.join(u' ')] {
            if (!app->isVisible())
                return;
            shown->deleteLater();
            shown->stop();
            notice(app, text);
        });
        shown->start();
    }
}
