#pragma once
#include <QWidget>
#include <functional>

// The settings tab's two entries into the review pages: "Student Pre-Submission Check" and "Instructor
// Grading". Activating one calls `open` with whether the instructor page was chosen. They stay enabled
// while a library flow is busy; the home screen decides whether the page opens.
class ReviewEntriesWidget : public QWidget {
    Q_OBJECT
public:
    ReviewEntriesWidget(std::function<void(bool instructor)> open, QWidget* parent = nullptr);
};
