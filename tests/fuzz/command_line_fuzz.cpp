// The host's raw command-line tail: the updater's probes are recognised only in their exact forms.
#include "fuzz/fuzz_target.h"
#include "guard/command_line.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view tail(reinterpret_cast<const char*>(data), size);
    const CommandLineKind kind = classifyCommandLineTail(tail);
    if (kind == CommandLineKind::lockProbe)
        FUZZ_CHECK(tail == kLockProbeSwitch);
    if (kind == CommandLineKind::healthProbe)
        FUZZ_CHECK(tail.substr(0, kHealthProbePrefix.size()) == kHealthProbePrefix);
    if (kind == CommandLineKind::guardedHealthSession)
        FUZZ_CHECK(tail.substr(0, kGuardedSessionPrefix.size()) == kGuardedSessionPrefix);
    isValidUtf8(tail);
    // The same tail as UTF-16 code units classifies the same way when it is plain ASCII.
    std::wstring wide;
    bool ascii = true;
    for (char c : tail) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        wide.push_back(wchar_t(static_cast<unsigned char>(c)));
    }
    const CommandLineKind wideKind = classifyCommandLineTail(std::wstring_view(wide));
    if (ascii)
        FUZZ_CHECK(wideKind == kind);
    const char* argv[] = {"Sorrelane", reinterpret_cast<const char*>(data)};
    if (size > 0 && data[size - 1] == 0)
        joinArgumentTail(2, argv);
    return 0;
}
