#pragma once
#include "shell/window_placement.h"

#include <QObject>
#include <QPointer>

class PlantStorage;
class QWidget;

// Puts the main window where the library last had it (or by the first rule) before it is first shown,
// and remembers its place in the library's settings when it closes or the program quits. Without a
// library (a blocked start) only the first rule applies and nothing is stored. A place that cannot be
// stored (the library closed for an activation) is simply not remembered.
class WindowPlacementTracker : public QObject {
    Q_OBJECT
public:
    WindowPlacementTracker(QWidget* window, PlantStorage* storage, QObject* parent = nullptr);

    // Reads the remembered place and applies it to the (hidden) window.
    void apply();
    // Stores the window's current place; nothing until it has been shown once.
    void remember();

    // The monitors as Qt reports them, the primary one first.
    static QList<WindowPlacement::Screen> screens();
    // The window's frame around its client area; before it is shown, a typical title bar and border.
    static QMargins frameOf(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    PlantStorage* storage_;
    bool shown_ = false;
    QString stored_;
};
