#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

class PlantStorage;
class QWidget;
class ResearchAddPage;
class ResearchBackground;
class ResearchHomeState;
class ResearchIndicatorsWidget;
class ResearchSettingsWidget;
class ResearchStatusWidget;

// The home screen's side of research: it starts jobs on the background runner, turns the runner's messages
// into the shown state, and reviews or discards the pending draft. The home screen places its widgets.
class ResearchFlowView : public QObject {
    Q_OBJECT
public:
    // `context` is the page the editor is pushed over (the home frame).
    ResearchFlowView(PlantStorage& storage, QWidget* context);
    ~ResearchFlowView() override;

    // The runner belongs to the root application; it may be absent (research then reports it is unavailable).
    void setRunner(ResearchBackground* runner);
    void setEntryCount(int count);
    // While an audit or a library transfer runs, no research starts.
    void setStartBlocked(bool blocked);

    ResearchAddPage* addPage() const { return addPage_; }
    ResearchStatusWidget* statusWidget() const { return status_; }
    ResearchIndicatorsWidget* indicators() const { return indicators_; }
    ResearchSettingsWidget* makeSettingsSection(QWidget* parent);
    const ResearchHomeState& state() const { return *state_; }
    ResearchHomeState& state() { return *state_; }

    void startResearch(const QString& name, const QString& kind, const QString& typedKey);
    void _reviewResearchDraft();
    void _discardResearch();

Q_SIGNALS:
    void manualEntryRequested();
    // The library may have changed (an entry was saved from the draft).
    void libraryChanged();

private:
    void show();
    // The rest of a start once the name is known to be new: stores a typed key, replaces a draft, sends.
    void startChecked(const QString& name, const QString& kind, const QString& typedKey, const QString& key);
    void send(const QString& name, const QString& kind, const QString& key);
    void closeFailure();

    PlantStorage& storage_;
    QWidget* context_;
    ResearchHomeState* state_;
    QPointer<ResearchBackground> runner_;
    ResearchAddPage* addPage_;
    ResearchStatusWidget* status_;
    ResearchIndicatorsWidget* indicators_;
    int entryCount_ = 0;
    bool reviewing_ = false;
    bool checkingName_ = false;
    bool startBlocked_ = false;
};
