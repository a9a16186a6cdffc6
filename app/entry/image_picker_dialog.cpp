/*
 * Opens a non-blocking file dialog and hands the chosen paths to a callback. A process-wide queue
 * of prepared answers comes first: while it holds one, a pick takes the oldest and opens no
 * dialog. A counter goes up on each pick, whichever way it is answered.
 */
#include "entry/image_picker_dialog.h"

#include "ui/file_dialogs.h"

#include <QFileDialog>
#include <QPointer>
#include <QQueue>
#include <QStandardPaths>
#include <QTimer>

namespace ImagePicker {

namespace {
QQueue<QStringList>& answers()
{
    static QQueue<QStringList> queue;
    return queue;
}
int& counter()
{
    static int count = 0;
    return count;
}
} // namespace

void pickImages(QWidget* context, std::function<void(QStringList)> done)
{
    ++counter();
    QPointer<QWidget> guard(context);
    if (!answers().isEmpty()) {
        const QStringList answer = answers().dequeue();
        // The answer goes out on a later pass of the event loop, so `done` runs after pickImages
        // has returned, just as it does with the dialog.
        QTimer::singleShot(0, context, [guard, answer, done] {
            if (guard)
                done(answer);
        });
        return;
    }
    auto* dialog = FileDialogs::makeFileDialog(context, QStringLiteral("Choose photographs"),
                                               QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    dialog->setObjectName(QStringLiteral("imagePickerDialog"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Offer every image the storage accepts, and HEIC so that picking one explains how to export it; other
    // files can still be chosen and are refused with a notice.
    dialog->setNameFilters(
        {QStringLiteral("Images (*.jpg *.jpeg *.png *.webp *.heic *.heif *.JPG *.JPEG *.PNG *.WEBP *.HEIC *.HEIF)"),
         QStringLiteral("All files (*)")});
    // The dialog deletes itself once closed, so its selection has to be read inside the finished
    // handler.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [guard, done = std::move(done), dialog](int result) {
        if (guard)
            done(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
    });
    dialog->open();
}

void queueNextFile(std::optional<QString> path)
{
    // Nothing becomes an empty list, the same value a dismissed dialog gives.
    answers().enqueue(path ? QStringList{*path} : QStringList());
}
void queueNextFiles(const QStringList& paths)
{
    answers().enqueue(paths);
}
void clearQueue()
{
    answers().clear();
}
int pickCount()
{
    return counter();
}

} // namespace ImagePicker
