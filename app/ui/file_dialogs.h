#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

// The platform's open-file, save-file and folder dialogs, opened without a nested event loop. `done` receives the
// chosen path, or nothing when the dialog is dismissed; it is not called when `context` is destroyed first.
namespace FileDialogs {

void chooseFileToOpen(QWidget* context, const QString& title, const QStringList& nameFilters,
                      std::function<void(std::optional<QString>)> done);
// Starts in the user's documents folder with `suggestedName`; the dialog asks before replacing a file.
void chooseFileToSave(QWidget* context, const QString& title, const QString& suggestedName,
                      const QStringList& nameFilters, std::function<void(std::optional<QString>)> done);
// Starts in the user's home folder and shows folders only; the choice arrives as a URI, since a picker
// may answer with one that is not a local path.
void chooseFolder(QWidget* context, const QString& title, std::function<void(std::optional<QUrl>)> done);
// A file dialog over `context`'s window starting in `directory`, for the callers below and any that sets up its
// own before openFileDialog.
QFileDialog* makeFileDialog(QWidget* context, const QString& title, const QString& directory = QString());
// Opens a file dialog the caller has set up, deletes it when it closes, and hands `done` the first
// chosen file (nothing when dismissed); not called when `context` is destroyed first.
void openFileDialog(QWidget* context, QFileDialog* dialog, std::function<void(std::optional<QString>)> done);

// Test seams: the next dialogs of each kind answer at once (queued) with these paths (nothing = dismissed)
// without showing anything.
void queueNextOpenAnswer(std::optional<QString> path);
void queueNextSaveAnswer(std::optional<QString> path);
void queueNextFolderAnswer(std::optional<QUrl> folder);
void clearQueues();
// How many dialogs of each kind were asked for, answered from a queue or not.
int openCount();
int saveCount();
// The suggested name of the most recent save dialog.
QString lastSuggestedName();

} // namespace FileDialogs
