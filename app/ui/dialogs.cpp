/*
 * Shows short notices near a window's bottom edge and opens confirm and text prompts that report
 * through a callback instead of blocking. confirm and openTextPrompt look for a queued answer
 * first and deliver it from the event loop without building a dialog; otherwise the dialog's
 * finished signal delivers the result. Both routes watch the context through a QPointer and drop
 * the callback once it is destroyed. A notice is found again by its object name on the window,
 * which is how the next one replaces it. The queues and the record of the last notice are
 * function-local statics shared by the whole process, used from the GUI thread like the widgets.
 */
#include "ui/dialogs.h"

#include "core/diagnostics_log.h"
#include "ui/growing_text_edit_widget.h"
#include "ui/sheet_dialog.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QQueue>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QQueue<bool>& confirmAnswers()
{
    static QQueue<bool> q;
    return q;
}
QQueue<std::optional<QString>>& textAnswers()
{
    // An entry without a value stands for a cancelled prompt, which differs from an empty queue,
    // where the real dialog opens.
    static QQueue<std::optional<QString>> q;
    return q;
}
QString& lastNoticeText()
{
    static QString t;
    return t;
}
int& noticeCounter()
{
    static int n = 0;
    return n;
}
DialogHooks::Announcement& lastAnnouncementSent()
{
    static DialogHooks::Announcement a;
    return a;
}

// Confirm buttons whose first word is one of these destroy or throw away something; they are drawn in the
// error colour and Cancel keeps the focus, so a stray Enter never confirms them.
bool isDestructiveLabel(const QString& label)
{
    static const QStringList words = {QStringLiteral("Delete"), QStringLiteral("Discard"),   QStringLiteral("Remove"),
                                      QStringLiteral("Erase"),  QStringLiteral("Overwrite"), QStringLiteral("Replace"),
                                      QStringLiteral("End")};
    // Compares the whole first word, case included: "Delete chat" and "End" match, "Deleted items"
    // and "delete" do not.
    return words.contains(label.section(u' ', 0, 0));
}

// The one-line prompt's input: it wraps long text (pasted web addresses) onto further lines instead of
// hiding it, keeps its text on one logical line, and submits on Enter.
class PromptTextEdit : public GrowingTextEditWidget {
public:
    PromptTextEdit(QWidget* parent, std::function<void()> submit)
        : GrowingTextEditWidget(QString(), 6, parent), submit_(std::move(submit))
    {
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    QString text() const { return toPlainText(); }

protected:
    // Both Enter keys submit whatever modifier is held, so Shift+Enter adds no line break either.
    // The event stops here; passing it to the base would let the editor handle it as typing.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            submit_();
            return;
        }
        GrowingTextEditWidget::keyPressEvent(event);
    }
    // Paste and drop both arrive here. Only the plain text is taken, and each run of line breaks
    // becomes one space, so "a\r\n\r\nb" goes in as "a b".
    void insertFromMimeData(const QMimeData* source) override
    {
        QString text = source->text();
        text.replace(QRegularExpression(QStringLiteral("[\\r\\n]+")), QStringLiteral(" "));
        insertPlainText(text);
    }

private:
    std::function<void()> submit_;
};
} // namespace

namespace {
// Texts that carry an error's display text ("Bad state: ...", "Error: ..." behind a flow's prefix) or a
// flow's failure prefix are errors, whichever screen shows them.
bool looksLikeError(const QString& text)
{
    // The named errors count only at the start or after ": " or ". ", so "Export: Bad state:
    // closed" matches while "No Error: here" does not. "Unable to " must open the text; " failed:
    // " may stand anywhere. Matching is case-sensitive.
    static const QRegularExpression pattern(
        QStringLiteral("(^|: |\\. )(Bad state|Format error|Invalid argument|Error): |^Unable to | failed: "));
    return pattern.match(text).hasMatch();
}

// Screen readers hear a status notice as a notification and an error as an alert.
QAccessibleInterface* noticeAccessible(const QString&, QObject* object)
{
    // Qt offers this factory other objects too; returning null leaves those to the regular
    // accessibility classes. The role is fixed when the interface is created, so the bar needs its
    // name and kind before that.
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || widget->objectName() != QLatin1String("noticeBar"))
        return nullptr;
    const bool error = widget->property("kind").toString() == QLatin1String("error");
    return new QAccessibleWidget(widget, error ? QAccessible::AlertMessage : QAccessible::Notification);
}

