#pragma once
#include <QAbstractButton>
#include <QStringList>
#include <QWidget>

// The object names of the buttons under `root` that a screen reader could not name: no accessible name and
// no text. Hidden buttons count too, since they show up as the page changes.
inline QStringList unnamedButtons(QWidget* root)
{
    QStringList out;
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        // The line edit's own clear and action buttons are named by Qt through their actions.
        if (!button->inherits("QLineEditIconButton") && button->accessibleName().trimmed().isEmpty() &&
            button->text().trimmed().isEmpty())
            out.append(button->objectName().isEmpty() ? QString::fromLatin1(button->metaObject()->className())
                                                      : button->objectName());
    return out;
}
