#pragma once
#include <QString>
#include <functional>

class QWidget;

// A window-modal message with a title, a text and one "OK" button, opened without a nested loop. `closed`
// runs when it is closed, unless `context` was destroyed first.
void showMessage(QWidget* context, const QString& title, const QString& text, std::function<void()> closed = {});
