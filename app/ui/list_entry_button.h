#pragma once
#include "ui/icons.h"

#include <QAbstractButton>

class QLabel;

// A list entry of the settings tab: a leading symbol, a title over an explanation and a chevron at the
// right; the whole row is the button. Title and explanation are its accessible name and description.
class ListEntryButton : public QAbstractButton {
public:
    ListEntryButton(IconName icon, const QString& name, const QString& title, const QString& subtitle,
                    QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void drawChevron();

    IconName iconName_;
    QLabel* icon_;
    QLabel* chevron_;
};
