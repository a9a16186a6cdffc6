/*
 * Places child widgets in wrapping rows and tells the parent's layout how tall the container gets
 * at a given width. One pass, arrange(), does both: heightForWidth() runs it to measure and
 * setGeometry() runs it to move the items, so height and placement follow the same wrapping rule.
 * ChipFlowWidget installs the layout on itself, and addWidget() reaches it through layout().
 */
#include "library/chip_flow_widget.h"

#include <QLayout>
#include <QList>
#include <QWidget>

namespace {

// Lays items left to right and starts a new line when the next one does not fit.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) { setContentsMargins(0, 0, 0, 0); }
    ~FlowLayout() override
    {
        // QLayout does not delete its items, so this must; takeAt(0) returns null once the list is
        // empty.
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override
    {
        QSize size;
        for (const QLayoutItem* item : items_)
            size = size.expandedTo(item->minimumSize());
        const QMargins m = contentsMargins();
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    // Returns the height used, margins included. With a width of 100, no margins, a gap of 8 and
    // three items 40 wide, x goes 0, 48, 96; the third would end at 136, so it wraps.
    int arrange(const QRect& rect, bool apply) const
    {
        const QMargins m = contentsMargins();
        const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
        int x = area.x();
        int y = area.y();
        int lineHeight = 0;
        for (QLayoutItem* item : items_) {
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint();
            // QRect::right() is x + width - 1, hence the + 1. The first test keeps an item wider
            // than the area from leaving an empty line above it.
            if (x > area.x() && x + hint.width() > area.right() + 1) {
                x = area.x();
                y += lineHeight + gap_;
                lineHeight = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + gap_;
            lineHeight = qMax(lineHeight, hint.height());
        }
        return y + lineHeight - rect.y() + m.bottom();
    }

    QList<QLayoutItem*> items_;
    int gap_;
};

} // namespace

ChipFlowWidget::ChipFlowWidget(QWidget* parent, int spacing) : QWidget(parent)
{
    new FlowLayout(this, spacing);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ChipFlowWidget::addWidget(QWidget* widget)
{
    layout()->addWidget(widget);
}
