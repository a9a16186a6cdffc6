/*
 * Runs a library audit as a background job and supplies the research calls it makes. The job entry
 * reads its settings from the message, builds a research object on the job's HTTP client and
 * cancel flag, and hands both that object and a progress callback to the audit loop. Both research
 * calls pass through one wrapper that separates a failing service from a failing entry. Progress,
 * completion and errors leave through the job context as messages and notifications, with the
 * diagnostics flow closed on either outcome.
 */
#include "audit/audit_job.h"

#include "audit/audit_session.h"
#include "core/diagnostics_log.h"
#include "research/photo_research.h"
#include "research/research.h"
#include "research/research_background.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"

namespace {

const QString AppTitle = QStringLiteral("Sorrelane");

// Service-wide network failures stop the whole run; anything else stays the entry's own failure.
template <typename Body> auto guarded(Body&& body)
{
    try {
        return body();
    } catch (const HttpError& error) {
        if (error.serviceWide())
            throw ResearchServiceError(error.sentence(), error.kindName());
        // The bare throw passes on the same exception object, so its concrete type survives.
        // Exceptions that are not HttpError never enter this handler and pass through unchanged.
        throw;
    }
}

QString requiredText(const QVariantMap& message, const QString& key)
{
    const QVariant value = message.value(key);
    // A missing key yields an invalid QVariant, whose type is not QString, so it is refused just
    // like a value of another type. An empty string has the right type and is returned as it is.
    if (value.typeId() != QMetaType::QString)
        throw StateError(QStringLiteral("The audit job has no ") + key + QStringLiteral("."));
    return value.toString();
}

} // namespace

// The cancel flag is borrowed, not owned, so it must outlive this object; the HTTP client is
// shared.
ServiceAuditResearch::ServiceAuditResearch(std::shared_ptr<HttpClient> http, const std::atomic_bool* cancel,
                                           QString apiKey, QString deviceId, QString model)
    : http_(std::move(http)), cancel_(cancel), apiKey_(std::move(apiKey)), deviceId_(std::move(deviceId)),
      model_(std::move(model))
{
}

Plant ServiceAuditResearch::research(const Plant& entry)
{
    return guarded([&] {
        NewPlantResearch research(http_, cancel_);
        const QString kind = EntryTypes::kind(entry);
        if (kind == EntryTypes::Plant)
            return research.research(apiKey_, deviceId_, entry.latin, model_, entry.id);
        return research.researchOther(apiKey_, deviceId_, kind, model_, entry.latin, entry.id);
    });
}

AuditPhotoSearch ServiceAuditResearch::collectPhotos(const QString& latin, const QStringList& sources,
                                                     const QString& folder, const QStringList& categories,
                                                     const QString& entryKind)
{
    return guarded([&] {
        PhotoResearch photos(http_, cancel_);
        const PhotoResearchResult result = photos.collect(latin, sources, folder, categories, entryKind);
        return AuditPhotoSearch{result.photos, result.warnings};
    });
}

namespace AuditJob {

void run(const QVariantMap& message, const BackgroundJobContext& context)
{
    // The error text is logged where the home screen shows it.
    DiagnosticsLog::flowStarted(QStringLiteral("audit"));
    try {
        if (!Catalog::isLoaded())
            Catalog::load();
        const QString root = requiredText(message, QStringLiteral("root"));
        // The order in which constructor arguments are evaluated is unspecified, so when several
        // of these values are missing, any one of them may be named in the error. The root is read
        // first, in its own statement.
        ServiceAuditResearch research(context.http, context.cancel, requiredText(message, QStringLiteral("apiKey")),
                                      requiredText(message, QStringLiteral("deviceId")),
                                      requiredText(message, QStringLiteral("model")));
        LibraryAudit::run(
            research,
            [&](int percent, const QString& stage) {
                context.send({{QStringLiteral("type"), QStringLiteral("audit_progress")},
                              {QStringLiteral("percent"), percent},
                              {QStringLiteral("stage"), stage}});
                context.notify(AppTitle, QStringLiteral("Library audit ") + QString::number(percent) +
                                             QStringLiteral("% · ") + stage);
            },
            root, context.cancel);
        // The audit can return normally after a stop request. Without this check a stopped run
        // would go on to report audit_complete.
        if (context.cancel && context.cancel->load())
            throw StateError(QStringLiteral("The verification was stopped. Resume continues with the next entry."));
        context.send({{QStringLiteral("type"), QStringLiteral("audit_complete")}});
        DiagnosticsLog::flowFinished(QStringLiteral("audit"), QStringLiteral("succeeded"));
        context.notify(AppTitle, AuditSession::completeNotice());
    } catch (const std::exception& error) {
        // The flag decides the outcome, not the exception: whatever was thrown, a set flag logs
        // "cancelled" and sends the stop sentence instead of the error's own text.
        const bool stopped = context.cancel && context.cancel->load();
        DiagnosticsLog::flowFinished(QStringLiteral("audit"),
                                     stopped ? QStringLiteral("cancelled") : QStringLiteral("failed"));
        context.send({{QStringLiteral("type"), QStringLiteral("audit_error")},
                      {QStringLiteral("message"),
                       stopped ? QStringLiteral("The verification was stopped. Resume continues with the next entry.")
                               : errorDisplayText(error)}});
        context.notify(AppTitle, AuditSession::interruptedNotice());
    }
}

void registerJobKind()
{
    // A function-local static is initialised once, even with concurrent callers, so later calls
    // skip the lambda.
    static const bool registered = [] {
        PlantResearchTaskHandler::registerJobKind(QStringLiteral("audit"), &AuditJob::run);
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace AuditJob
