#include "ui/sheet_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace {
// Eats the release that ends a dismissing click, which may arrive after the dialog is gone, so the widget
// under the pointer never sees half a click.
class ReleaseSwallower : public QObject {
public:
    explicit ReleaseSwallower(QWidget* window) : window_(window) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!window_) {
            deleteLater();
            return false;
        }
        if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != window_)
            return false;
        if (event->type() == QEvent::MouseButtonRelease) {
            qApp->removeEventFilter(this);
            deleteLater();
            return true;
        }
        return event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonDblClick;
    }

private:
    QPointer<QWidget> window_;
};
} // namespace

SheetDialog::SheetDialog(QWidget* parent) : QDialog(parent), behind_(parent ? parent->window() : nullptr)
{
    // Not window-modal on purpose: the window system drops every click on a window blocked by a modal
    // dialog, so the dialog would never learn of a click outside it. The filter below blocks the window
    // behind instead, and treats a click on it as dismissal.
    setWindowModality(Qt::NonModal);
}

SheetDialog::~SheetDialog()
{
    if (filtering_)
        qApp->removeEventFilter(this);
}

void SheetDialog::open()
{
    setResult(0);
    show();
}

void SheetDialog::showEvent(QShowEvent* event)
{
    if (!filtering_ && behind_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
    QDialog::showEvent(event);
    activateWindow();
}

void SheetDialog::hideEvent(QHideEvent* event)
{
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
    QDialog::hideEvent(event);
    // The keyboard goes back to the window the dialog sat over, unless another dialog has opened over it.
    if (behind_)
        QTimer::singleShot(0, behind_, [behind = behind_] {
            if (!behind || !behind->isVisible())
                return;
            for (const SheetDialog* other : behind->findChildren<SheetDialog*>())
                if (other->isVisible())
                    return;
            behind->activateWindow();
        });
}

bool SheetDialog::isBehind(QObject* watched) const
{
    if (!behind_ || !watched->isWidgetType())
        return false;
    return static_cast<QWidget*>(watched)->window() == behind_;
}

bool SheetDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (!isVisible() || !isBehind(watched))
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        if (event->type() == QEvent::MouseButtonPress)
            new ReleaseSwallower(behind_);
        reject();
        return true;
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: return true;
    case QEvent::WindowActivate:
        if (watched == behind_)
            QTimer::singleShot(0, this, [this] {
                if (isVisible()) {
                    raise();
                    activateWindow();
                }
            });
        break;
    default: break;
    }
    return QDialog::eventFilter(watched, event);
}
