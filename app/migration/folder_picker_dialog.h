#pragma once
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QWidget;

// Asks for a folder with the platform's folder picker (native where the platform has one), opened
// without a nested event loop. `done` receives the chosen folder as a URI, or nothing when the user
// cancels; it is not called when `context` is destroyed first.
void pickFolder(QWidget* context, const QString& title, std::function<void(std::optional<QUrl>)> done);

// Test seam: the next pickFolder calls answer at once (queued) without showing anything.
namespace FolderPickerHooks {
void queueAnswer(std::optional<QUrl> answer);
void clear();
} // namespace FolderPickerHooks
