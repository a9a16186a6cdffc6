#pragma once
#include <QString>
#include <functional>
#include <optional>

class QWidget;

// Shows `text` for four seconds at the bottom of the window that holds `context`. Nothing happens
// when the context is gone or no longer shown.
void notice(QWidget* context, const QString& text);

// A modal yes/no question with "Cancel" and a filled confirm button. `done` receives true only when
// the confirm button was pressed; Cancel, Escape and a click outside give false. `done` is not called
// when the context is destroyed first. The dialog is window-modal and opened without a nested loop.
// `cancelLabel` replaces "Cancel" where another word says it better ("Keep editing").
void confirm(QWidget* context, const QString& title, const QString& message, const QString& confirmLabel,
             std::function<void(bool)> done, const QString& cancelLabel = QString());

// A one-line text prompt; `done` receives the text, or nothing when cancelled.
void askText(QWidget* context, const QString& title, const QString& label, const QString& initial,
             std::function<void(std::optional<QString>)> done, int maxLength = 0);

// The shared one-line prompt: the title, one focused input showing `hint` as its placeholder (typed
// characters hidden when `secret`), "Cancel" and "Continue". Continue and Enter give the text as typed
// (empty when nothing was typed); Cancel, Escape and a click outside give nothing.
struct TextPrompt {
    QString title;
    QString hint;
    bool secret = false;
};
void askText(QWidget* context, const TextPrompt& prompt, std::function<void(std::optional<QString>)> done);

// Test seams: the next calls answer at once (queued) without showing anything.
namespace DialogHooks {
void queueConfirmAnswer(bool answer);
void queueTextAnswer(std::optional<QString> answer);
void clear();
// The text of the most recent notice, and how many notices were shown, for tests and tools.
QString lastNotice();
int noticeCount();
} // namespace DialogHooks
