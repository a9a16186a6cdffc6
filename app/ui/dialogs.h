#pragma once
#include <QString>
#include <functional>
#include <optional>

class QWidget;

// A status notice goes after four seconds; an error notice stays until it is dismissed or replaced.
enum class NoticeKind { Status, Error };

// Shows `text` at the bottom of the window that holds `context` and announces it to assistive technology
// (an alert for an error, a change of the notice's name otherwise). A new notice replaces the one shown.
// Nothing happens when the context is gone or no longer shown. Without a kind, a text that carries an
// error's display text or a flow's failure prefix ("Unable to ...", "... failed: ") is an error notice.
void notice(QWidget* context, const QString& text);
void notice(QWidget* context, const QString& text, NoticeKind kind);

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
// The accessibility event the most recent notice sent (a QAccessible::Event) with the notice's text: Qt
// delivers such events only while assistive technology is active, which a test machine never has.
struct Announcement {
    int event = 0;
    QString text;
};
Announcement lastAnnouncement();
} // namespace DialogHooks
