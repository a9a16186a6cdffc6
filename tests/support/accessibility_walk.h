#pragma once
#include "ui/navigation_bar.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QButtonGroup>
#include <QStringList>
#include <QWidget>
#include <functional>

// What a screen reader would stumble over under `root`, walking the accessibility tree as it does: a shown
// control without a name, a navigation destination that is not a tab, or a choice among exclusive options
// that is not a radio button. Each problem names the widget's object name (or class) and its role.
inline QStringList accessibilityProblems(QWidget* root)
{
    static const QList<QAccessible::Role> controls = {
        QAccessible::Button,     QAccessible::CheckBox,       QAccessible::RadioButton, QAccessible::PageTab,
        QAccessible::ComboBox,   QAccessible::EditableText,   QAccessible::SpinBox,     QAccessible::Slider,
        QAccessible::ButtonMenu, QAccessible::ButtonDropDown, QAccessible::Link,        QAccessible::List,
        QAccessible::Table,      QAccessible::Tree,           QAccessible::ListItem,    QAccessible::Cell};
    QStringList out;
    const auto describe = [](QAccessibleInterface* item) -> QString {
        QObject* object = item->object();
        QString name = object ? object->objectName() : QString();
        if (name.isEmpty())
            name = object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("(item)");
        return name + QStringLiteral(" (role 0x") + QString::number(int(item->role()), 16) + u')';
    };
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* item, int depth) {
        if (!item || !item->isValid() || depth > 64 || item->state().invisible)
            return;
        const QAccessible::Role role = item->role();
        if (controls.contains(role) && item->text(QAccessible::Name).trimmed().isEmpty())
            out.append(QStringLiteral("no name: ") + describe(item));
        if (auto* button = qobject_cast<QAbstractButton*>(item->object())) {
            const bool navigation = qobject_cast<NavigationBar*>(button->parentWidget()) != nullptr;
            const bool exclusive =
                button->isCheckable() && (button->autoExclusive() || (button->group() && button->group()->exclusive()));
            if (navigation && role != QAccessible::PageTab)
                out.append(QStringLiteral("not a tab: ") + describe(item));
            else if (!navigation && exclusive && role != QAccessible::RadioButton)
                out.append(QStringLiteral("not a radio button: ") + describe(item));
        }
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(root), 0);
    out.removeDuplicates();
    return out;
}
