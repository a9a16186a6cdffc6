#pragma once
#include <QString>
#include <functional>
#include <optional>

class QWidget;

// The platform image picker, opened without a nested event loop.
namespace ImagePicker {

// Lets the user pick one image file; `done` receives its path, or nothing when the picker is dismissed.
// `done` is not called when `context` is destroyed first.
void pickImage(QWidget* context, std::function<void(std::optional<QString>)> done);

// Test seams: the next picks answer at once with these paths (nothing = dismissed) without a dialog.
void queueNextFile(std::optional<QString> path);
void clearQueue();
// How many times a pick was asked for, answered from the queue or not.
int pickCount();

} // namespace ImagePicker
