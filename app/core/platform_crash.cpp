#include "core/platform_crash.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <exception>
#include <string>

#ifdef _WIN32
#include <windows.h>
// dbghelp.h needs windows.h first.
#include <csignal>
#include <dbghelp.h>
#else
#include <csignal>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Everything the handler reads, prepared at installation; fixed sizes so nothing is allocated in it.
constexpr int PathBytes = 4096;
constexpr int LabelBytes = 96;
constexpr int VersionBytes = 32;
#ifdef _WIN32
wchar_t reportPath[PathBytes];
wchar_t dumpPath[PathBytes];
#else
char reportPath[PathBytes];
#endif
char versionText[VersionBytes];
// Written by setCrashFlowLabel from any thread: byte-wise, so a torn label is at worst cut or mixed.
volatile char flowLabel[LabelBytes];
std::atomic<bool> reportWritten{false};
std::atomic<bool> installed{false};

void copyBounded(char* to, int size, const QByteArray& from)
{
    const int n = std::min<int>(size - 1, int(from.size()));
    std::memcpy(to, from.constData(), size_t(n));
    to[n] = '\0';
}

#ifdef _WIN32
void copyBoundedWide(wchar_t* to, const std::wstring& from)
{
    const size_t n = std::min(from.size(), size_t(PathBytes - 1));
    std::wmemcpy(to, from.c_str(), n);
    to[n] = L'\0';
}
#endif

// The parts of a report, written with write(2) (WriteFile on Windows) only.
#ifdef _WIN32
using Handle = HANDLE;
void put(Handle h, const char* text, size_t n)
{
    DWORD written = 0;
    WriteFile(h, text, DWORD(n), &written, nullptr);
}
#else
using Handle = int;
void put(Handle fd, const char* text, size_t n)
{
    while (n > 0) {
        const ssize_t done = ::write(fd, text, n);
        if (done <= 0)
            return;
        text += done;
        n -= size_t(done);
    }
}
#endif

void put(Handle h, const char* text)
{
    put(h, text, std::strlen(text));
}

void putNumber(Handle h, long long value, int width = 0)
{
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long long v =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v && n < 20);
    while (n < width && n < 20)
        digits[n++] = '0';
    if (negative)
        digits[n++] = '-';
    char out[24];
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    put(h, out, size_t(n));
}

// UTC civil time from seconds since the epoch, without gmtime (which is not safe in a signal handler).
void putUtcTime(Handle h, long long seconds)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    putNumber(h, year, 4);
    put(h, "-");
    putNumber(h, month, 2);
    put(h, "-");
    putNumber(h, day, 2);
    put(h, "T");
    putNumber(h, rest / 3600, 2);
    put(h, ":");
    putNumber(h, rest / 60 % 60, 2);
    put(h, ":");
    putNumber(h, rest % 60, 2);
    put(h, "Z");
}

long long secondsNow()
{
#ifdef _WIN32
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<long long>(ticks / 10000000ULL) - 11644473600LL;
#else
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec);
#endif
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGABRT: return "SIGABRT (abort)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGILL: return "SIGILL (illegal instruction)";
#ifndef _WIN32
    case SIGBUS: return "SIGBUS (bus error)";
#endif
    default: return "fatal signal";
    }
}

// Opens the report and writes its head; an invalid handle when the report cannot be created.
#ifdef _WIN32
Handle openReport()
{
    return CreateFileW(reportPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}
bool valid(Handle h)
{
    return h != INVALID_HANDLE_VALUE;
}
void closeReport(Handle h)
{
    FlushFileBuffers(h);
    CloseHandle(h);
}
#else
Handle openReport()
{
    return ::open(reportPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}
bool valid(Handle h)
{
    return h >= 0;
}
void closeReport(Handle h)
{
    ::fsync(h);
    ::close(h);
}
#endif

#ifdef _WIN32
// The minidump beside the report; `info` is null outside a structured exception (abort, terminate).
bool writeMinidump(EXCEPTION_POINTERS* info)
{
    const HANDLE dump = CreateFileW(dumpPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (dump == INVALID_HANDLE_VALUE)
        return false;
    MINIDUMP_EXCEPTION_INFORMATION exception{GetCurrentThreadId(), info, FALSE};
    const bool written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), dump, MiniDumpNormal,
                                           info ? &exception : nullptr, nullptr, nullptr);
    CloseHandle(dump);
    return written;
}
#endif

// Writes the whole report once per process; `detail` may be null. On Windows the minidump is written
// first, so the report tells of it only when it is there.
void writeReport(const char* cause, const char* detail, [[maybe_unused]] void* exceptionInfo = nullptr)
{
    if (!installed.load() || reportWritten.exchange(true))
        return;
#ifdef _WIN32
    const bool dumped = writeMinidump(static_cast<EXCEPTION_POINTERS*>(exceptionInfo));
#endif
    const Handle h = openReport();
    if (!valid(h))
        return;
    put(h, "Sorrelane closed unexpectedly.\nVersion: ");
    put(h, versionText);
    put(h, "\nTime: ");
    putUtcTime(h, secondsNow());
    put(h, "\nRunning: ");
    char label[LabelBytes];
    for (int i = 0; i < LabelBytes; ++i)
        label[i] = flowLabel[i];
    label[LabelBytes - 1] = '\0';
    put(h, label[0] ? label : "no long task");
    put(h, "\nCause: ");
    put(h, cause);
    if (detail) {
        put(h, ": ");
        put(h, detail, strnlen(detail, 512));
    }
    put(h, "\n");
#ifndef _WIN32
    put(h, "Stack:\n");
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, h);
#else
    if (dumped)
        put(h, "A minidump with the stack is beside this report.\n");
#endif
    closeReport(h);
}

