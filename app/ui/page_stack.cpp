/*
 * Keeps pages in a stack whose index 0 is never closed, and shows the last one.
 */
#include "ui/page_stack.h"

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) { setObjectName(QStringLiteral("pageStack")); }

void PageStack::push(QWidget* page)
{
    addWidget(page);
    setCurrentWidget(page);
}

void PageStack::closePage(QWidget* page)
{
    const int index = indexOf(page);
    // Covers the bottom page and, with -1, a widget that is not in the stack.
    if (index <= 0)
        return;
    while (count() > index) {
        QWidget* w = widget(count() - 1);
        removeWidget(w);
        // Deferred because a page may be closing itself from its own code.
        w->deleteLater();
    }
    setCurrentIndex(count() - 1);
    Q_EMIT pageClosed(currentWidget());
}

QWidget* PageStack::top() const { return currentWidget(); }

PageStack* PageStack::of(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* stack = qobject_cast<PageStack*>(w))
            return stack;
    return nullptr;
}
