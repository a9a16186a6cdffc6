/*
 * Shows a row of checkable buttons, one per destination, and reports the user's choice through
 * destinationSelected. A click passes through setCurrentIndex, which checks the button and moves
 * the pill, before the signal goes out. An accessibility factory presents the bar and its buttons
 * as a tab list with tabs.
 */
#include "ui/navigation_bar.h"

#include "ui/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QToolButton>

namespace {

// A destination as assistive technology should present it: a tab of the bar's tab list, selected while its
// page shows, pressed to go there.
class NavigationTabAccessible : public QAccessibleWidget {
public:
    explicit NavigationTabAccessible(QToolButton* button) : QAccessibleWidget(button, QAccessible::PageTab) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? button()->text() : name;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = button()->isChecked();
        return s;
    }
    // Puts the press action first. doAction turns it into click(), so assistive technology takes
    // the same path as the mouse, signal included.
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override
    {
        if (action == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
};

QAccessibleInterface* navigationAccessible(const QString&, QObject* object)
{
    if (auto* bar = qobject_cast<NavigationBar*>(object))
        return new QAccessibleWidget(bar, QAccessible::PageTabList);
    // The factory is installed for the whole application, so other tool buttons arrive here too.
    // Only direct children of a bar become tabs; null leaves an object to Qt's other factories.
    auto* button = qobject_cast<QToolButton*>(object);
    if (button && qobject_cast<NavigationBar*>(button->parentWidget()))
        return new NavigationTabAccessible(button);
    return nullptr;
}

} // namespace

NavigationBar::NavigationBar(const QList<Destination>& destinations, QWidget* parent) : QWidget(parent)
{
    // A static initialiser runs once, so further bars do not install the factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(navigationAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("navigationBar"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 10);
    layout->setSpacing(0);
    for (int i = 0; i < destinations.size(); ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(destinations[i].objectName);
        b->setProperty("nav", true);
        b->setText(destinations[i].label);
        b->setIcon(makeIcon(destinations[i].icon));
        b->setIconSize(QSize(24, 24));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setMinimumHeight(60);
        b->setCursor(Qt::PointingHandCursor);
        connect(b, &QToolButton::clicked, this, [this, i] {
            setCurrentIndex(i);
            Q_EMIT destinationSelected(i);
        });
        layout->addWidget(b);
        buttons_.append(b);
    }
    setCurrentIndex(0);
    // A repaint is enough, since the button icons have no colour of their own and read the scheme
    // when painted.
    connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, [this] { update(); });
}

// Emits nothing, so a page can call it to follow a change made elsewhere without setting off
// another navigation.
void NavigationBar::setCurrentIndex(int index)
{
    current_ = index;
    // Auto-exclusive buttons refuse to uncheck the one that is checked. Going from 0 to 2, the
    // call for button 0 changes nothing; checking button 2 is what clears it.
    for (int i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setChecked(i == index);
    update();
}

void NavigationBar::paintEvent(QPaintEvent* event)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter p(this);
    // The background goes first, or it would cover the pill. The child buttons are painted after
    // the bar, so icon and label end up on top.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
    QWidget::paintEvent(event);
    // The selection pill sits behind the selected destination's icon.
    if (QToolButton* b = buttons_.value(current_)) {
        const QRect r = b->geometry();
        // For a button 100 wide at x = 0 and y = 8, the centre is 49 and the pill spans x 17 to 81
        // and y 10 to 42.
        const QRectF pill(r.center().x() - 32, r.top() + 2, 64, 32);
        QPainterPath path;
        path.addRoundedRect(pill, 16, 16);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(path, currentScheme().secondaryContainer);
    }
}