// Keeps the notice centred above the window's bottom edge as the window changes size.
class NoticePlacement : public QObject {
public:
    // The bar is the parent, so this filter is destroyed with it and Qt then drops it from the
    // window. Placing at once gives the bar its position before it is first shown.
    NoticePlacement(QWidget* bar, QWidget* window) : QObject(bar), bar_(bar), window_(window)
    {
        window->installEventFilter(this);
        place();
    }
    void place()
    {
        // The width is the window's less 32, at most 560 and at least 200. A window 1000 wide
        // gives 560 at x 220, one 400 wide gives 368 at x 16, and one 210 wide gives 200 at x 5.
        // The width is fixed before adjustSize so that the height fits the text as wrapped at that
        // width; 96 pixels stay free below the bar.
        const int width = std::min(560, window_->width() - 32);
        bar_->setFixedWidth(std::max(200, width));
        bar_->adjustSize();
        bar_->move((window_->width() - bar_->width()) / 2, window_->height() - bar_->height() - 96);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Resize)
            place();
        // The base returns false, so the window still handles its own resize.
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* bar_;
    QWidget* window_;
};
} // namespace

void notice(QWidget* context, const QString& text)
{
    notice(context, text, looksLikeError(text) ? NoticeKind::Error : NoticeKind::Status);
}

