#pragma once
#include "quiz/study_deck.h"
#include "quiz/study_store.h"
#include "storage/plant.h"

#include <QList>
#include <QRandomGenerator>
#include <QWidget>
#include <memory>
#include <optional>

class PlantStorage;
class QCheckBox;
class QGridLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QVBoxLayout;
class QuizPhotoWidget;
class StudyChartWidget;
template <typename T> class QFutureWatcher;

// Spaced-repetition study on the quiz tab: the start page (scope, answer style, daily new cards, what is due,
// the 14-day chart and the share learned per course batch), one card at a time graded Again / Hard / Good /
// Easy, and a summary when the session ends. Every grade is written to the study file at once, so leaving the
// page (or the program) keeps what was studied. Photographs are read on a worker.
class StudyPage : public QWidget {
    Q_OBJECT
public:
    // `plants` are the home screen's entries; `storage` outlives the page.
    StudyPage(QList<Plant> plants, PlantStorage& storage, QWidget* parent = nullptr);
    ~StudyPage() override;

    bool isReady() const { return library_ != nullptr; }

Q_SIGNALS:
    // "Back to quiz".
    void closeRequested();

protected:
    // Space shows the answer, 1–4 choose and then grade, Enter takes the suggested grade, Escape ends.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Phase { asking, answered };

    QWidget* _buildStartView();
    QWidget* _buildCardView();
    QWidget* _buildSummaryView();
    void _loaded();
    void _refreshStart();
    StudyScope _scope() const;
    void _start();
    void _showCard();
    void _choose(int choice);
    void _check();
    void _reveal();
    void _answered(const QString& feedback, QList<StudyGrade> allowed, StudyGrade suggested);
    void _grade(StudyGrade grade);
    void _end(bool finished);
    void _showView(QWidget* view);
    void _layOutGrades();
    QString _dueText(qint64 dueAt) const;

    QList<Plant> plants_;
    PlantStorage& storage_;
    std::shared_ptr<const StudyLibrary> library_;
    std::unique_ptr<StudyStore> store_;
    QRandomGenerator random_;

    QList<StudyQueueItem> queue_;
    int index_ = 0;
    int dueInSession_ = 0, newInSession_ = 0;
    std::optional<StudyQuestion> question_;
    Phase phase_ = Phase::asking;
    QList<StudyGrade> allowed_;
    StudyGrade suggested_ = StudyGrade::good;
    QList<int> gradeCounts_ = {0, 0, 0, 0};

    QFutureWatcher<std::shared_ptr<const StudyLibrary>>* loadWatcher_;

    QWidget* startView_;
    QLabel* noticeLabel_;
    QComboBox* scopeBox_;
    QCheckBox* typeBox_;
    QSpinBox* dailyNewBox_;
    QLabel* dueLabel_;
    QPushButton* startButton_;
    QProgressBar* loadingBar_;
    StudyChartWidget* chart_;
    QVBoxLayout* batchLayout_;

    QWidget* cardView_;
    QLabel* countLabel_;
    QLabel* promptLabel_;
    QVBoxLayout* photoSlot_;
    QuizPhotoWidget* photoWidget_ = nullptr;
    QList<QPushButton*> choiceButtons_;
    QWidget* typedRow_;
    QLineEdit* answerEdit_;
    QPushButton* checkButton_;
    QPushButton* showButton_;
    QLabel* feedbackLabel_;
    QWidget* gradeRow_;
    QList<QPushButton*> gradeButtons_;
    QGridLayout* gradeGrid_;
    int gradeColumns_ = 0;

    QWidget* summaryView_;
    QLabel* summaryTitleLabel_;
    QLabel* summaryLabel_;
    QPushButton* summaryDoneButton_;
};
