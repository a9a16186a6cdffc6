#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

// The platform image picker, opened without a nested event loop.
namespace ImagePicker {

// Lets the user pick one or more image files; `done` receives their paths in the order picked, or an empty
// list when the picker is dismissed. `done` is not called when `context` is destroyed first.
void pickImages(QWidget* context, std::function<void(QStringList)> done);

// Test seams: the next picks answer at once with these paths (nothing = dismissed) without a dialog.
void queueNextFile(std::optional<QString> path);
void queueNextFiles(const QStringList& paths);
void clearQueue();
// How many times a pick was asked for, answered from the queue or not.
int pickCount();

} // namespace ImagePicker
