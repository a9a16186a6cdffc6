/*
 * Mirrors an audit session without keeping progress of its own: changed() makes refresh() read the
 * session again, and ended() raises a notice.
 */
#include "audit/audit_chip_widget.h"

#include "audit/audit_session.h"
#include "ui/dialogs.h"

AuditChipWidget::AuditChipWidget(AuditSession& session, QWidget* parent) : Chip(QString(), parent), session_(session)
{
    setObjectName(QStringLiteral("auditChip"));
    setCheckable(false);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    setStyleSheet(QStringLiteral("font-weight: bold;"));
    connect(&session_, &AuditSession::changed, this, &AuditChipWidget::refresh);
    connect(&session_, &AuditSession::ended, this, [this](bool completed, const QString& error) {
        // A run that ends incomplete with an empty error shows no notice.
        if (completed)
            notice(this, AuditSession::completeNotice());
        else if (!error.isEmpty())
            notice(this, AuditSession::interruptedNotice() + QLatin1Char(' ') + error);
    });
    refresh();
}

void AuditChipWidget::refresh()
{
    const QString text = QStringLiteral("Audit ") + QString::number(session_.percent()) + QLatin1Char('%');
    if (text != this->text())
        setText(text);
    // Equality means the chip is in the wrong state: hidden while auditing, or shown while idle.
    if (isHidden() == session_.auditing())
        setVisible(session_.auditing());
}
