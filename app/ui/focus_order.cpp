/*
 * Sets the tab order to follow the layouts and keeps scroll positions across a change.
 * applyReadingTabOrder walks the tree depth first into one list and links neighbours;
 * ScrollPositionsKept records positions when constructed and restores them when destroyed, so its
 * scope must enclose the change.
 */
#include "ui/focus_order.h"

#include <QAbstractScrollArea>
#include <QLayout>
#include <QList>
#include <QScrollBar>
#include <QSet>
#include <QWidget>

namespace {

void collect(QWidget* widget, QList<QWidget*>& out, QSet<QWidget*>& seen);

void collectLayout(QLayout* layout, QList<QWidget*>& out, QSet<QWidget*>& seen)
{
    for (int i = 0; i < layout->count(); ++i) {
        // Spacers hold neither a widget nor a layout and are passed over.
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget())
            collect(w, out, seen);
        else if (QLayout* inner = item->layout())
            collectLayout(inner, out, seen);
    }
}

void collect(QWidget* widget, QList<QWidget*>& out, QSet<QWidget*>& seen)
{
    // The children pass meets widgets the layout already gave; `seen` keeps their first place.
    // Windows are left out with all they contain.
    if (seen.contains(widget) || widget->isWindow())
        return;
    seen.insert(widget);
    // A widget whose focus goes to a proxy is ordered through that proxy.
    if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy())
        out.append(widget);
    if (QLayout* layout = widget->layout())
        collectLayout(layout, out, seen);
    // Children placed by hand (flows, scroll areas' contents) keep the order they were added in.
    for (QObject* child : widget->children())
        if (child->isWidgetType())
            collect(static_cast<QWidget*>(child), out, seen);
}

} // namespace

void applyReadingTabOrder(QWidget* root)
{
    if (!root)
        return;
    QList<QWidget*> order;
    QSet<QWidget*> seen;
    collect(root, order, seen);
    order.removeAll(root);
    // Linked front to back, as each call places the second widget after the first: a, b, c gives
    // a-b, then b-c.
    for (int i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

ScrollPositionsKept::ScrollPositionsKept(QWidget* inside, Scope scope)
{
    const auto keep = [this](QAbstractScrollArea* area) {
        kept_.append({area, {area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()}});
    };
    // Starts at the parent, so `inside` itself is not recorded.
    for (QWidget* w = inside ? inside->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
            keep(area);
    if (inside && scope == Scope::AroundAndWithin)
        for (QAbstractScrollArea* area : inside->findChildren<QAbstractScrollArea*>())
            keep(area);
}

ScrollPositionsKept::~ScrollPositionsKept()
{
    for (const auto& [area, position] : kept_) {
        if (!area)
            continue;
        // setValue clamps to the current range: a saved 900 becomes 600 if the maximum is now 600.
        area->horizontalScrollBar()->setValue(position.x());
        area->verticalScrollBar()->setValue(position.y());
    }
}
