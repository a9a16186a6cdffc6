#pragma once
#include <QWidget>

class ResearchHomeState;
class Chip;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

// Under the page title on every page of the home screen: the research progress line while a job runs and
// the banner of a draft waiting for review.
class ResearchStatusWidget : public QWidget {
    Q_OBJECT
public:
    explicit ResearchStatusWidget(QWidget* parent = nullptr);
    void showState(const ResearchHomeState& state);

Q_SIGNALS:
    void reviewRequested();
    void discardRequested();

private:
    QWidget* progress_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* line_ = nullptr;
    QWidget* banner_ = nullptr;
};

// In the app bar: the audit and research percent chips and the bell of a draft ready for review.
class ResearchIndicatorsWidget : public QWidget {
    Q_OBJECT
public:
    explicit ResearchIndicatorsWidget(QWidget* parent = nullptr);
    void showState(const ResearchHomeState& state);

Q_SIGNALS:
    void reviewRequested();

private:
    Chip* auditChip_ = nullptr;
    Chip* researchChip_ = nullptr;
    QToolButton* bell_ = nullptr;
};
