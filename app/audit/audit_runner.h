#pragma once
#include "audit/library_audit.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class QThread;

// Runs one audit at a time on a thread of its own and reports it as task messages, delivered on the
// runner's thread: "audit_progress" (percent, stage), "audit_complete" and "audit_error" (message).
// Destroying the runner cancels the audit before its next entry and waits for the thread.
class AuditRunner : public QObject {
    Q_OBJECT
public:
    explicit AuditRunner(QObject* parent = nullptr);
    ~AuditRunner() override;

    bool running() const { return thread_ != nullptr; }
    // False (and nothing starts) while an audit runs.
    bool start(std::unique_ptr<AuditResearch> research, const QString& root);
    // The audit stops before its next entry, which stays queued.
    void cancel() { cancel_ = true; }

Q_SIGNALS:
    void message(const Json& message);

private:
    void post(Json message);

    QThread* thread_ = nullptr;
    std::atomic<bool> cancel_{false};
};
