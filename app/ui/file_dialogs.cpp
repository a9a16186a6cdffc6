/*
 * Opens the file and folder pickers and hands the choice to a callback, without blocking the
 * caller. Each choose function first looks in its own queue of prepared answers; if one is there,
 * answerLater delivers it from the event loop and no dialog is built. Otherwise makeFileDialog
 * creates the dialog, the function sets it up, and its finished signal delivers the choice,
 * through openFileDialog for files and directly for folders. The queues, counters and last
 * suggested name live in one static shared by the process.
 */
#include "ui/file_dialogs.h"

#include "ui/style_sheet.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QQueue>
#include <QStandardPaths>
#include <QTimer>

namespace FileDialogs {

namespace {
struct Queues {
    // An entry without a value plays a dismissed dialog, while an empty queue lets the real one
    // open.
    QQueue<std::optional<QString>> open, save;
    QQueue<std::optional<QUrl>> folder;
    int opened = 0, saved = 0;
    QString suggested;
};
Queues& queues()
{
    static Queues q;
    return q;
}

template <typename Answer>
void answerLater(QWidget* context, std::optional<Answer> answer, std::function<void(std::optional<Answer>)> done)
{
    QPointer<QWidget> guard(context);
    // Waiting for the event loop keeps the order of a real dialog: the caller's remaining code
    // runs before `done`. The timer is dropped if the context is destroyed first.
    QTimer::singleShot(0, context, [guard, answer = std::move(answer), done = std::move(done)] {
        if (guard)
            done(answer);
    });
}

} // namespace

QFileDialog* makeFileDialog(QWidget* context, const QString& title, const QString& directory)
{
    // Without a context the dialog has no parent, so it belongs to the caller until it is set to
    // delete itself on closing.
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, title, directory);
    dialog->setStyleSheet(fileDialogStyleSheet());
    return dialog;
}

void openFileDialog(QWidget* context, QFileDialog* dialog, std::function<void(std::optional<QString>)> done)
{
    QPointer<QWidget> guard(context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [guard, done = std::move(done), dialog](int result) {
        if (!guard)
            return;
        // A dismissed dialog may still have a selection, so the result is checked as well as the
        // list.
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            done(files.first());
        else
            done(std::nullopt);
    });
    dialog->open();
}

void chooseFileToOpen(QWidget* context, const QString& title, const QStringList& nameFilters,
                      std::function<void(std::optional<QString>)> done)
{
    ++queues().opened;
    if (!queues().open.isEmpty())
        return answerLater(context, queues().open.dequeue(), std::move(done));
    auto* dialog = makeFileDialog(context, title, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->setObjectName(QStringLiteral("openFileDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(nameFilters);
    openFileDialog(context, dialog, std::move(done));
}

void chooseFileToSave(QWidget* context, const QString& title, const QString& suggestedName,
                      const QStringList& nameFilters, std::function<void(std::optional<QString>)> done)
{
    ++queues().saved;
    // Recorded before the queue is checked, so the name is known even when no dialog is shown.
    queues().suggested = suggestedName;
    if (!queues().save.isEmpty())
        return answerLater(context, queues().save.dequeue(), std::move(done));
    auto* dialog = makeFileDialog(context, title, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->setObjectName(QStringLiteral("saveFileDialog"));
    // Unlike ExistingFile, this mode accepts a name that does not exist yet.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters(nameFilters);
    // The suggestion also sets the default suffix below, which is the part after the last dot:
    // "report.pdf" turns a typed "notes" into "notes.pdf", and "backup.tar.gz" gives just "gz".
    dialog->selectFile(suggestedName);
    // A name typed without an extension gets the suggested name's.
    dialog->setDefaultSuffix(QFileInfo(suggestedName).suffix());
    openFileDialog(context, dialog, std::move(done));
}

void chooseFolder(QWidget* context, const QString& title, std::function<void(std::optional<QUrl>)> done)
{
    if (!queues().folder.isEmpty())
        return answerLater(context, queues().folder.dequeue(), std::move(done));
    QPointer<QWidget> guard(context);
    auto* dialog = makeFileDialog(context, title);
    dialog->setObjectName(QStringLiteral("folderPickerDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setDirectoryUrl(QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)));
    // openFileDialog is not used here because it reports paths, while this callback needs the URL
    // as the picker gave it.
    QObject::connect(dialog, &QDialog::finished, dialog, [guard, done = std::move(done), dialog](int result) {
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

void queueNextOpenAnswer(std::optional<QString> path)
{
    queues().open.enqueue(std::move(path));
}
void queueNextSaveAnswer(std::optional<QString> path)
{
    queues().save.enqueue(std::move(path));
}
void queueNextFolderAnswer(std::optional<QUrl> folder)
{
    queues().folder.enqueue(std::move(folder));
}
// The counters and the last suggested name are kept.
void clearQueues()
{
    queues().folder.clear();
    queues().open.clear();
    queues().save.clear();
}
int openCount()
{
    return queues().opened;
}
int saveCount()
{
    return queues().saved;
}
QString lastSuggestedName()
{
    return queues().suggested;
}

} // namespace FileDialogs
