/*
 * Logs a message, builds a dialog around it and returns at once; the answer comes later through
 * the `closed` callback.
 */
#include "ui/message_dialog.h"

#include "core/diagnostics_log.h"
#include "ui/sheet_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

void showMessage(QWidget* context, const QString& title, const QString& text, std::function<void()> closed)
{
    DiagnosticsLog::shownToUser(title + QStringLiteral(": ") + text);
    // The dialog can outlive `context`, because its parent is the window and not `context` itself.
    // The guard turns null when `context` is destroyed; a null `context` therefore also means that
    // `closed` does not run.
    QPointer<QWidget> guard(context);
    auto* dialog = new SheetDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("messageDialog"));
    // Nobody keeps a pointer to the dialog, so it deletes itself on closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);
    auto* titleLabel = new QLabel(title, dialog);
    titleLabel->setObjectName(QStringLiteral("messageTitleLabel"));
    titleLabel->setProperty("role", "title");
    layout->addWidget(titleLabel);
    auto* textLabel = new QLabel(text, dialog);
    textLabel->setObjectName(QStringLiteral("messageTextLabel"));
    textLabel->setWordWrap(true);
    textLabel->setMinimumWidth(320);
    layout->addWidget(textLabel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(QStringLiteral("messageOkButton"));
    ok->setProperty("variant", "filled");
    ok->setDefault(true);
    ok->setAccessibleName(QStringLiteral("OK"));
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // finished, unlike accepted, also covers a dialog dismissed without the OK button.
    QObject::connect(dialog, &QDialog::finished, dialog, [guard, closed] {
        if (guard && closed)
            closed();
    });
    dialog->open();
    ok->setFocus();
}
