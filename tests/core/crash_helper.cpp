// Crashes on purpose after installing the crash reports: argv[1] is the report folder, argv[2] how to die
// ("null" dereferences a null pointer, "throw" lets an exception escape main, "terminate" calls
// std::terminate, "abort" calls abort).
#include "core/platform_crash.h"

#include <QCoreApplication>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <sys/resource.h>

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
    // The default action still runs; it leaves no core file behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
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
