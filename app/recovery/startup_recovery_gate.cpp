#include "recovery/startup_recovery_gate.h"

#include "core/platform_files.h"
#include "recovery/startup_recovery_journal_audit.h"

#include <QDir>
#include <exception>

namespace {
// The audit's summary ends as its finding does, often without a full stop (a check's own words, a path);
// the message goes on with a sentence of its own, so the summary is closed as one.
QString asSentence(const QString& text)
{
    if (text.isEmpty() || text.endsWith(u'.') || text.endsWith(u'!') || text.endsWith(u'?'))
        return text;
    return text + u'.';
}
} // namespace

StartupRecoveryDecision StartupRecoveryGate::inspectCurrentAppData()
{
    QString root;
    try {
        const QString folder = executableDirectory();
        if (!folder.isEmpty())
            root = QDir::cleanPath(folder + QStringLiteral("/Library"));
    } catch (...) {
        root.clear();
    }
    // An exception and an empty executable folder both end as an empty root, so neither goes on to
    // inspectDirectory.
    if (root.isEmpty())
        return StartupRecoveryDecision::blocked(QString(),
                                                QStringLiteral("Could not determine the library location; startup "
                                                               "is blocked."));
    return inspectDirectory(root);
}

StartupRecoveryDecision StartupRecoveryGate::inspectDirectory(const QString& folder)
{
    const QString nas = QDir::cleanPath(folder) + u'/' + TransactionFolderName;
    try {
        const EntryType libraryType = entryType(folder);
        if (libraryType == EntryType::Absent)
            return StartupRecoveryDecision::clear();
        if (libraryType != EntryType::Directory)
            return StartupRecoveryDecision::blocked(
                nas, QStringLiteral("Application data location is not an ordinary directory."));
        // Anything at this name blocks, whatever its type; the audit only explains what is there.
        if (entryType(nas) == EntryType::Absent)
            return StartupRecoveryDecision::clear();
        const StartupJournalAuditResult audit = StartupRecoveryJournalAudit::inspect(nas);
        const QString summary = asSentence(audit.summary);
        return StartupRecoveryDecision::blocked(
            nas, QStringLiteral("A synchronization recovery transaction exists. Database access is blocked. ") +
                     (summary.isEmpty() ? QString() : summary + u' ') +
                     QStringLiteral("Do not delete recovery files; request administrator review."));
    } catch (...) {
        return StartupRecoveryDecision::blocked(
            nas, QStringLiteral("Cannot verify synchronization recovery state; startup is blocked."));
    }
}
