/*
 * Photographs dialogs and notices over a plain backdrop window, mostly at a desktop and a phone
 * width. A scene opens a dialog through the application's own helper and then calls captureOver(),
 * which finds the dialog by object name, draws its picture onto the window's, saves the PNG and
 * rejects the dialog. The helpers have to return while their dialog is still open, or the capture
 * after them would find nothing. Notices and the file dialog go through ctx.capture() instead.
 */
#include "screenshot_registry.h"

#include "entry/editor_launch.h"
#include "shell/module_main.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/message_dialog.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

namespace {

// A plain window standing for the screen a dialog opens over.
QWidget* backdrop(QSize size)
{
    // Has no parent, so the scene that asked for it has to delete it.
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(makeLabel(QStringLiteral("Plant Library"), QStringLiteral("headline"), window));
    layout->addWidget(makeLabel(QStringLiteral("The screen behind the dialog."), QString(), window));
    layout->addStretch();
    window->resize(size);
    window->show();
    return window;
}

// Looks through the top-level widgets for a visible dialog with this object name, and returns null
// when none turns up during the wait. If several match, the last one in the list wins.
QDialog* visibleDialog(const QString& name)
{
    QDialog* found = nullptr;
    ScreenshotContext::settle(600, [&] {
        // The visibility test skips a dialog that was rejected but not yet destroyed, which
        // matters where one scene opens several dialogs of the same name.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == name)
                found = d;
        return found != nullptr;
    });
    return found;
}

// The window with the dialog drawn at its centre, as the user sees the two.
void captureOver(ScreenshotContext& ctx, QWidget* window, const QString& dialogName, const QString& suffix = {})
{
    QDialog* dialog = visibleDialog(dialogName);
    if (!dialog)
        return;
    ScreenshotContext::settle(300);
    // grab() renders one widget and its children. The dialog is a window of its own, so the two
    // are grabbed separately and put together below.
    QPixmap shot = window->grab();
    const QPixmap front = dialog->grab();
    QPainter p(&shot);
    p.fillRect(shot.rect(), QColor(0, 0, 0, 70));
    // A 480 by 200 dialog over a 1280 by 720 window lands at (400, 260). One wider than the window
    // gets a negative x and is cut off on both sides.
    const QPoint at((shot.width() - front.width()) / 2, (shot.height() - front.height()) / 2);
    p.fillRect(QRect(at, front.size()).adjusted(-1, -1, 1, 1), QColor(0, 0, 0, 90));
    p.drawPixmap(at, front);
    p.end();
    // Scene dialog-confirm with suffix delete gives dialog-confirm-delete-, then the theme name
    // and .png. An empty suffix drops its dash as well.
    const QString path = ctx.outDir + u'/' + ctx.scene + (suffix.isEmpty() ? QString() : u'-' + suffix) + u'-' +
                         ctx.themeName() + QStringLiteral(".png");
    shot.save(path);
    std::printf("%s\n", qPrintable(path));
    // Leaves no visible dialog of this name for the next visibleDialog() call to pick up.
    dialog->reject();
    ScreenshotContext::settle(100);
}

} // namespace

SORRELANE_SCREENSHOT("dialog-confirm")
{
    for (const QSize size : {QSize(1280, 720), QSize(420, 720)}) {
        QWidget* window = backdrop(size);
        const QString suffix = size.width() < 600 ? QStringLiteral("narrow") : QString();
        confirm(window, QStringLiteral("Delete entry?"),
                QStringLiteral("This entry will be hidden from the library and future identification results. Its "
                               "record is retained as a synchronization tombstone and can be restored from Recently "
                               "deleted in Settings."),
                QStringLiteral("Delete entry"), [](bool) {});
        // At 1280 the suffix is empty, so this picture is called delete and the next two restore
        // and discard. At 420 they become narrow, restore-narrow and discard-narrow.
        captureOver(ctx, window, QStringLiteral("confirmDialog"), suffix.isEmpty() ? QStringLiteral("delete") : suffix);
        confirm(window, QStringLiteral("Restore entry?"),
                QStringLiteral("Acer rubrum will return to the library with its photographs, fields and traits."),
                QStringLiteral("Restore"), [](bool) {});
        captureOver(ctx, window, QStringLiteral("confirmDialog"),
                    QStringLiteral("restore") + (suffix.isEmpty() ? QString() : u'-' + suffix));
        confirm(
            window, QStringLiteral("Discard changes?"),
            QStringLiteral("The changes made to this entry since it was last saved will be lost."),
            QStringLiteral("Discard"), [](bool) {}, QStringLiteral("Keep editing"));
        captureOver(ctx, window, QStringLiteral("confirmDialog"),
                    QStringLiteral("discard") + (suffix.isEmpty() ? QString() : u'-' + suffix));
        delete window;
    }
}

