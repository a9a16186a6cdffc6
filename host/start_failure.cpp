/*
 * Reports a failed start on standard error first and then, if a box can be shown, in a modal
 * warning that blocks until it is closed.
 */
#include "start_failure.h"

#include "guard/startup_guard.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

bool displayMayExist()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // A prefix test, so a platform name followed by options, such as "offscreen:...", matches too.
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return false;
#ifdef _WIN32
    return true;
#else
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
#endif
}

void reportStartFailure(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    // Flushed now because box.exec() below may wait a long time for the user.
    std::fflush(stderr);
    // Started by a double-click, nobody reads standard error: the box is what the user sees.
    if (!displayMayExist() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kGuardMessageCaption), line, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("startFailureMessageBox"));
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}
