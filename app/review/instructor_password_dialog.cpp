/*
 * Shows the two password prompts, one to unlock and one to set a new password, from a single
 * dialog class whose mode decides which widgets exist. Both static entry points go through
 * openWith, which creates the dialog, shows it without blocking and hands the result to the
 * caller's callback from the finished signal. In change mode tryAccept keeps the dialog open until
 * the inputs agree; in unlock mode it accepts whatever was typed and leaves judging it to the
 * callback. The second input and the error label exist in change mode only and are null otherwise.
 */
#include "review/instructor_password_dialog.h"

#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLineEdit* secretInput(const QString& name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMinimumWidth(320);
    // The platform must not offer to remember or complete the password.
    edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase);
    // No right-click menu appears on the input; editing by keyboard shortcut still works.
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    return edit;
}
} // namespace

InstructorPasswordDialog::InstructorPasswordDialog(Mode mode, QWidget* parent, const QString& intro)
    : QDialog(parent), mode_(mode)
{
    const bool unlock = mode == Mode::Unlock;
    setObjectName(unlock ? QStringLiteral("instructorPasswordDialog") : QStringLiteral("changePasswordDialog"));
    setWindowTitle(unlock ? QStringLiteral("Instructor Mode") : QStringLiteral("Change instructor password"));
    setWindowModality(Qt::WindowModal);
    // The dialog deletes itself once it has closed, so openWith never deletes it and no pointer to
    // it may be kept past finished.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(10);
    auto* title = makeLabel(windowTitle(), QStringLiteral("title"), this);
    title->setObjectName(QStringLiteral("passwordDialogTitleLabel"));
    layout->addWidget(title);
    if (!intro.isEmpty()) {
        auto* introLabel = makeLabel(intro, QString(), this);
        introLabel->setObjectName(QStringLiteral("passwordIntroLabel"));
        introLabel->setWordWrap(true);
        // Wide enough for the inputs; the text wraps inside it instead of widening the dialog.
        introLabel->setMaximumWidth(420);
        layout->addWidget(introLabel);
    }

    auto* firstLabel = makeLabel(unlock ? QStringLiteral("Enter instructor password") : QStringLiteral("New password"),
                                 QString(), this);
    firstLabel->setObjectName(QStringLiteral("passwordPromptLabel"));
    layout->addWidget(firstLabel);
    first_ = secretInput(unlock ? QStringLiteral("instructorPasswordEdit") : QStringLiteral("newPasswordEdit"), this);
    firstLabel->setBuddy(first_);
    layout->addWidget(first_);
    // In unlock mode second_ stays null, which the Enter handler below and openWith both test for.
    if (!unlock) {
        auto* secondLabel = makeLabel(QStringLiteral("Repeat new password"), QString(), this);
        layout->addWidget(secondLabel);
        second_ = secretInput(QStringLiteral("repeatPasswordEdit"), this);
        secondLabel->setBuddy(second_);
        layout->addWidget(second_);
        error_ = makeLabel(QString(), QStringLiteral("error"), this);
        error_->setObjectName(QStringLiteral("passwordErrorLabel"));
        // Hidden until tryAccept has a problem to show, so that it takes no room in the layout.
        error_->setVisible(false);
        layout->addWidget(error_);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->addStretch();
    auto* cancel = makeButton(QStringLiteral("Cancel"), QStringLiteral("text"), this);
    cancel->setObjectName(QStringLiteral("passwordCancelButton"));
    // Push buttons in a dialog are auto-default: with focus on Cancel, Enter would press it.
    // Switched off, the accept button stays the default.
    cancel->setAutoDefault(false);
    accept_ = makeButton(unlock ? QStringLiteral("Unlock") : QStringLiteral("Change password"),
                         QStringLiteral("filled"), this);
    accept_->setObjectName(unlock ? QStringLiteral("passwordUnlockButton") : QStringLiteral("passwordChangeButton"));
    accept_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(accept_);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(accept_, &QPushButton::clicked, this, &InstructorPasswordDialog::tryAccept);
    connect(first_, &QLineEdit::returnPressed, this, [this] {
        if (second_)
            second_->setFocus();
        else
            tryAccept();
    });
    if (second_)
        connect(second_, &QLineEdit::returnPressed, this, &InstructorPasswordDialog::tryAccept);
}

// The empty check comes first because two empty inputs would compare as equal. Nothing is trimmed,
// so a single space counts as a password and "abc" differs from "abc ".
void InstructorPasswordDialog::tryAccept()
{
    if (mode_ == Mode::Change) {
        QString problem;
        if (first_->text().isEmpty())
            problem = QStringLiteral("Enter a new password.");
        else if (first_->text() != second_->text())
            problem = QStringLiteral("The two passwords do not match.");
        if (!problem.isEmpty()) {
            error_->setText(problem);
            error_->setVisible(true);
            // Only the repeat is cleared: after "abc" and "abd" the first input keeps "abc" and
            // the focus goes to the repeat.
            second_->clear();
            (first_->text().isEmpty() ? first_ : second_)->setFocus();
            return;
        }
    }
    accept();
}

void InstructorPasswordDialog::askPassword(QWidget* context, std::function<void(std::optional<QString>)> done)
{
    openWith(Mode::Unlock, context, std::move(done), QString());
}

void InstructorPasswordDialog::askNewPassword(QWidget* context, std::function<void(std::optional<QString>)> done,
                                              const QString& intro)
{
    openWith(Mode::Change, context, std::move(done), intro);
}

void InstructorPasswordDialog::openWith(Mode mode, QWidget* context, std::function<void(std::optional<QString>)> done,
                                        const QString& intro)
{
    // The dialog is a child of the context's window, not of the context, so it can outlive the
    // context. With a null context the guard is null from the start and `done` is never called.
    QPointer<QWidget> guard(context);
    auto* dialog = new InstructorPasswordDialog(mode, context ? context->window() : nullptr, intro);
    connect(dialog, &QDialog::finished, dialog, [dialog, guard, done](int result) {
        // Stays without a value unless the dialog was accepted, so a caller can tell a cancel from
        // an empty text, which unlock mode lets through.
        std::optional<QString> answer;
        if (result == QDialog::Accepted)
            answer = dialog->first_->text();
        // The typed text leaves the dialog only through the callback.
        dialog->first_->clear();
        if (dialog->second_)
            dialog->second_->clear();
        if (guard)
            done(answer);
    });
    // open() returns at once, so the caller goes on before there is an answer; the handler is
    // connected first so that no result is missed.
    dialog->open();
    dialog->first_->setFocus();
}
