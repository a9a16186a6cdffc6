#include "ui/flow_widget.h"

#include <QEvent>

FlowWidget::FlowWidget(QWidget* parent, int gap) : QWidget(parent), gap_(gap)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FlowWidget::add(QWidget* widget)
{
    widget->setParent(this);
    items_.append(widget);
    updateGeometry();
}

QSize FlowWidget::sizeHint() const
{
    int width = 0;
    for (QWidget* item : items_)
        if (!item->isHidden())
            width += item->sizeHint().width() + (width > 0 ? gap_ : 0);
    return {width, arrange(width, false)};
}

QSize FlowWidget::minimumSizeHint() const
{
    // One row of the widest and tallest item. The height at a given width comes from heightForWidth; a
    // minimum of one item per row would make every scrolling page as tall as the narrowest arrangement.
    QSize size;
    for (QWidget* item : items_)
        if (!item->isHidden())
            size = size.expandedTo(item->sizeHint());
    return size;
}

void FlowWidget::resizeEvent(QResizeEvent*)
{
    arrange(width(), true);
}

bool FlowWidget::event(QEvent* event)
{
    // A child that changed its size or was shown or hidden needs a new arrangement.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        arrange(width(), true);
    }
    return QWidget::event(event);
}

int FlowWidget::arrange(int width, bool apply) const
{
    int x = 0, y = 0, rowHeight = 0;
    for (QWidget* item : items_) {
        if (item->isHidden())
            continue;
        const QSize size = item->sizeHint();
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += rowHeight + gap_;
            rowHeight = 0;
        }
        if (apply)
            item->setGeometry(x, y, size.width(), size.height());
        x += size.width() + gap_;
        rowHeight = std::max(rowHeight, size.height());
    }
    return y + rowHeight;
}
