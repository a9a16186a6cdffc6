#pragma once
#include <QString>

struct StartupJournalAuditResult {
    QString summary;
};

// Read-only audit of a synchronization transaction folder for the blocked-startup message. The only
// layout it accepts is the crash-interruption drill: five scenarios, each with a journal and a copy
// of the live library files, checked against a source manifest of baseline and candidate
// fingerprints. Every live file is hashed as a stream. It never writes, moves or deletes anything,
// never authorises a recovery, and never throws: any failure becomes the summary
// "Untrusted or corrupted recovery journal: " followed by the failure's text.
class StartupRecoveryJournalAudit {
public:
    static StartupJournalAuditResult inspect(const QString& folder);

    static inline const QString CheckedSummary =
        QStringLiteral("Five Step57 disposable journal states checked against their declared manifests. No active "
                       "library recovery is authorized.");
    static inline const QString UntrustedPrefix = QStringLiteral("Untrusted or corrupted recovery journal: ");
};
