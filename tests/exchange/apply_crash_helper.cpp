// Applies a bundle to a library and ends the process abruptly when it reaches apply step K
// (SORRELANE_APPLY_CRASH_STEP, counted from 1; 0 runs to the end), as a power cut would:
//   apply_crash_helper LIBRARY-ROOT BUNDLE APPROVED-ID...
// Exit code 86 when it stopped at K, 0 when the apply finished, 1 on an error.
#include "support/crash_exit.h"
#include "apply_scene.h"
#include "core/errors.h"
#include "exchange/sync_service.h"
#include "storage/catalog.h"
#include "storage/storage.h"
#include "support/step_hook_testing.h"

#include <QCoreApplication>
#include <QSet>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: apply_crash_helper LIBRARY-ROOT BUNDLE APPROVED-ID...\n");
        return 1;
    }
    const int crashAt = qEnvironmentVariableIntValue("SORRELANE_APPLY_CRASH_STEP");
    int reached = 0;
    StepHookTesting::listen(QStringLiteral("exchange apply"), [&](const QString&) {
        if (++reached == crashAt)
            endAsACrashWould(86);
    });
    pinSceneClock();
    try {
        Catalog::load();
        PlantStorage storage(QString::fromLocal8Bit(argv[1]));
        storage.open();
        QSet<QString> approved;
        for (int i = 3; i < argc; ++i)
            approved.insert(QString::fromLocal8Bit(argv[i]));
        SyncService sync(storage);
        sync.apply(sync.inspect(QString::fromLocal8Bit(argv[2])), approved);
        std::printf("%d\n", reached);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(errorDisplayText(error)));
        return 1;
    }
    return 0;
}
