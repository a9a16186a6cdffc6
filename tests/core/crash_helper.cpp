// Crashes on purpose after installing the crash reports: argv[1] is the report folder, argv[2] how to die
// ("null" dereferences a null pointer, "throw" lets an exception escape main, "terminate" calls
// std::terminate, "abort" calls abort). With "killed-write", argv[1] is a file instead: its atomic write
// ends abruptly (code 86) while the new content is half written, as a program killed mid-save does.
#include "support/crash_exit.h"
#include "core/file_ops.h"
#include "core/platform_crash.h"

#include <QCoreApplication>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {
[[gnu::noinline]] void dereference(volatile int* pointer)
{
    *pointer = 1;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 3)
        return 2;
    if (std::strcmp(argv[2], "killed-write") == 0) {
        int pieces = 0;
        FileOps::writeAtomic(QString::fromLocal8Bit(argv[1]), [&pieces](QByteArray& piece) {
            if (++pieces == 2)
                endAsACrashWould(86);
            piece = "half of the new version";
            return true;
        });
        return 0;
    }
#ifndef _WIN32
    // The default action still runs; it leaves no core file behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
#endif
    installCrashReports(QString::fromLocal8Bit(argv[1]), QStringLiteral("0.4.8"));
    setCrashFlowLabel(QStringLiteral("research"));
    const char* how = argv[2];
    if (std::strcmp(how, "null") == 0)
        dereference(nullptr);
    else if (std::strcmp(how, "throw") == 0)
        throw std::runtime_error("the helper's own failure");
    else if (std::strcmp(how, "terminate") == 0)
        std::terminate();
    else if (std::strcmp(how, "abort") == 0)
        std::abort();
    return 0;
}
