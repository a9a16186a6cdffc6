/*
 * Places the main window at the start of a run and stores its place when it closes or the
 * application quits. apply() reads the library's setting and lets WindowPlacement decide the
 * rectangle; remember() writes the current one back. They share stored_, the setting's last known
 * text, which spares a write when nothing has changed, and shown_, which keeps a window that was
 * never shown from overwriting the stored place.
 */
#include "shell/window_placement_tracker.h"

#include "storage/storage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

WindowPlacementTracker::WindowPlacementTracker(QWidget* window, PlantStorage* storage, QObject* parent)
    : QObject(parent), window_(window), storage_(storage)
{
    window->installEventFilter(this);
    // Covers a run that ends without a close event. When both happen, the second remember() finds
    // the same text and writes nothing.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &WindowPlacementTracker::remember);
}

// The primary monitor comes first, because apply() passes index 0 as the primary one.
QList<WindowPlacement::Screen> WindowPlacementTracker::screens()
{
    QList<WindowPlacement::Screen> out;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        out.append({primary->name(), primary->geometry(), primary->availableGeometry()});
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            out.append({screen->name(), screen->geometry(), screen->availableGeometry()});
    return out;
}

// For a visible window the margins are measured as the gaps between the frame and client
// rectangles: a frame at (100, 100) around a client at (101, 132) gives 1 on the left and 32 on
// top.
QMargins WindowPlacementTracker::frameOf(const QWidget* window)
{
    if (window->isVisible()) {
        const QRect outer = window->frameGeometry();
        const QRect inner = window->geometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                        outer.bottom() - inner.bottom());
    }
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return {};
    // The frame is known only once the window manager has framed the window: until then assume a usual
    // title bar and a thin border, so that the first window never reaches under the taskbar.
    return QMargins(1, 32, 1, 1);
}

void WindowPlacementTracker::apply()
{
    if (!window_)
        return;
    const QList<WindowPlacement::Screen> monitors = screens();
    if (monitors.isEmpty())
        return;
    std::optional<WindowPlacement::Placement> saved;
    if (storage_) {
        try {
            if (const std::optional<QString> value = storage_->setting(WindowPlacement::SettingKey)) {
                // Kept even when the text turns out not to be a placement. It then differs from
                // what remember() produces, so it gets replaced.
                stored_ = *value;
                saved = WindowPlacement::fromSetting(*value);
            }
        } catch (const std::exception&) {
            saved.reset(); // an unreadable setting leaves the first rule
        }
    }
    const WindowPlacement::Placement place = WindowPlacement::placement(monitors, 0, saved, frameOf(window_));
    // The normal rectangle is set before the maximised state, so that the window has a place to
    // return to when it is restored.
    window_->setGeometry(place.client);
    if (place.maximized)
        window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
}

void WindowPlacementTracker::remember()
{
    if (!window_ || !storage_ || !shown_)
        return;
    const bool maximized = window_->windowState() & Qt::WindowMaximized;
    const bool normal = !(window_->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
    WindowPlacement::Placement place;
    place.screen = window_->screen() ? window_->screen()->name() : QString();
    // A maximised, minimised or full-screen window reports a rectangle that is not its normal one,
    // so normalGeometry() is used for those states.
    place.client = normal ? window_->geometry() : window_->normalGeometry();
    place.maximized = maximized;
    if (!place.client.isValid())
        return;
    const QString value = WindowPlacement::toSetting(place);
    if (value == stored_)
        return;
    try {
        storage_->putSetting(WindowPlacement::SettingKey, value);
        // Updated only after the write succeeded, so a failed write is tried again at the next
        // call.
        stored_ = value;
    } catch (const std::exception&) {
        // The library may already be closed for an activation; the place is not worth refusing the exit.
    }
}

// The filter sees the close event before the window handles it, while its geometry can still be
// read. It only watches and passes the event on.
bool WindowPlacementTracker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        if (event->type() == QEvent::Show)
            shown_ = true;
        else if (event->type() == QEvent::Close)
            remember();
    }
    return QObject::eventFilter(watched, event);
}
