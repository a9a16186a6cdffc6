#pragma once

class QWidget;

// Sets the Tab order of every focusable widget under `root` to its reading order: the order of the layouts
// the widgets sit in (top to bottom, left to right, as the page is built), with widgets outside any layout
// in the order they were added. Pages call it after they add widgets later (photo cards, result cards), which
// Qt would otherwise put at the end of the order.
void applyReadingTabOrder(QWidget* root);

#include <QList>
#include <QPoint>
#include <QPointer>
#include <utility>

class QAbstractScrollArea;

// Keeps the scroll positions of the scroll areas around `inside` while it lives. Disabling the control
// that its window remembers as focused (also while a file dialog or another window is active) makes Qt
// pass the focus to the next control in the chain, and the scroll area around it jumps to show it; the
// page should stay where the user left it. `Scope::Within` keeps every scroll area inside `inside` as
// well, for a busy switch that disables controls all over a screen.
class ScrollPositionsKept {
public:
    enum class Scope { Around, AroundAndWithin };
    explicit ScrollPositionsKept(QWidget* inside, Scope scope = Scope::Around);
    ~ScrollPositionsKept();
    ScrollPositionsKept(const ScrollPositionsKept&) = delete;
    ScrollPositionsKept& operator=(const ScrollPositionsKept&) = delete;

private:
    QList<std::pair<QPointer<QAbstractScrollArea>, QPoint>> kept_;
};
