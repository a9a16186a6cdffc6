#pragma once
#include <QWidget>

class ResearchHomeState;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Card;

// The "Add / Research" page: manual entry, the research card that starts a background research, and the
// status cards of a running job, a draft ready for review and a failed job.
class ResearchAddPage : public QWidget {
    Q_OBJECT
public:
    explicit ResearchAddPage(QWidget* parent = nullptr);

    // Shows the state; `hasKey` hides the key input, `entryCount` is the number of library entries shown;
    // `startBlocked` disables starting while another long flow of the home screen runs.
    void showState(const ResearchHomeState& state, bool hasKey, int entryCount, bool startBlocked = false);
    // Empties the key input once a research has started (the key is stored by then).
    void clearKey();
    // Empties the name once its research has completed; a failed research keeps it for another try.
    void clearName();

Q_SIGNALS:
    void manualEntryRequested();
    // `typedKey` is empty when the stored key is to be used.
    void researchRequested(const QString& name, const QString& kind, const QString& typedKey);
    void reviewRequested();
    void failureCloseRequested();

private:
    void requestResearch();

    QComboBox* kind_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* key_ = nullptr;
    QLabel* keyHint_ = nullptr;
    QPushButton* start_ = nullptr;
    Card* researching_ = nullptr;
    QLabel* researchingTitle_ = nullptr;
    QLabel* researchingStage_ = nullptr;
    QLabel* researchingPercent_ = nullptr;
    Card* draftReady_ = nullptr;
    Card* failure_ = nullptr;
    QLabel* failureText_ = nullptr;
    QLabel* count_ = nullptr;
};
