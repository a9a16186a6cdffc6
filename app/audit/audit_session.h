#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>

class PlantStorage;
class ResearchBackground;

// The home screen's audit state: whether an audit runs, its last percent and stage, and how the last run
// ended. It starts "audit" jobs on the background runner and learns everything else from the runner's task
// messages, so showing progress never reads the library.
class AuditSession : public QObject {
    Q_OBJECT
public:
    struct Credentials {
        QString apiKey;
        QString model;
    };

    explicit AuditSession(PlantStorage& storage, QObject* parent = nullptr);
    ~AuditSession() override;

    // The background runner shared with research (owned by the root application), so one job runs at a time.
    // Without one, audits report that research is unavailable.
    void setRunner(ResearchBackground* runner);

    // Where the key and model come from; by default the stored API key and the "research_model" setting.
    void setCredentials(std::function<Credentials()> credentials) { credentials_ = std::move(credentials); }

    bool auditing() const { return auditing_; }
    int percent() const { return percent_; }
    const QString& stage() const { return stage_; }

    // Why an audit cannot start now (one running, no runner, no API key), or empty when it can; checked
    // before anything is written. Fills `credentials` when it can.
    QString refusal(Credentials* credentials = nullptr) const;
    // Sends the "audit" job for the queue on disk. Returns the reason when nothing starts.
    QString resume();
    // Cancels the running audit; the entry being researched stays queued.
    void stop();

    // Applies one task message ("audit_progress", "audit_complete", "audit_error"); others are ignored.
    void handleMessage(const QVariantMap& message);

    static QString completeNotice();
    static QString interruptedNotice();

Q_SIGNALS:
    void changed();
    // The run ended: completed, or not with `error` (display text).
    void ended(bool completed, const QString& error);

private:
    PlantStorage& storage_;
    QPointer<ResearchBackground> runner_;
    std::function<Credentials()> credentials_;
    bool auditing_ = false;
    int percent_ = 0;
    QString stage_;
};
