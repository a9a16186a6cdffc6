#pragma once
#include "ui/icons.h"

#include <QList>
#include <QWidget>

class QToolButton;
class QButtonGroup;

// The bottom navigation bar: one destination per tab, the selected one marked with a pill.
class NavigationBar : public QWidget {
    Q_OBJECT
public:
    struct Destination {
        QString label;
        IconName icon;
        QString objectName;
    };
    explicit NavigationBar(const QList<Destination>& destinations, QWidget* parent = nullptr);
    void setCurrentIndex(int index);
    int currentIndex() const { return current_; }
    QToolButton* button(int index) const { return buttons_.value(index); }

Q_SIGNALS:
    void destinationSelected(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QToolButton*> buttons_;
    int current_ = 0;
};
