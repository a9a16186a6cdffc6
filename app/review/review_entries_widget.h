#pragma once
#include "ui/icons.h"

#include <QWidget>
#include <functional>

class QAbstractButton;

// One settings list entry of the review area: an icon, a title and its explanation, a chevron; the whole
// row is the button.
QAbstractButton* makeReviewListEntry(IconName icon, const QString& objectName, const QString& title,
                                     const QString& subtitle, QWidget* parent);

// The settings tab's two entries into the review pages: "Student Pre-Submission Check" and "Instructor
// Grading". Activating one calls `open` with whether the instructor page was chosen. They stay enabled
// while a library flow is busy; the home screen decides whether the page opens.
class ReviewEntriesWidget : public QWidget {
    Q_OBJECT
public:
    ReviewEntriesWidget(std::function<void(bool instructor)> open, QWidget* parent = nullptr);
};
