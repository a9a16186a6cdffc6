#pragma once
#include "quiz/quiz_engine.h"
#include "storage/plant.h"

#include <QList>
#include <QStringList>
#include <QWidget>
#include <optional>

class PlantStorage;
class QCheckBox;
class QLabel;
class QProgressBar;
class QScrollArea;
class StudyPage;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QuizPhotoWidget;
template <typename T> class QFutureWatcher;

// The home screen's quiz tab: the setup view (question kinds, photo categories, start), one question at a time
// with immediate feedback, and the final score. Nothing is stored; the home screen builds a fresh page each time
// the tab is selected, so a running quiz and its choices last only as long as the page.
class QuizPage : public QWidget {
    Q_OBJECT
public:
    // `plants` are the home screen's live entries in library order; `storage` outlives the page.
    QuizPage(QList<Plant> plants, PlantStorage& storage, QWidget* parent = nullptr);
    ~QuizPage() override;

    static QString modeLabel(QuizMode mode);

    // Prepares a quiz from the current selection on a worker; a second start while one is prepared is refused.
    void start();
    // Forgets the running quiz and returns to the setup view; the selection stays.
    void reset();
    // "End quiz": asks before throwing away a quiz with answers, then resets.
    void requestEnd();
    // Shows spaced-repetition study in place of the quiz; its "Back to quiz" returns here.
    void openStudy();

protected:
    // Number keys 1 to 4 answer, Enter moves on, as in other study tools.
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Prepared {
        QList<QuizQuestion> questions;
        bool failed = false;
    };

    QWidget* _buildSetupView();
    QWidget* _buildQuestionView();
    QWidget* _buildCompletionView();
    void _prepared();
    void _render();
    void _refreshSetup();
    void _showQuestion();
    void _refreshAnswer();
    void _choose(int choice);
    void _advance();
    void _keepAnswerInView();
    void _toggleMode(QuizMode mode, bool on);
    void _toggleCategory(const QString& category, bool on);
    bool _canStart() const;

    QList<Plant> plants_;
    PlantStorage& storage_;

    QList<QuizMode> modes_;
    QStringList categories_;
    QList<QuizQuestion> questions_;
    int index_ = 0;
    int score_ = 0;
    std::optional<QString> chosen_;
    bool done_ = false;
    bool busy_ = false;
    std::optional<QString> message_;

    QFutureWatcher<Prepared>* prepareWatcher_;
    QScrollArea* scroll_;
    QVBoxLayout* outer_;
    StudyPage* study_ = nullptr;

    QWidget* setupView_;
    QList<QCheckBox*> modeBoxes_;
    QCheckBox* randomMixBox_;
    QWidget* categorySection_;
    QList<QCheckBox*> categoryBoxes_;
    QPushButton* startButton_;
    QProgressBar* preparingBar_;
    QLabel* messageLabel_;

    QWidget* questionView_;
    QLabel* countLabel_;
    QLabel* scoreLabel_;
    QProgressBar* progressBar_;
    QLabel* promptLabel_;
    QVBoxLayout* photoSlot_;
    QuizPhotoWidget* photoWidget_ = nullptr;
    QVBoxLayout* choiceLayout_;
    QList<QPushButton*> choiceButtons_;
    QWidget* answerRow_;
    QLabel* feedbackLabel_;
    QPushButton* nextButton_;

    QWidget* completionView_;
    QLabel* resultLabel_;
};
