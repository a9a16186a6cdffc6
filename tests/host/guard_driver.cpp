// A console stand-in for the host that runs only its guard, so the guard can be exercised where the
// windowed host cannot run (the Windows build under Wine). Messages go to standard output rather
// than to a message box. A normal start holds the lock, reports "ready" and waits until its
// standard input closes.
//
// SORRELANE_GUARD_DRIVER_MODE=hello prints a greeting and exits 0 (can this machine run it at all);
// SORRELANE_GUARD_DRIVER_MODE=theme prints how the title-bar theme would be chosen (Windows).
#include "guard/native_guard_platform.h"
#ifdef _WIN32
#include "windows/title_bar_theme.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void printHex(const std::string& text)
{
    std::printf("arg:");
    for (unsigned char c : text)
        std::printf("%02x", c);
    std::printf("\n");
}

int runTheme()
{
#ifdef _WIN32
    const std::optional<unsigned long> light = appsUseLightTheme();
    std::printf("theme: %s\n", !light ? "unreadable" : (*light == 0 ? "dark" : "light"));
    applyTitleBarTheme(nullptr);
    return 0;
#else
    std::printf("theme: unsupported\n");
    return 2;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = std::getenv("SORRELANE_GUARD_DRIVER_MODE");
    if (mode != nullptr && std::strcmp(mode, "hello") == 0) {
        std::printf("sorrelane guard driver\n");
        return 0;
    }
    if (mode != nullptr && std::strcmp(mode, "theme") == 0)
        return runTheme();

    NativeGuardPlatform platform([](GuardMessage message) {
        std::printf("message: %s\n", guardMessageText(message));
        std::fflush(stdout);
    });
    const StartupGuardResult result =
        runStartupGuard(classifyCommandLineTail(rawCommandLineTail(argc, argv)), platform);
    if (!result.proceed)
        return result.exitCode;

    for (const std::string& argument : entryArgumentsUtf8(argc, argv))
        printHex(argument);
    std::printf("ready\n");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}
