#pragma once
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

// The research and audit status the home screen shows, fed by the background runner's task messages.
// Reset when the screen is created; restore() picks up a draft or a failure left on disk by an earlier run.
class ResearchHomeState : public QObject {
    Q_OBJECT
public:
    explicit ResearchHomeState(QObject* parent = nullptr);

    bool researching() const { return researching_; }
    int percent() const { return percent_; }
    const QString& stage() const { return stage_; }
    bool draftReady() const { return draftReady_; }
    const std::optional<QString>& failure() const { return failure_; }
    bool auditing() const { return auditing_; }
    int auditPercent() const { return auditPercent_; }

    // A draft file on disk means "draft ready"; a failure file shows its text.
    void restore(const QString& root);
    // Applies one task message: progress, complete, error, cancelled and the audit messages.
    void handle(const QVariantMap& message);
    // A job message was accepted by the runner.
    void started();
    void clearFailure();
    // The draft was saved from the editor or discarded.
    void draftDone();
    void discarded();

Q_SIGNALS:
    void changed();

private:
    bool researching_ = false;
    int percent_ = 0;
    QString stage_;
    bool draftReady_ = false;
    std::optional<QString> failure_;
    bool auditing_ = false;
    int auditPercent_ = 0;
};
