#include "entry/image_picker_dialog.h"

#include "ui/file_dialogs.h"

#include <QFileDialog>
#include <QPointer>
#include <QQueue>
#include <QStandardPaths>
#include <QTimer>

namespace ImagePicker {

namespace {
QQueue<std::optional<QString>>& answers()
{
    static QQueue<std::optional<QString>> queue;
    return queue;
}
int& counter()
{
    static int count = 0;
    return count;
}
} // namespace

void pickImage(QWidget* context, std::function<void(std::optional<QString>)> done)
{
    ++counter();
    QPointer<QWidget> guard(context);
    if (!answers().isEmpty()) {
        std::optional<QString> answer = answers().dequeue();
        QTimer::singleShot(0, context, [guard, answer, done] {
            if (guard)
                done(answer);
        });
        return;
    }
    auto* dialog = FileDialogs::makeFileDialog(context, QStringLiteral("Choose a photograph"),
                                               QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    dialog->setObjectName(QStringLiteral("imagePickerDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Offer every image the storage accepts; other files can still be chosen and are refused with a notice.
    dialog->setNameFilters({QStringLiteral("Images (*.jpg *.jpeg *.png *.webp *.JPG *.JPEG *.PNG *.WEBP)"),
                            QStringLiteral("All files (*)")});
    FileDialogs::openFileDialog(context, dialog, std::move(done));
}

void queueNextFile(std::optional<QString> path)
{
    answers().enqueue(std::move(path));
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
