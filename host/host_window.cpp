#include "host_window.h"

#include <QIcon>

#ifdef _WIN32
#include "windows/title_bar_theme.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

// Logical pixels; Qt scales them for the screen's DPI.
constexpr int kOriginX = 10;
constexpr int kOriginY = 10;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

} // namespace

HostWindow::HostWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("hostWindow"));
    setWindowTitle(QStringLiteral("Sorrelane"));
    setWindowIcon(QIcon(QStringLiteral(":/host/logo.png")));
    move(kOriginX, kOriginY);
    resize(kWidth, kHeight);
#ifdef _WIN32
    applyTitleBarTheme(reinterpret_cast<void*>(winId()));
#endif
}

void HostWindow::showAfterFirstFrame()
{
    // Rendering once while hidden polishes and lays out every widget the module placed and runs their
    // first paint, so the window appears complete.
    grab();
    show();
}

#ifdef _WIN32
bool HostWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    if (eventType == "windows_generic_MSG") {
        const MSG* msg = static_cast<const MSG*>(message);
        if (isColourSchemeChange(msg->message, static_cast<long long>(msg->lParam)))
            applyTitleBarTheme(msg->hwnd);
    }
    return QWidget::nativeEvent(eventType, message, result);
}
#endif
