// A stand-in for the application module, for the host's process tests. It reports on standard
// output what the host gave it and when the window appeared; SORRELANE_STUB_MODE chooses what it does:
// "quit" (default) ends the run once the window is shown, "exit1" ends it there with code 1 (as after a
// failed library activation), "stay" keeps running and prints "ready", "fail" returns 5 from the entry
// point, "throw" throws from it.
#include "shell/module_entry.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <stdexcept>

namespace {

bool paintedWhileHidden = false;

class FirstFrameProbe : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!window()->isVisible())
            paintedWhileHidden = true;
    }
};

class ShowWatcher : public QObject {
public:
    ShowWatcher(QWidget* window, bool stay, int exitCode)
        : QObject(window), window_(window), stay_(stay), exitCode_(exitCode)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Show && !reported_) {
            reported_ = true;
            const QRect geometry = window_->geometry();
            std::printf("title:%s\n", window_->windowTitle().toUtf8().constData());
            std::printf("geometry:%d,%d,%dx%d\n", geometry.x(), geometry.y(), geometry.width(), geometry.height());
            std::printf("icon:%s\n", window_->windowIcon().isNull() ? "none" : "set");
            std::printf("painted-before-show:%d\n", paintedWhileHidden ? 1 : 0);
            std::printf(stay_ ? "ready\n" : "quitting\n");
            std::fflush(stdout);
            if (!stay_)
                QTimer::singleShot(0, qApp, [code = exitCode_] { QCoreApplication::exit(code); });
        }
        // The host brought its window forward (a second start asked it to).
        if (watched == window_ && event->type() == QEvent::ZOrderChange && reported_) {
            std::printf("raised\n");
            std::fflush(stdout);
        }
        return false;
    }

private:
    QWidget* window_;
    bool stay_;
    int exitCode_;
    bool reported_ = false;
};

} // namespace

extern "C" SORRELANE_MODULE_EXPORT int sorrelane_module_main(QWidget* window, int argc, const char* const* argvUtf8)
{
    std::printf("entered\n");
    for (int i = 0; i < argc; ++i)
        std::printf("arg:%s\n", QByteArray(argvUtf8[i]).toHex().constData());
    std::fflush(stdout);
    const QByteArray mode = qgetenv("SORRELANE_STUB_MODE");
    if (mode == "fail")
        return 5;
    if (mode == "throw")
        throw std::runtime_error("stub module failure");
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(new FirstFrameProbe(window));
    window->installEventFilter(new ShowWatcher(window, mode == "stay", mode == "exit1" ? 1 : 0));
    return 0;
}
