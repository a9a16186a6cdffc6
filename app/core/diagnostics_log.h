#pragma once
#include <QString>

// The diagnostics log of a run: plain UTF-8 lines in logs/ beside the library folder, one per event (start
// and stop, a long flow's start and outcome, an error the user was shown). Beside it, not inside it: a
// library is copied, compared and swapped whole (USB load, large import), and a log inside would change it
// on every start and travel with every copy. No file is held open between lines; a line that cannot be
// written is dropped, never reported. Writing is safe from any thread and costs nothing while nothing is
// written.
//
// What goes in is chosen by the callers: display texts and flow names only. The API key, the instructor
// password and its verifier, and bodies of service answers never reach this log.
namespace DiagnosticsLog {

// Frozen: the folder beside the library and the file name (rotated copies add ".1", ".2", ...).
inline const QString LogFolderName = QStringLiteral("logs");
inline const QString LogFileName = QStringLiteral("sorrelane.log");

struct LogLimits {
    // A file is rotated before it would pass this size (1 MiB) ...
    qint64 fileBytes = 1024 * 1024;
    // ... and this many earlier files are kept, so the folder stays near 4 MiB of log text.
    int keptFiles = 3;
};

// This build's version ("0.4.8").
QString programVersion();

// The log folder of a library root: logs/ in the folder that holds it.
QString logFolderOf(const QString& libraryRoot);

// Starts writing to `folder` (created when absent). Lines before this, or after closeLog(), go nowhere.
void openLog(const QString& folder, LogLimits limits = {});
void closeLog();
// The folder written to, or empty while no log is open.
QString logFolder();

// One line under `topic` ("start", "research", "error", ...). Line breaks in `text` become " / ".
void log(const QString& topic, const QString& text);

// A long flow began or ended; the flow's name also becomes what a crash report says was running.
// `outcome` is "succeeded", "cancelled" or "failed" (the error's text is logged where it is shown).
void flowStarted(const QString& flow, const QString& detail = QString());
void flowFinished(const QString& flow, const QString& outcome);

// An error or notice the user was shown, with its display text.
void shownToUser(const QString& text);

} // namespace DiagnosticsLog
