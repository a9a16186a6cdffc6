#include "ui/button_keys.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>

#include <optional>
#include <utility>

namespace {

class ButtonKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: return pressOnEnter(watched, static_cast<QKeyEvent*>(event));
        case QEvent::FocusOut: parkIfDisabled(watched); return false;
        case QEvent::EnabledChange: returnWhenEnabled(watched); return false;
        default: return false;
        }
    }

private:
    // Check boxes and radio buttons keep Space only, as on every desktop.
    static QAbstractButton* pressable(QObject* object)
    {
        auto* button = qobject_cast<QAbstractButton*>(object);
        if (!button || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
            return nullptr;
        return button;
    }

    static bool pressOnEnter(QObject* watched, QKeyEvent* key)
    {
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier)
            return false;
        QAbstractButton* button = pressable(watched);
        if (!button || button != QApplication::focusWidget() || !button->isEnabled() || !button->isVisible())
            return false;
        // Inside a dialog a focused push button is its default one, and the dialog presses it already.
        if (auto* push = qobject_cast<QPushButton*>(button); push && push->autoDefault())
            return false;
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }

    void parkIfDisabled(QObject* watched)
    {
        QAbstractButton* button = pressable(watched);
        if (!button || button->isEnabled())
            return;
        // Qt has just moved the keyboard on to the next control in the chain (or nowhere), and a scroll area
        // around it is about to scroll that control into view. Neighbours disabled in the same step pass the
        // keyboard on again; the first button and the scroll positions before any of it are what count.
        if (!pending_) {
            pending_ = Pending{};
            pending_->from = button;
            for (QWidget* w = button->parentWidget(); w; w = w->parentWidget())
                if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
                    pending_->scrolls.append(
                        {area, {area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()}});
            QTimer::singleShot(0, this, &ButtonKeys::park);
        }
        pending_->picked = QApplication::focusWidget();
        pending_->hadPick = !pending_->picked.isNull();
    }

    // When the page itself moved the keyboard somewhere on purpose right after, that choice stands.
    void park()
    {
        const std::optional<Pending> pending = std::exchange(pending_, std::nullopt);
        if (!pending || !pending->from)
            return;
        if (QApplication::focusWidget() != pending->picked.data() || (pending->hadPick && !pending->picked))
            return;
        QWidget* container = pending->from->parentWidget();
        while (container && !container->isWindow() && (!container->isEnabled() || !container->isVisible()))
            container = container->parentWidget();
        if (!container || !container->isVisible())
            return;
        container->setFocus(Qt::OtherFocusReason);
        parkedFrom_ = pending->from;
        parkedAt_ = container;
        for (const auto& [area, position] : pending->scrolls) {
            if (!area)
                continue;
            area->horizontalScrollBar()->setValue(position.x());
            area->verticalScrollBar()->setValue(position.y());
        }
    }

    void returnWhenEnabled(QObject* watched)
    {
        if (!parkedFrom_ || watched != parkedFrom_.data() || !parkedFrom_->isEnabled())
            return;
        QPointer<QAbstractButton> button = parkedFrom_;
        QPointer<QWidget> container = parkedAt_;
        parkedFrom_.clear();
        parkedAt_.clear();
        if (container && QApplication::focusWidget() == container.data() && button->isVisible())
            button->setFocus(Qt::OtherFocusReason);
    }

    struct Pending {
        QPointer<QAbstractButton> from;
        QList<std::pair<QPointer<QAbstractScrollArea>, QPoint>> scrolls;
        QPointer<QWidget> picked;
        bool hadPick = false;
    };
    std::optional<Pending> pending_;
    QPointer<QAbstractButton> parkedFrom_;
    QPointer<QWidget> parkedAt_;
};

} // namespace

void installButtonKeys(QApplication& application)
{
    static QPointer<ButtonKeys> installed;
    if (installed)
        return;
    installed = new ButtonKeys(&application);
    application.installEventFilter(installed);
}
