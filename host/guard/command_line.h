#pragma once
#include <string>
#include <string_view>

// What the host was asked to do. It is decided from the whole raw command-line tail (everything after
// the program name, as the system handed it over), never from parsed arguments: the outside updater
// relies on these exact forms, and a switch that merely appears later in the tail is a normal start.
enum class CommandLineKind {
    normalStart,
    lockProbe,           // exactly "--qel-update-lock-probe"
    healthProbe,         // begins with "--qel-guarded-health-probe="; the value is not read
    guardedHealthSession // begins with "--qel-guarded-health-session="; refused in this edition
};

inline constexpr std::string_view kLockProbeSwitch = "--qel-update-lock-probe";
inline constexpr std::string_view kHealthProbePrefix = "--qel-guarded-health-probe=";
inline constexpr std::string_view kGuardedSessionPrefix = "--qel-guarded-health-session=";

CommandLineKind classifyCommandLineTail(std::string_view tail);
CommandLineKind classifyCommandLineTail(std::wstring_view tail);

// Probes answer the updater through the exit code alone: they never show a message or a window.
bool isProbe(CommandLineKind kind);

// POSIX has no raw command line; the tail is the arguments after the program name joined by single
// spaces, which is the line a shell split into them.
std::string joinArgumentTail(int argc, const char* const* argv);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);
