/*
 * Shows a report's counts in a card that behaves like a button. The constructor lays out the fixed
 * parts and leaves the subtitle empty until setReport() fills it. Mouse and keyboard input both
 * end in activated(), and the card leaves it to the receiver to open the report.
 */
#include "audit/audit_report_card_widget.h"

#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

AuditReportCardWidget::AuditReportCardWidget(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("auditReportCardWidget"));
    setProperty("card", true);
    setProperty("tone", "high");
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(14);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("auditReportIconLabel"));
    auto paintIcons = [this, icon] {
        icon->setPixmap(iconPixmap(IconName::Checklist, 24, currentScheme().primary, devicePixelRatioF()));
    };
    paintIcons();
    // The icon is the connection's context object, so the repaint callback is dropped when the
    // label is destroyed.
    connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, icon, paintIcons);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = makeLabel(QStringLiteral("Verification & Photo Recovery report"), QStringLiteral("subtitle"), this);
    title->setObjectName(QStringLiteral("auditReportTitleLabel"));
    texts->addWidget(title);
    subtitle_ = makeLabel(QString(), QStringLiteral("caption"), this);
    subtitle_->setObjectName(QStringLiteral("auditReportSubtitleLabel"));
    texts->addWidget(subtitle_);
    // The stretch gives the texts the spare width and keeps the chevron at the right edge.
    row->addLayout(texts, 1);
    auto* chevron = new QLabel(this);
    chevron->setPixmap(iconPixmap(IconName::ChevronRight, 22, QColor(), devicePixelRatioF()));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    setAccessibleName(title->text());
}

QString AuditReportCardWidget::subtitleFor(const LibraryAuditReport& report)
{
    return QString::number(report.conflicts()) + QStringLiteral(" potential conflicts · ") +
           QString::number(report.additions()) + QStringLiteral(" missing values · ") +
           QString::number(report.photos.size()) + QStringLiteral(" photo candidates");
}

void AuditReportCardWidget::setReport(const LibraryAuditReport& report)
{
    subtitle_->setText(subtitleFor(report));
}

void AuditReportCardWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the card cancels the click, as with an ordinary button: press, drag away
    // and let go emits nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT activated();
}

void AuditReportCardWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        Q_EMIT activated();
    else
        QFrame::keyPressEvent(event);
}
