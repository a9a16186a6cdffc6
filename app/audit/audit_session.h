#pragma once
#include "audit/library_audit.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class AuditRunner;

// The home screen's audit state: whether an audit runs, its last percent and stage, and how the last run
// ended. It learns everything from the runner's task messages, so showing progress never reads the library.
class AuditSession : public QObject {
    Q_OBJECT
public:
    // Makes the research an audit runs on (the user's key and model are bound in); may raise an error
    // whose sentence explains what is missing.
    using ResearchFactory = std::function<std::unique_ptr<AuditResearch>()>;

    explicit AuditSession(QString root, QObject* parent = nullptr);
    ~AuditSession() override;

    void setResearchFactory(ResearchFactory factory) { factory_ = std::move(factory); }

    bool auditing() const { return auditing_; }
    int percent() const { return percent_; }
    const QString& stage() const { return stage_; }
    const QString& root() const { return root_; }

    // Runs the queue from its head. Returns the display text of the reason when nothing starts.
    QString resume();
    // The audit stops before its next entry; that entry stays queued.
    void stop();

    // Applies one task message ("audit_progress", "audit_complete", "audit_error"); others are ignored.
    void handleMessage(const Json& message);

    static QString completeNotice()
    {
        return QStringLiteral("Verification complete. Open each plant to review its report.");
    }
    static QString interruptedNotice()
    {
        return QStringLiteral("Library verification interrupted. Resume in Admin Mode.");
    }

Q_SIGNALS:
    void changed();
    // The run ended: completed, stopped by the user, or failed with `error` (display text).
    void ended(bool completed, const QString& error);

private:
    QString root_;
    ResearchFactory factory_;
    AuditRunner* runner_ = nullptr;
    bool auditing_ = false;
    int percent_ = 0;
    QString stage_;
};
