#pragma once
#include <QString>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

// The title bar of a page pushed over the home screen: a back button, the title (objectName
// `titleName`) and, when `actionName` is given, an action button at the right whose icon the caller sets.
struct PageTitleBar {
    QWidget* bar = nullptr;
    QToolButton* back = nullptr;
    QLabel* title = nullptr;
    QToolButton* action = nullptr;
};
PageTitleBar buildPageTitleBar(QWidget* parent, const QString& titleText, const QString& titleName,
                               const QString& actionName = QString(), const QString& actionTip = QString());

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
    QString titleName;  // objectName of the title label
    QString scrollName; // objectName of the scroll area
    int maxColumnWidth = 1000;
    int columnSpacing = 10;
    QString actionName; // objectName of the action button; empty for none
    QString actionTip;
};

// Builds the scaffold into `page` (which must have no layout yet). The action's icon is set by the caller.
PageScaffold buildPageScaffold(QWidget* page, const PageScaffoldSpec& spec);

// A tab's body: `content` centred between stretches (16 px side margins) in a frameless scroll area
// without a horizontal bar and without a tab stop of its own, filling `page` (which must have no layout
// yet) edge to edge.
struct CentredColumn {
    QScrollArea* scroll = nullptr;
    QVBoxLayout* outer = nullptr; // the page's own layout, for views shown instead of the scroll area
};
CentredColumn buildCentredColumn(QWidget* page, QWidget* content, const QString& scrollName);

// The body of a page whose views scroll themselves (tables, card lists): a column centred and capped at
// `maxWidth`, added to `outer` with the stretch; returns the column's layout (no margins, caller's spacing).
QVBoxLayout* addCappedBody(QWidget* page, QVBoxLayout* outer, int maxWidth);
