// Reduces the photographs of the library at the first argument on one thread and ends abruptly after photograph
// K (REDUCTION_CRASH_AT) has been replaced, as a program killed there would.
#include "support/crash_exit.h"
#include "photos/library_photo_reduction.h"
#include "storage/storage.h"

#include <QGuiApplication>
#include <unistd.h>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    PlantStorage storage(QString::fromLocal8Bit(argv[1]));
    storage.open();
    const int crashAt = qEnvironmentVariableIntValue("REDUCTION_CRASH_AT");
    std::atomic<bool> cancel{false};
    LibraryPhotoReduction::reduce(
        storage, LibraryPhotoReduction::survey(storage).candidates, cancel,
        [&](int done, int) {
            if (done == crashAt)
                endAsACrashWould(3);
        },
        1);
    return 0;
}