SORRELANE_SCREENSHOT("dialog-citation")
{
    for (const QSize size : {QSize(1280, 720), QSize(420, 720)}) {
        QWidget* window = backdrop(size);
        // Carries its own dash here, because it is appended to a word in both captures.
        const QString suffix = size.width() < 600 ? QStringLiteral("-narrow") : QString();
        const TextPrompt prompt{QStringLiteral("Photo citation / source"),
                                QStringLiteral("Photographer, website URL, or personal photograph")};
        askText(window, prompt, [](std::optional<QString>) {});
        captureOver(ctx, window, QStringLiteral("textPromptDialog"), QStringLiteral("empty") + suffix);
        askText(window, prompt, [](std::optional<QString>) {});
        // The text has to go in before captureOver(), which looks the same dialog up again. It
        // contains no spaces, so it shows how the field breaks a long address.
        if (QDialog* dialog = visibleDialog(QStringLiteral("textPromptDialog")))
            if (auto* edit = dialog->findChild<QPlainTextEdit*>(QStringLiteral("textPromptEdit")))
                edit->insertPlainText(QStringLiteral("https://plants.ces.example.edu/plants/cercis-canadensis/"
                                                     "photographs/leaf-detail-spring-2024?credit=J.%20Student"));
        captureOver(ctx, window, QStringLiteral("textPromptDialog"), QStringLiteral("long") + suffix);
        delete window;
    }
}

SORRELANE_SCREENSHOT("dialog-entry-type")
{
    QWidget* window = backdrop(QSize(1280, 720));
    chooseEntryType(window, [](std::optional<QString>) {});
    captureOver(ctx, window, QStringLiteral("entryTypeDialog"));
    showMessage(window, QStringLiteral("Photograph deletion unavailable"),
                QStringLiteral("Individual photograph deletion requires compatible library synchronization. No "
                               "photographs have been removed."),
                {});
    captureOver(ctx, window, QStringLiteral("messageDialog"), QStringLiteral("message"));
    delete window;
}

SORRELANE_SCREENSHOT("notice")
{
    for (const QSize size : {QSize(1280, 720), QSize(420, 720)}) {
        const QString suffix = size.width() < 600 ? QStringLiteral("-narrow") : QString();
        QWidget* window = backdrop(size);
        notice(window, QStringLiteral("Acer rubrum was restored."));
        ctx.capture(window, size, QStringLiteral("status") + suffix);
        notice(window, QStringLiteral("Unable to restore: Bad state: This name already exists within the selected "
                                      "entry category: the live entry Acer rubrum (Red maple) holds it."));
        ctx.capture(window, size, QStringLiteral("error") + suffix);
        delete window;
    }
}

// The toolkit's own file dialog (where the platform offers none), over the window, in a folder with a few files.
SORRELANE_SCREENSHOT("file-dialog")
{
    std::unique_ptr<QWidget> window(backdrop(QSize(1000, 700)));
    const QString folder = ctx.appDir + QStringLiteral("/Exports");
    QDir().mkpath(folder + QStringLiteral("/Older"));
    for (const char* name : {"sorrelane-2026-11-02.zip", "sorrelane-2026-12-14.zip", "notes.txt"}) {
        QFile file(folder + u'/' + QString::fromLatin1(name));
        if (file.open(QIODevice::WriteOnly))
            file.write("sample");
    }
    auto* dialog = FileDialogs::makeFileDialog(window.get(), QStringLiteral("Export library"), folder);
    dialog->setObjectName(QStringLiteral("saveFileDialog"));
    // A native dialog is not drawn by Qt and could not be grabbed as a widget, so Qt's own is
    // chosen before show().
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setViewMode(QFileDialog::Detail);
    dialog->resize(760, 480);
    dialog->show();
    // QFileDialog lists folders in the background, so the files need a moment to appear.
    ScreenshotContext::settle(600);
    ctx.capture(dialog, QSize(760, 480));
    // Goes before the window, which the unique_ptr frees only at the end of the scene.
    delete dialog;
}

SORRELANE_SCREENSHOT("dialog-crash-notice")
{
    for (const QSize size : {QSize(1280, 720), QSize(420, 720)}) {
        QWidget* window = backdrop(size);
        showCrashNotice(window);
        // The crash notice is looked up under the same object name as the dialogs of confirm().
        captureOver(ctx, window, QStringLiteral("confirmDialog"),
                    size.width() < 600 ? QStringLiteral("narrow") : QString());
        delete window;
    }
}
