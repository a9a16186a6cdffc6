#pragma once
#include "audit/library_audit.h"
#include "core/http_client.h"

#include <QVariantMap>
#include <atomic>
#include <memory>

struct BackgroundJobContext;

// Audit research on the research service: botanical research for plants, the kind's research for the
// others, and photo research into the audit folder. A failure of the service as a whole (refused key, rate
// limit, server error, unknown model, a redirect away from the service, a web page in place of its answer,
// no connection, time-out, cancellation) is raised as ResearchServiceError, so the run stops with the entry
// still queued; every other failure belongs to the entry.
class ServiceAuditResearch : public AuditResearch {
public:
    ServiceAuditResearch(std::shared_ptr<HttpClient> http, const std::atomic_bool* cancel, QString apiKey,
                         QString deviceId, QString model);

    Plant research(const Plant& entry) override;
    AuditPhotoSearch collectPhotos(const QString& latin, const QStringList& sources, const QString& folder,
                                   const QStringList& categories, const QString& entryKind) override;

private:
    std::shared_ptr<HttpClient> http_;
    const std::atomic_bool* cancel_;
    QString apiKey_;
    QString deviceId_;
    QString model_;
};

namespace AuditJob {

// The "audit" job of the background runner: reads root, apiKey, model and deviceId from the message, works
// the queue and reports "audit_progress", then "audit_complete" or "audit_error", with the notification
// texts of each. Single entries' failures are recorded in their reports, not as a job failure.
void run(const QVariantMap& message, const BackgroundJobContext& context);

// Registers the job kind with the background runner (once; later calls do nothing).
void registerJobKind();

} // namespace AuditJob
