#pragma once
#include <QWidget>

// The one top-level window of the run. The application module fills it with its screens; the host
// only gives it its title, icon and first geometry, and on Windows keeps the title bar in step with
// the user's light or dark app theme.
class HostWindow : public QWidget {
    Q_OBJECT

public:
    explicit HostWindow(QWidget* parent = nullptr);

    // Lets the module's widgets lay out and draw one complete frame, then shows the window, so the
    // user never sees an empty or half-built window.
    void showAfterFirstFrame();

protected:
#ifdef _WIN32
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif
};
