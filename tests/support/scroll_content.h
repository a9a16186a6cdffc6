#pragma once
#include <QApplication>
#include <QScrollArea>
#include <QWidget>

// How far a scroll area's content reaches below both its viewport and the lowest widget the user can see
// in it: zero (or the content's bottom margin) when the content ends where its last widget ends.
inline int blankBelowContent(QScrollArea* area)
{
    QApplication::processEvents();
    QWidget* content = area->widget();
    int lowest = 0;
    for (QWidget* child : content->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(content) || child->width() <= 0 || child->height() <= 0)
            continue;
        lowest = std::max(lowest, child->mapTo(content, QPoint(0, child->height())).y());
    }
    return content->height() - std::max(lowest, area->viewport()->height());
}
