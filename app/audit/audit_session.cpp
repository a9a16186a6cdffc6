/*
 * Tracks one library verification from start to end for the user interface. refusal() checks the
 * state, the runner and the credentials, and resume() runs those checks before it hands a job to
 * the shared background runner. From then on handleMessage() moves percent_, stage_ and auditing_
 * along from the runner's messages and emits changed() and ended(). A runner has to be set first,
 * otherwise resume() returns a reason and sends nothing.
 */
#include "audit/audit_session.h"

#include "audit/audit_job.h"
#include "core/errors.h"
#include "research/api_key_store.h"
#include "research/research_background.h"
#include "storage/storage.h"

AuditSession::AuditSession(PlantStorage& storage, QObject* parent) : QObject(parent), storage_(storage)
{
    AuditJob::registerJobKind();
    PlantStorage* library = &storage_;
    // Runs on every refusal() and resume(), so a key or model changed in Settings counts from the
    // next check.
    credentials_ = [library] {
        Credentials c;
        c.apiKey = ApiKeyStore::instance().key();
        c.model = library->setting(ResearchModel::SettingKey).value_or(ResearchModel::Default).trimmed();
        // value_or covers a missing setting; this covers one that holds only spaces.
        if (c.model.isEmpty())
            c.model = ResearchModel::Default;
        return c;
    };
}

AuditSession::~AuditSession() = default;

void AuditSession::setRunner(ResearchBackground* runner)
{
    // Without this, a replaced runner would still drive the state, and setting the same runner
    // twice would handle each message twice.
    if (runner_)
        disconnect(runner_, nullptr, this, nullptr);
    runner_ = runner;
    if (runner_)
        connect(runner_, &ResearchBackground::message, this, &AuditSession::handleMessage);
}

QString AuditSession::completeNotice()
{
    return QStringLiteral("Verification complete. Open each plant to review its report.");
}

QString AuditSession::interruptedNotice()
{
    return QStringLiteral("Library verification interrupted. Resume it in Settings, under Library verification.");
}

QString AuditSession::refusal(Credentials* credentials) const
{
    if (auditing_)
        return QStringLiteral("A library verification is already running.");
    if (!runner_)
        return QStringLiteral("Research is not available on this device.");
    Credentials found;
    try {
        // The callback may throw; its error then becomes the refusal text instead of reaching the
        // caller.
        found = credentials_ ? credentials_() : Credentials{};
    } catch (const std::exception& error) {
        return errorDisplayText(error);
    }
    if (found.apiKey.trimmed().isEmpty())
        return QStringLiteral("An OpenAI API key is required. Add it in Settings first.");
    if (credentials)
        *credentials = found;
    return QString();
}

QString AuditSession::resume()
{
    Credentials credentials;
    if (const QString refused = refusal(&credentials); !refused.isEmpty())
        return refused;
    const QVariantMap job{{QStringLiteral("action"), QStringLiteral("audit")},
                          {QStringLiteral("root"), storage_.root()},
                          {QStringLiteral("apiKey"), credentials.apiKey},
                          {QStringLiteral("model"), credentials.model},
                          {QStringLiteral("deviceId"), storage_.deviceId()}};
    if (!runner_->send(job))
        return QStringLiteral("Another research job is running. Try again when it has finished.");
    // State changes only once the runner has taken the job, so a refused start leaves the last
    // percent and stage as they were.
    auditing_ = true;
    percent_ = 0;
    stage_.clear();
    Q_EMIT changed();
    return QString();
}

void AuditSession::stop()
{
    if (!auditing_ || !runner_)
        return;
    // The runner cancels its job and waits for it; the cancelled entry stays at the head of the queue.
    runner_->stop();
    runner_->start();
}

void AuditSession::handleMessage(const QVariantMap& message)
{
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("audit_progress")) {
        // Progress alone marks an audit as running, even one that resume() did not start.
        auditing_ = true;
        const QVariant percent = message.value(QStringLiteral("percent"));
        if (percent.canConvert<int>())
            percent_ = std::clamp(percent.toInt(), 0, 100);
        stage_ = message.value(QStringLiteral("stage")).toString();
        Q_EMIT changed();
    } else if (type == QLatin1String("audit_complete") || type == QLatin1String("audit_error")) {
        auditing_ = false;
        const QString error =
            type == QLatin1String("audit_error") ? message.value(QStringLiteral("message")).toString() : QString();
        // auditing_ is already false when both signals go out, so a slot on ended() can call
        // resume() again.
        Q_EMIT changed();
        Q_EMIT ended(type == QLatin1String("audit_complete"), error);
    }
}
