#pragma once
#include <QLayout>
#include <QWidget>

// Empties a layout that is rebuilt from new state. Its widgets leave the tree at once, so lookups and
// layouts no longer see them, and are deleted once their pending events have run.
inline void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}
