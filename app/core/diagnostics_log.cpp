/*
 * Appends timestamped single-line records to a size-limited log file and rotates older files by
 * number. openLog() has to come first: until then, and after closeLog(), offered lines are
 * dropped. One mutex guards the folder, limits and open flag, while an atomic copy of the flag
 * lets log() return early without locking.
 */
#include "core/diagnostics_log.h"

#include "core/clock.h"
#include "core/platform_crash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <atomic>

namespace DiagnosticsLog {
namespace {

struct LogState {
    QMutex mutex;
    QString folder;
    LogLimits limits;
    bool open = false;
};

// Read without the lock, so a closed log costs one load per line offered.
std::atomic<bool> logOpen{false};

LogState& state()
{
    static LogState s;
    return s;
}

QString rotatedName(const QString& folder, int n)
{
    return folder + u'/' + LogFileName + (n == 0 ? QString() : u'.' + QString::number(n));
}

// Moves sorrelane.log to .1, .1 to .2 and so on, dropping the oldest kept file.
void rotate(const LogState& s)
{
    // With two kept files, .2 is deleted, .1 becomes .2 and the log becomes .1. Going from high to
    // low matters because QFile::rename does not overwrite. With none kept, this line deletes the
    // log itself and the loop does nothing.
    QFile::remove(rotatedName(s.folder, s.limits.keptFiles));
    for (int n = s.limits.keptFiles - 1; n >= 0; --n)
        if (QFile::exists(rotatedName(s.folder, n)))
            QFile::rename(rotatedName(s.folder, n), rotatedName(s.folder, n + 1));
}

QString oneLine(QString text)
{
    // Pairs are replaced first so that "\r\n" counts as one break; "a\r\n\r\nb" ends up as "a /
    // b".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    while (text.contains(QStringLiteral("\n\n")))
        text.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    text.replace(u'\n', QStringLiteral(" / "));
    return text;
}

} // namespace

QString programVersion()
{
    return QStringLiteral(SORRELANE_VERSION);
}

// The log folder sits beside the library root: for "/data/library" it is created under "/data".
QString logFolderOf(const QString& libraryRoot)
{
    return QFileInfo(libraryRoot).absolutePath() + u'/' + LogFolderName;
}

void openLog(const QString& folder, LogLimits limits)
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    QDir().mkpath(folder);
    s.folder = folder;
    s.limits = limits;
    s.limits.keptFiles = std::max(0, s.limits.keptFiles);
    s.open = true;
    logOpen = true;
}

void closeLog()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    s.open = false;
    logOpen = false;
    s.folder.clear();
}

QString logFolder()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.folder;
}

void log(const QString& topic, const QString& text)
{
    LogState& s = state();
    if (!logOpen.load(std::memory_order_relaxed))
        return;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(nowMicros() / 1000, Qt::UTC);
    const QByteArray line =
        (at.toString(Qt::ISODateWithMs) + u' ' + topic + QStringLiteral(": ") + oneLine(text) + u'\n').toUtf8();
    QMutexLocker lock(&s.mutex);
    // Checked again under the lock, since closeLog() may have run after the early test.
    if (!s.open)
        return;
    const QString path = rotatedName(s.folder, 0);
    // Tested before writing, so a line that would cross the limit starts a new file; one that
    // exactly reaches it still fits.
    if (QFile::exists(path) && QFileInfo(path).size() + line.size() > s.limits.fileBytes)
        rotate(s);
    QFile file(path);
    // Opened for each line: a held handle would keep the library folder from being moved on Windows.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line);
}

void flowStarted(const QString& flow, const QString& detail)
{
    setCrashFlowLabel(flow);
    log(flow, detail.isEmpty() ? QStringLiteral("started") : QStringLiteral("started (") + detail + u')');
}

void flowFinished(const QString& flow, const QString& outcome)
{
    // Logged before the crash label is cleared, so the flow stays named until its outcome has been
    // offered to the log.
    log(flow, outcome);
    setCrashFlowLabel(QString());
}

void shownToUser(const QString& text)
{
    log(QStringLiteral("shown"), text);
}

} // namespace DiagnosticsLog
