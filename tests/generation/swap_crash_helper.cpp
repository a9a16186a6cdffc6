// Runs the swap on a scene and ends the process abruptly at its Kth durable step
// (SORRELANE_SWAP_CRASH_STEP), as a power cut would:
//   swap_crash_helper TEMP-FOLDER activate|recover
// "activate" prepares (unless a transaction exists) and activates. Exit code 86 when it stopped at K,
// 0 when every step ran, 1 on an error. The names of the steps taken are printed one per line.
#include "support/crash_exit.h"
#include "generation_fixtures.h"

#include "core/errors.h"
#include "generation/disposable_atomic_swap.h"
#include "generation/generation_files.h"
#include "support/step_hook_testing.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: swap_crash_helper TEMP-FOLDER activate|recover\n");
        return 1;
    }
    Generation::setSystemTempFolderForTesting(QString::fromLocal8Bit(argv[1]));
    const QString mode = QString::fromLocal8Bit(argv[2]);
    const int crashAt = qEnvironmentVariableIntValue("SORRELANE_SWAP_CRASH_STEP");
    int taken = 0;
    StepHookTesting::listen(QStringLiteral("disposable swap"), [&](const QString& name) {
        std::printf("%s\n", qPrintable(name));
        std::fflush(stdout);
        if (++taken == crashAt)
            endAsACrashWould(86);
    });
    const genfix::SwapScene scene = genfix::swapSceneAt(Generation::systemTempFolder());
    try {
        R19DisposableAtomicSwap swap(scene.transaction, scene.library);
        if (mode == QLatin1String("activate")) {
            if (Generation::_x17dAbsent(scene.r19()))
                swap.prepare();
            swap.activate();
        } else {
            swap.recoverDisposable();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(errorDisplayText(error)));
        return 1;
    }
    return 0;
}
