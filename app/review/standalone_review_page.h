#pragma once
#include "review/completeness.h"
#include "review/standalone_plant_audit_page.h"

#include <QFuture>
#include <QList>
#include <QWidget>
#include <memory>

class BusyIndicator;
class GradeMarks;
class GradingTableModel;
class GradingTableView;
class PlantStorage;
class GradingCountsWidget;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;
class ReviewCardListView;
class ReviewCardModel;
template <typename T> class QFutureWatcher;

// The completeness review of the whole library, for a student before submission or for the instructor.
// The student page lists one card per entry with its automatic result. The instructor page unlocks
// Instructor Mode with the instructor password; then it loads the marks, shows the grading table and
// exports the CSV report. Instructor Mode is never stored: it starts locked each time the page opens.
class StandaloneReviewPage : public QWidget {
    Q_OBJECT
public:
    StandaloneReviewPage(PlantStorage& storage, bool instructor, CorrectAction onCorrect, QWidget* parent = nullptr);
    ~StandaloneReviewPage() override;

    // Loads the marks (while unlocked) and inspects every entry off the UI thread; a failure becomes the
    // page's error and the previous results stay.
    void reload();
    // Asks for the instructor password; the right one unlocks and reloads.
    void unlock();
    // "Grade student bundles…" (unlocked only): the class grading page over this one.
    void openClassGrading();
    void lock();
    // Writes the CSV report of the results on screen.
    void exportGrades();
    void changePassword();
    void openAudit(int row);
    // Back to the screen below (back button, Escape, Alt+Left).
    void leave();
    static QString summary(const AuditResult& result, const QString& section)
    {
        return sectionSummary(result, section);
    }

    bool isInstructor() const { return instructor_; }
    bool isUnlocked() const { return unlocked_; }
    bool isLoading() const { return loading_; }
    const QString& error() const { return error_; }
    const QList<AuditResult>& results() const { return results_; }
    GradingTableModel* tableModel() const { return tableModel_; }
    ReviewCardModel* cardModel() const { return cardModel_; }

Q_SIGNALS:
    // A reload finished (successfully or with an error) and the page shows its outcome.
    void reloaded();
    // An export finished; the notice tells how.
    void exported();

private:
    struct Loaded;

    void build();
    void render();
    void updateProgress();
    void updateEnablement();
    void onPageClosed(QWidget* remaining);
    // After an unlock with the built-in default: asks for a password of the instructor's own.
    void askForOwnPassword();
    void storeNewPassword(const QString& password);

    PlantStorage& storage_;
    const bool instructor_;
    CorrectAction onCorrect_;
    std::shared_ptr<GradeMarks> marks_;
    QList<AuditResult> results_;
    bool unlocked_ = false;
    bool loading_ = true;
    bool verifying_ = false;
    bool exporting_ = false;
    QString error_;
    int generation_ = 0;
    std::shared_ptr<InspectProgress> progress_;
    QFutureWatcher<Loaded>* watcher_ = nullptr;

    QToolButton* refresh_ = nullptr;
    QStackedWidget* states_ = nullptr;
    BusyIndicator* spinner_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* unlockButton_ = nullptr;
    QPushButton* lockButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* changePasswordButton_ = nullptr;
    QPushButton* gradeBundlesButton_ = nullptr;
    GradingCountsWidget* counts_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QStackedWidget* views_ = nullptr;
    GradingTableModel* tableModel_ = nullptr;
    GradingTableView* table_ = nullptr;
    ReviewCardModel* cardModel_ = nullptr;
    ReviewCardListView* cards_ = nullptr;
};
