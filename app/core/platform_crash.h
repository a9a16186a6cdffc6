#pragma once
#include <QString>
#include <QStringList>

// Crash reports: after installCrashReports(), a fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL),
// an unhandled exception or std::terminate writes one short text report into the folder given (version,
// time, what was running, the cause and a stack trace), then the process dies by the default action, so
// its exit status still says it crashed. On Windows a minidump is written beside the report, which names
// it (in place of the stack) only when it was written; a structured exception (an invalid memory access)
// ends the process with the exception's code, abort with the C library's code 3. The report's path is
// worked out at installation: the handler itself only opens, writes and closes.

// Frozen: reports are named "crash-<yyyyMMdd-HHmmss>-<pid>.txt"; one that a later start has told the user
// about is renamed to end in ".seen.txt".
inline const QString CrashReportPrefix = QStringLiteral("crash-");

// Installs the handlers for this process. A second call moves later reports to the new folder.
void installCrashReports(const QString& folder, const QString& version);

// What a report says was running: a long flow's name, or nothing. Kept in a fixed buffer (longer labels are
// cut), so the handler reads it without allocating.
void setCrashFlowLabel(const QString& label);

// Reports an earlier run left in `folder` that no start has told of yet, oldest first; each is marked as told.
// Only the newest ten reports are kept.
QStringList takeUntoldCrashReports(const QString& folder);
