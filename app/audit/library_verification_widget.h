#pragma once
#include <QWidget>

class AuditSession;
class PlantStorage;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

// The settings tab's "Library verification" entry: pick one course-list batch or every entry, start an
// audit of it, follow its progress, stop it, and resume an unfinished queue (also after a restart).
class LibraryVerificationWidget : public QWidget {
    Q_OBJECT
public:
    LibraryVerificationWidget(PlantStorage& storage, AuditSession& session, QWidget* parent = nullptr);

    // Re-reads the queue and progress files and shows what they say.
    void refreshStatus();
    // While another long flow (research, a library transfer) runs, nothing can be started or resumed.
    void setStartBlocked(bool blocked);

private:
    void start();
    void queueAndRun();
    // Shows why a verification cannot start and returns true, or returns false when it can.
    bool refuseStart();
    void resume();
    void showRunning();

    PlantStorage& storage_;
    AuditSession& session_;
    QComboBox* batchCombo_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* resumeButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* stageLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    int unfinished_ = 0;
    bool queueing_ = false;
    bool blocked_ = false;
};
