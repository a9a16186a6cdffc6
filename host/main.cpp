// Sorrelane: takes the installation lock, refuses to start while an update waits for recovery,
// answers the updater's probes, and only then opens the window and hands it to the application module.
#include "application_module.h"
#include "guard/native_guard_platform.h"
#include "host_window.h"
#include "running_copy.h"
#include "start_failure.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <exception>
#include <memory>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

QString fromNativePath(const NativeString& path)
{
#ifdef _WIN32
    return QString::fromStdWString(path);
#else
    return QFile::decodeName(QByteArray::fromStdString(path));
#endif
}

// A second start finds the first one holding the lock: it is asked to bring its window forward, so the box
// below does not stand alone (or behind it).
void raiseRunningCopy()
{
    if (const std::optional<NativeString> directory = resolveExecutableDirectory())
        askRunningCopyToRaise(runningCopyServerName(fromNativePath(*directory)));
}

#ifdef _WIN32
NativeGuardPlatform::MessageSink messageSink(int& argc, char** argv)
{
    return [&argc, argv](GuardMessage message) {
        if (message == GuardMessage::lockUnavailable) {
            QCoreApplication core(argc, argv);
            raiseRunningCopy();
        }
        // A topmost box that takes the foreground, so it is not left behind the window just raised.
        showNativeGuardMessage(message);
    };
}
#else
// The guard's line on standard error, and the same words in a box where someone can see one.
NativeGuardPlatform::MessageSink messageSink(int& argc, char** argv)
{
    return [&argc, argv](GuardMessage message) {
        showNativeGuardMessage(message);
        const bool display = displayMayExist();
        std::unique_ptr<QCoreApplication> application;
        if (display)
            application = std::make_unique<QApplication>(argc, argv);
        else
            application = std::make_unique<QCoreApplication>(argc, argv);
        if (message == GuardMessage::lockUnavailable)
            raiseRunningCopy();
        if (!display)
            return;
        QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kGuardMessageCaption),
                        QString::fromUtf8(guardMessageText(message)), QMessageBox::Ok);
        box.setObjectName(QStringLiteral("guardMessageBox"));
        // Above the window just brought forward, which would otherwise cover it.
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.show();
        box.raise();
        box.activateWindow();
        box.exec();
    };
}
#endif

int runWindow(const NativeString& executableDirectory, const std::vector<std::string>& arguments)
{
    ApplicationModule module;
    if (!module.load(ApplicationModule::modulePath(fromNativePath(executableDirectory) + QStringLiteral("data")))) {
        reportStartFailure(module.errorLine());
        return kExitStartFailed;
    }
    HostWindow window;
    // A second start asks this copy to show itself (see raiseRunningCopy).
    const RunningCopyListener listener(runningCopyServerName(fromNativePath(executableDirectory)), [&window] {
        if (!window.isVisible())
            return;
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.raise();
        window.activateWindow();
    });
    int moduleResult = 0;
    try {
        moduleResult = module.run(&window, arguments);
    } catch (const std::exception& error) {
        reportStartFailure(QStringLiteral("Sorrelane: the application module failed to start: %1")
                               .arg(QString::fromUtf8(error.what())));
        return kExitStartFailed;
    } catch (...) {
        reportStartFailure(QStringLiteral("Sorrelane: the application module failed to start."));
        return kExitStartFailed;
    }
    if (moduleResult != 0) {
        reportStartFailure(
            QStringLiteral("Sorrelane: the application module could not start (code %1).").arg(moduleResult));
        return kExitStartFailed;
    }
    window.showAfterFirstFrame();
    // The module ends the event loop with its own code (1 after a failed library activation).
    return QApplication::exec() == 0 ? kExitSuccess : kExitStartFailed;
}

} // namespace

int main(int argc, char* argv[])
{
#ifdef _WIN32
    // Before Qt compiles its first pattern: the module's worker threads end cleanly only without the JIT
    // of QRegularExpression under MinGW (prepareQtForWorkerThreads in the module's core/platform_files.h).
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
    NativeGuardPlatform guard(messageSink(argc, argv));
    // The guard object holds the installation lock until main returns, past the end of the window.
    const StartupGuardResult guardResult =
        runStartupGuard(classifyCommandLineTail(rawCommandLineTail(argc, argv)), guard);
    if (!guardResult.proceed)
        return guardResult.exitCode;

    attachParentConsole();
    ComApartment comApartment;
    // Taken before QApplication, which removes the options it recognises from argv.
    const std::vector<std::string> arguments = entryArgumentsUtf8(argc, argv);
    QApplication application(argc, argv);
    return runWindow(*guard.executableDirectory(), arguments);
}
