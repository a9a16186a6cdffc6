#pragma once
// Ends the process at once, as a power cut or a killed process would: nothing of it runs any more. On
// Windows _exit() is no such end: it still detaches every library, and a library that another thread of
// the process held locked at that moment (the threads library, the C runtime) then waits for ever.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

[[noreturn]] inline void endAsACrashWould(int code)
{
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), UINT(code));
#endif
    ::_exit(code);
}