void onFatalSignal(int sig)
{
    writeReport(signalName(sig), nullptr);
    // Die by the default action, so the exit status still says the process crashed.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

[[noreturn]] void onTerminate()
{
    // Not a signal handler: the exception's own text may be read here.
    const char* what = nullptr;
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
        }
    }
    writeReport(std::current_exception() ? "unhandled exception" : "std::terminate", what);
    std::abort();
}

#ifdef _WIN32
const char* exceptionName(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION (invalid memory access)";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW (stack overflow)";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO (arithmetic fault)";
    default: return "unhandled structured exception";
    }
}

// The memory faults come here, not to a C signal handler (the C library's would end the process with
// exit code 3 and no exception to dump). The process then ends with the exception's own code, as
// Windows ends a crashed program, and no debugger is asked in.
LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info)
{
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    writeReport(exceptionName(code), nullptr, info);
    TerminateProcess(GetCurrentProcess(), UINT(code));
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

const QRegularExpression& untoldName()
{
    static const QRegularExpression name(QStringLiteral("^crash-\\d{8}-\\d{6}-\\d+\\.txt$"));
    return name;
}

} // namespace

void installCrashReports(const QString& folder, const QString& version)
{
    QDir().mkpath(folder);
    const QString stem = folder + u'/' + CrashReportPrefix +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) + u'-' +
                         QString::number(QCoreApplication::applicationPid());
    copyBounded(versionText, VersionBytes, version.toUtf8());
#ifdef _WIN32
    copyBoundedWide(reportPath, QDir::toNativeSeparators(stem + QStringLiteral(".txt")).toStdWString());
    copyBoundedWide(dumpPath, QDir::toNativeSeparators(stem + QStringLiteral(".dmp")).toStdWString());
#else
    copyBounded(reportPath, PathBytes, QFile::encodeName(stem + QStringLiteral(".txt")));
#endif
    if (installed.exchange(true))
        return;
#ifdef _WIN32
    SetUnhandledExceptionFilter(onUnhandledException);
    // abort() ends in the C library's exit code 3 after its SIGABRT.
    std::signal(SIGABRT, onFatalSignal);
#else
    // The first backtrace loads the unwinder; done here, the handler's call allocates nothing.
    void* warm[4];
    backtrace(warm, 4);
    // A stack overflow leaves no stack for the handler: it runs on one of its own.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        sigaction(sig, &action, nullptr);
#endif
    std::set_terminate(onTerminate);
}

void setCrashFlowLabel(const QString& label)
{
    const QByteArray bytes = label.toUtf8();
    const int n = std::min<int>(LabelBytes - 1, int(bytes.size()));
    for (int i = 0; i < n; ++i)
        flowLabel[i] = bytes[i];
    flowLabel[n] = '\0';
}

QStringList takeUntoldCrashReports(const QString& folder)
{
    QDir dir(folder);
    QStringList all = dir.entryList({CrashReportPrefix + u'*'}, QDir::Files, QDir::Name);
    QStringList untold;
    for (const QString& name : std::as_const(all)) {
        if (!untoldName().match(name).hasMatch())
            continue;
        const QString told = name.chopped(4) + QStringLiteral(".seen.txt");
        if (QFile::rename(dir.filePath(name), dir.filePath(told)))
            untold.append(dir.filePath(told));
    }
    // The oldest reports (and their dumps) go once more than ten are kept.
    QStringList reports = dir.entryList({CrashReportPrefix + QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    while (reports.size() > 10) {
        const QString oldest = reports.takeFirst();
        QFile::remove(dir.filePath(oldest));
        QFile::remove(dir.filePath(oldest.section(u'.', 0, 0) + QStringLiteral(".dmp")));
    }
    return untold;
}
