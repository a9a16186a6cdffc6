/*
 * Asks for a folder without blocking and hands the result to a callback. pickFolder first uses up
 * an answer queued through FolderPickerHooks and opens a dialog only when the queue is empty.
 * Either way the callback runs after pickFolder has returned, and not at all once the context
 * widget is destroyed.
 */
#include "migration/folder_picker_dialog.h"

#include <QFileDialog>
#include <QPointer>
#include <QQueue>
#include <QStandardPaths>
#include <QTimer>

namespace {
QQueue<std::optional<QUrl>>& answers()
{
    static QQueue<std::optional<QUrl>> queue;
    return queue;
}
} // namespace

void pickFolder(QWidget* context, const QString& title, std::function<void(std::optional<QUrl>)> done)
{
    QPointer<QWidget> guard(context);
    if (!answers().isEmpty()) {
        const std::optional<QUrl> answer = answers().dequeue();
        // Deferred to the event loop so that callers see the same order as with a real dialog.
        QTimer::singleShot(0, context, [guard, answer, done] {
            if (guard)
                done(answer);
        });
        return;
    }
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, title);
    dialog->setObjectName(QStringLiteral("folderPickerDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setDirectoryUrl(QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)));
    // The dialog belongs to the context's window, which can outlive the context itself, hence the
    // guard.
    QObject::connect(dialog, &QDialog::finished, dialog, [guard, done, dialog](int result) {
        if (!guard)
            return;
        const QList<QUrl> urls = dialog->selectedUrls();
        if (result != QDialog::Accepted || urls.isEmpty())
            done(std::nullopt);
        else
            done(urls.first());
    });
    dialog->open();
}

namespace FolderPickerHooks {
void queueAnswer(std::optional<QUrl> answer)
{
    answers().enqueue(std::move(answer));
}
// Answers left in the queue would be taken by later pickFolder calls in place of a dialog.
void clear()
{
    answers().clear();
}
} // namespace FolderPickerHooks