void notice(QWidget* context, const QString& text, NoticeKind kind)
{
    // An ignored notice leaves the last text, the count and the log untouched.
    if (!context || !context->isVisible())
        return;
    // The static's initializer runs once, on the first notice that is shown, and installs the
    // factory before any bar exists.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(noticeAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    QWidget* window = context->window();
    lastNoticeText() = text;
    ++noticeCounter();
    // Every error the user sees passes here or through showMessage: the log keeps its words.
    DiagnosticsLog::shownToUser(text);
    // One notice at a time: a new one replaces the one on screen, an error notice included.
    if (auto* old = window->findChild<QWidget*>(QStringLiteral("noticeBar"), Qt::FindDirectChildrenOnly)) {
        // deleteLater leaves the old bar a child of the window until the event loop runs. Clearing
        // its name keeps a further notice in the same turn from finding it instead of the current
        // one.
        old->setObjectName(QString());
        old->hide();
        old->deleteLater();
    }
    const bool error = kind == NoticeKind::Error;
    auto* bar = new QWidget(window);
    // Name and kind come before setAccessibleName and the announcement, because either may make Qt
    // ask noticeAccessible for the interface, which reads both.
    bar->setObjectName(QStringLiteral("noticeBar"));
    bar->setProperty("kind", error ? QStringLiteral("error") : QStringLiteral("status"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setAccessibleName(text);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 12, error ? 8 : 16, 12);
    auto* label = new QLabel(text, bar);
    label->setObjectName(QStringLiteral("noticeLabel"));
    label->setWordWrap(true);
    // An error's words can be selected for copying; a status text takes no mouse interaction.
    label->setTextInteractionFlags(error ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    layout->addWidget(label, 1);
    if (error) {
        // An error stays until it is read: dismissed here, or replaced by the next notice.
        auto* dismiss = new QPushButton(QStringLiteral("Dismiss"), bar);
        dismiss->setObjectName(QStringLiteral("noticeDismissButton"));
        dismiss->setProperty("variant", QStringLiteral("text"));
        dismiss->setCursor(Qt::PointingHandCursor);
        // The clicked button is a child of the bar, so the bar is only hidden here and deleted
        // after the click has been handled.
        QObject::connect(dismiss, &QPushButton::clicked, bar, [bar] {
            bar->setObjectName(QString());
            bar->hide();
            bar->deleteLater();
        });
        layout->addWidget(dismiss, 0, Qt::AlignVCenter);
    }
    // Created after the label and button are in the layout, since its constructor sizes the bar
    // from them. The bar owns it.
    new NoticePlacement(bar, window);
    bar->show();
    bar->raise();
    QAccessibleEvent announce(bar, error ? QAccessible::Alert : QAccessible::NameChanged);
    lastAnnouncementSent() = {int(announce.type()), text};
    QAccessible::updateAccessibility(&announce);
    // With the bar as the timer's context, the call is dropped if the bar was replaced and deleted
    // before the four seconds are over.
    if (!error)
        QTimer::singleShot(4000, bar, [bar] { bar->deleteLater(); });
}

void confirm(QWidget* context, const QString& title, const QString& message, const QString& confirmLabel,
             std::function<void(bool)> done, const QString& cancelLabel)
{
    QPointer<QWidget> guard(context);
    if (!confirmAnswers().isEmpty()) {
        // The answer is taken now but delivered on a later turn of the event loop, so the caller's
        // code after confirm() runs before `done`, just as with a real dialog. Several calls in a
        // row get their answers in queue order.
        const bool answer = confirmAnswers().dequeue();
        QTimer::singleShot(0, context, [guard, answer, done] {
            if (guard)
                done(answer);
        });
        return;
    }
    auto* dialog = new SheetDialog(context ? context->window() : nullptr);
    // Nothing else deletes the dialog: it goes by itself once it is closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("confirmDialog"));
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);
    auto* titleLabel = new QLabel(title, dialog);
    titleLabel->setObjectName(QStringLiteral("confirmTitleLabel"));
    titleLabel->setProperty("role", "title");
    auto* messageLabel = new QLabel(message, dialog);
    messageLabel->setObjectName(QStringLiteral("confirmMessageLabel"));
    messageLabel->setWordWrap(true);
    messageLabel->setMinimumWidth(320);
    layout->addWidget(titleLabel);
    layout->addWidget(messageLabel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(cancelLabel.isEmpty() ? QStringLiteral("Cancel") : cancelLabel, dialog);
    cancel->setObjectName(QStringLiteral("confirmCancelButton"));
    cancel->setProperty("variant", "text");
    cancel->setAccessibleName(cancel->text());
    auto* ok = new QPushButton(confirmLabel, dialog);
    ok->setObjectName(QStringLiteral("confirmAcceptButton"));
    ok->setAccessibleName(confirmLabel);
    // This one flag chooses the button's look, the default button and the first focus, so the
    // three agree: "Remove file" gives a danger button with Cancel as default and focused.
    const bool destructive = isDestructiveLabel(confirmLabel);
    ok->setProperty("variant", destructive ? "danger" : "filled");
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    (destructive ? cancel : ok)->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // Accept, Cancel and Escape all end in finished, so this is the single place where the result
    // becomes true or false.
    QObject::connect(dialog, &QDialog::finished, dialog, [guard, done](int result) {
        if (guard)
            done(result == QDialog::Accepted);
    });
    // open() returns while the dialog is still up. The focus is set afterwards so that it
    // overrides the one Qt picks when showing the dialog.
    dialog->open();
    (destructive ? cancel : ok)->setFocus();
}

namespace {
// The common form of both askText variants. They fill it by position, so a change in the order of
// these fields must be made in both calls too.
struct PromptLayout {
    QString title;
    QString caption;
    QString initial;
    QString hint;
    bool secret = false;
    // Zero means no limit.
    int maxLength = 0;
};

void openTextPrompt(QWidget* context, const PromptLayout& prompt, std::function<void(std::optional<QString>)> done)
{
    QPointer<QWidget> guard(context);
    if (!textAnswers().isEmpty()) {
        const std::optional<QString> answer = textAnswers().dequeue();
        // The queued text is passed on as it is; maxLength is not applied to it.
        QTimer::singleShot(0, context, [guard, answer, done] {
            if (guard)
                done(answer);
        });
        return;
    }
    auto* dialog = new SheetDialog(context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("textPromptDialog"));
    dialog->setWindowTitle(prompt.title);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    auto* titleLabel = new QLabel(prompt.title, dialog);
    titleLabel->setObjectName(QStringLiteral("textPromptTitleLabel"));
    titleLabel->setProperty("role", "title");
    layout->addWidget(titleLabel);
    if (!prompt.caption.isEmpty()) {
        auto* caption = new QLabel(prompt.caption, dialog);
        caption->setWordWrap(true);
        layout->addWidget(caption);
    }
    // Secret and length-limited answers keep a plain line input; everything else wraps, so the hint and a
    // long citation show whole.
    QLineEdit* line = nullptr;
    // Just one of `line` and `wrapping` is set below, and the finished handler relies on that to
    // know where to read the text.
    PromptTextEdit* wrapping = nullptr;
    QWidget* edit = nullptr;
    if (prompt.secret || prompt.maxLength > 0) {
        line = new QLineEdit(prompt.initial, dialog);
        line->setPlaceholderText(prompt.hint);
        if (prompt.secret)
            line->setEchoMode(QLineEdit::Password);
        if (prompt.maxLength > 0)
            line->setMaxLength(prompt.maxLength);
        QObject::connect(line, &QLineEdit::returnPressed, dialog, &QDialog::accept);
        edit = line;
    } else {
        // The raw dialog pointer is valid here because the input is the dialog's child and cannot
        // outlive it.
        wrapping = new PromptTextEdit(dialog, [dialog] { dialog->accept(); });
        wrapping->setPlainText(prompt.initial);
        wrapping->setPlaceholderText(prompt.hint);
        edit = wrapping;
    }
    // Both kinds of input share this name, so a lookup need not know which one was built.
    edit->setObjectName(QStringLiteral("textPromptEdit"));
    edit->setAccessibleName(prompt.title);
    // Wide enough for the whole hint on one line, within the window the prompt opens over.
    QStyleOptionFrame frame;
    frame.initFrom(edit);
    const int chrome = edit->style()->sizeFromContents(QStyle::CT_LineEdit, &frame, QSize(0, 0), edit).width();
    const int hintWidth = edit->fontMetrics().horizontalAdvance(prompt.hint) + chrome + 16;
    // The dialog's own margins take 48 of the window's width.
    const int windowRoom = context ? std::max(200, context->window()->width() - 80) : 720;
    // The hint's width is raised to at least 440, then capped by the window's room and by 720. A
    // 300 wide hint in a 1000 wide window gives 440; a 600 wide hint in a 600 wide window gives
    // 520; a 900 wide hint in a 1000 wide window gives 720. In a very narrow window the room
    // counts as 200, so the input never asks for less.
    edit->setMinimumWidth(std::min(std::max(hintWidth, 440), std::min(windowRoom, 720)));
    layout->addWidget(edit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("textPromptCancelButton"));
    cancel->setProperty("variant", "text");
    auto* ok = new QPushButton(QStringLiteral("Continue"), dialog);
    ok->setObjectName(QStringLiteral("textPromptAcceptButton"));
    ok->setProperty("variant", "filled");
    ok->setDefault(true);
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    ok->setAccessibleName(QStringLiteral("Continue"));
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // The input still exists while finished is handled, as the closing dialog is deleted later.
    // Accepting an empty input gives an empty string, and only a dismissal gives no value.
    QObject::connect(dialog, &QDialog::finished, dialog, [guard, done, line, wrapping](int result) {
        if (!guard)
            return;
        const QString text = line ? line->text() : wrapping->text();
        done(result == QDialog::Accepted ? std::optional<QString>(text) : std::nullopt);
    });
    dialog->open();
    edit->setFocus();
}
} // namespace

void askText(QWidget* context, const QString& title, const QString& label, const QString& initial,
             std::function<void(std::optional<QString>)> done, int maxLength)
{
    // `label` becomes the caption above the input, and the hint stays empty. A positive maxLength
    // selects the plain line input.
    openTextPrompt(context, {title, label, initial, QString(), false, maxLength}, std::move(done));
}

void askText(QWidget* context, const TextPrompt& prompt, std::function<void(std::optional<QString>)> done)
{
    // No caption, starting text or limit, so `secret` alone decides between the line input and the
    // wrapping one.
    openTextPrompt(context, {prompt.title, QString(), QString(), prompt.hint, prompt.secret, 0}, std::move(done));
}

namespace DialogHooks {
void queueConfirmAnswer(bool answer)
{
    confirmAnswers().enqueue(answer);
}
void queueTextAnswer(std::optional<QString> answer)
{
    textAnswers().enqueue(std::move(answer));
}
// Drops only answers not yet taken. One already dequeued is still delivered, and the last notice,
// its announcement and the count stay.
void clear()
{
    confirmAnswers().clear();
    textAnswers().clear();
}
QString lastNotice()
{
    return lastNoticeText();
}
int noticeCount()
{
    // The count runs for the life of the process, so compare it before and after an action.
    return noticeCounter();
}
Announcement lastAnnouncement()
{
    return lastAnnouncementSent();
}
} // namespace DialogHooks
