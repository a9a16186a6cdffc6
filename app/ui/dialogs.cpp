#include "ui/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QQueue>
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

// A frameless dialog that closes on a click outside its card, as a popup sheet does.
class SheetDialog : public QDialog {
public:
    explicit SheetDialog(QWidget* parent) : QDialog(parent)
    {
        setWindowModality(Qt::WindowModal);
        setAttribute(Qt::WA_DeleteOnClose);
        setModal(true);
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress && isVisible()) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window() != this && widget->window() == parentWidget()) {
                reject();
                return true;
            }
        }
        return QDialog::eventFilter(watched, event);
    }
};
} // namespace

void notice(QWidget* context, const QString& text)
{
    if (!context || !context->isVisible())
        return;
    QWidget* window = context->window();
    lastNoticeText() = text;
    ++noticeCounter();
    // One notice at a time: a new one replaces the one on screen.
    if (auto* old = window->findChild<QWidget*>(QStringLiteral("noticeBar"), Qt::FindDirectChildrenOnly))
        old->deleteLater();
    auto* bar = new QWidget(window);
    bar->setObjectName(QStringLiteral("noticeBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 12, 16, 12);
    auto* label = new QLabel(text, bar);
    label->setObjectName(QStringLiteral("noticeLabel"));
    label->setWordWrap(true);
    layout->addWidget(label);
    const int width = std::min(560, window->width() - 32);
    bar->setFixedWidth(std::max(200, width));
    bar->adjustSize();
    bar->move((window->width() - bar->width()) / 2, window->height() - bar->height() - 96);
    bar->show();
    bar->raise();
    QTimer::singleShot(4000, bar, [bar] { bar->deleteLater(); });
}

void confirm(QWidget* context, const QString& title, const QString& message, const QString& confirmLabel,
             std::function<void(bool)> done)
{
    QPointer<QWidget> guard(context);
    if (!confirmAnswers().isEmpty()) {
        const bool answer = confirmAnswers().dequeue();
        QTimer::singleShot(0, context, [guard, answer, done] {
            if (guard)
                done(answer);
        });
        return;
    }
    auto* dialog = new SheetDialog(context ? context->window() : nullptr);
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
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("confirmCancelButton"));
    cancel->setProperty("variant", "text");
    auto* ok = new QPushButton(confirmLabel, dialog);
    ok->setObjectName(QStringLiteral("confirmAcceptButton"));
    ok->setProperty("variant", "filled");
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(dialog, &QDialog::finished, dialog, [guard, done](int result) {
        if (guard)
            done(result == QDialog::Accepted);
    });
    dialog->open();
}

namespace {
struct PromptLayout {
    QString title;
    QString caption;
    QString initial;
    QString hint;
    bool secret = false;
    int maxLength = 0;
};

void openTextPrompt(QWidget* context, const PromptLayout& prompt, std::function<void(std::optional<QString>)> done)
{
    QPointer<QWidget> guard(context);
    if (!textAnswers().isEmpty()) {
        const std::optional<QString> answer = textAnswers().dequeue();
        QTimer::singleShot(0, context, [guard, answer, done] {
            if (guard)
                done(answer);
        });
        return;
    }
    auto* dialog = new SheetDialog(context ? context->window() : nullptr);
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
    auto* edit = new QLineEdit(prompt.initial, dialog);
    edit->setObjectName(QStringLiteral("textPromptEdit"));
    edit->setMinimumWidth(360);
    edit->setPlaceholderText(prompt.hint);
    if (prompt.secret)
        edit->setEchoMode(QLineEdit::Password);
    if (prompt.maxLength > 0)
        edit->setMaxLength(prompt.maxLength);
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
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(edit, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    QObject::connect(dialog, &QDialog::finished, dialog, [guard, done, edit](int result) {
        if (!guard)
            return;
        done(result == QDialog::Accepted ? std::optional<QString>(edit->text()) : std::nullopt);
    });
    dialog->open();
    edit->setFocus();
}
} // namespace

void askText(QWidget* context, const QString& title, const QString& label, const QString& initial,
             std::function<void(std::optional<QString>)> done, int maxLength)
{
    openTextPrompt(context, {title, label, initial, QString(), false, maxLength}, std::move(done));
}

void askText(QWidget* context, const TextPrompt& prompt, std::function<void(std::optional<QString>)> done)
{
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
    return noticeCounter();
}
} // namespace DialogHooks
