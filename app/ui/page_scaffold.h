#pragma once
#include <QString>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

// The frame of a page pushed over the home screen: a title bar with a back button, the title and an
// optional action at the right, above a scrolling body whose content column is centred and capped.
struct PageScaffold {
    QToolButton* back = nullptr;
    QLabel* title = nullptr;
    QToolButton* action = nullptr; // null unless an action icon was asked for
    QScrollArea* scroll = nullptr;
    QVBoxLayout* column = nullptr;
};

struct PageScaffoldSpec {
    QString titleName;    // objectName of the title label
    QString scrollName;   // objectName of the scroll area
    int maxColumnWidth = 1000;
    int columnSpacing = 10;
    QString actionName;   // objectName of the action button; empty for none
    QString actionTip;
};

// Builds the scaffold into `page` (which must have no layout yet). The action's icon is set by the caller.
PageScaffold buildPageScaffold(QWidget* page, const PageScaffoldSpec& spec);
