/*
 * Holds the research and audit status and emits changed() after each update, which is what redraws
 * the screen. restore() fills it from disk, handle() applies runner messages, and the other
 * methods record what the user's actions led to.
 */
#include "research/research_home_state.h"

#include "core/platform_files.h"
#include "research/research_job.h"

ResearchHomeState::ResearchHomeState(QObject* parent) : QObject(parent) {}

void ResearchHomeState::restore(const QString& root)
{
    draftReady_ = entryType(ResearchJobs::draftFile(root)) == EntryType::File;
    failure_ = ResearchJobs::readFailure(root);
    Q_EMIT changed();
}

void ResearchHomeState::handle(const QVariantMap& message)
{
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("progress")) {
        researching_ = true;
        // Clamped to 0 to 100: 130 is shown as 100, and a missing percent reads as 0.
        percent_ = qBound(0, message.value(QStringLiteral("percent")).toInt(), 100);
        stage_ = message.value(QStringLiteral("stage")).toString();
    } else if (type == QLatin1String("complete")) {
        researching_ = false;
        draftReady_ = true;
        failure_.reset();
    } else if (type == QLatin1String("cancelled")) {
        // An earlier draft or failure stays as it was, since a cancelled job records nothing.
        researching_ = false;
    } else if (type == QLatin1String("error")) {
        researching_ = false;
        failure_ = message.value(QStringLiteral("message")).toString();
    } else if (type == QLatin1String("audit_progress")) {
        auditing_ = true;
        auditPercent_ = qBound(0, message.value(QStringLiteral("percent")).toInt(), 100);
    } else if (type == QLatin1String("audit_complete") || type == QLatin1String("audit_error")) {
        // Only the end of the audit is noted here; its result is not kept.
        auditing_ = false;
    } else {
        // An unknown type changes nothing, so no redraw is triggered.
        return;
    }
    Q_EMIT changed();
}

void ResearchHomeState::started()
{
    researching_ = true;
    percent_ = 0;
    stage_ = QStringLiteral("Starting research");
    failure_.reset();
    Q_EMIT changed();
}

void ResearchHomeState::clearFailure()
{
    failure_.reset();
    Q_EMIT changed();
}

void ResearchHomeState::draftDone()
{
    draftReady_ = false;
    Q_EMIT changed();
}

void ResearchHomeState::discarded()
{
    draftReady_ = false;
    failure_.reset();
    percent_ = 0;
    stage_.clear();
    Q_EMIT changed();
}
