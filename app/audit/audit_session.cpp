#include "audit/audit_session.h"

#include "audit/audit_runner.h"

AuditSession::AuditSession(QString root, QObject* parent) : QObject(parent), root_(std::move(root))
{
    runner_ = new AuditRunner(this);
    connect(runner_, &AuditRunner::message, this, &AuditSession::handleMessage);
}

AuditSession::~AuditSession() = default;

QString AuditSession::resume()
{
    if (auditing_ || runner_->running())
        return QStringLiteral("A library verification is already running.");
    if (!factory_)
        return QStringLiteral("Research is not available on this device.");
    std::unique_ptr<AuditResearch> research;
    try {
        research = factory_();
    } catch (const std::exception& error) {
        return errorDisplayText(error);
    }
    if (!research || !runner_->start(std::move(research), root_))
        return QStringLiteral("Research is not available on this device.");
    auditing_ = true;
    percent_ = 0;
    stage_.clear();
    Q_EMIT changed();
    return QString();
}

void AuditSession::stop()
{
    runner_->cancel();
}

void AuditSession::handleMessage(const Json& message)
{
    if (!message.is_object())
        return;
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string())
        return;
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "audit_progress") {
        const auto percent = message.find("percent");
        const auto stage = message.find("stage");
        auditing_ = true;
        if (percent != message.end() && percent->is_number_integer())
            percent_ = int(std::clamp<qint64>(percent->get<qint64>(), 0, 100));
        if (stage != message.end() && stage->is_string())
            stage_ = json::toQString(*stage);
        Q_EMIT changed();
    } else if (kind == "audit_complete" || kind == "audit_cancelled" || kind == "audit_error") {
        auditing_ = false;
        QString error;
        if (kind == "audit_error") {
            const auto text = message.find("message");
            error = text != message.end() && text->is_string() ? json::toQString(*text)
                                                               : QStringLiteral("The verification stopped.");
        }
        Q_EMIT changed();
        Q_EMIT ended(kind == "audit_complete", error);
    }
}
