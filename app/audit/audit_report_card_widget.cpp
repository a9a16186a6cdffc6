/*
 * Shows a clickable card that sums up an entry's audit report and links it to the report page. The
 * factory gives the detail page a card and a read function; reading loads the stored report and
 * returns a second function that puts it on the card. The card keeps the whole report for opening,
 * while its counts come from a reduced copy holding what the entry has not yet taken over. Mouse
 * and keyboard both end in the same signal, which opens the report, and closing that report
 * reloads the page and so the counts.
 */
#include "audit/audit_report_card_widget.h"

#include "audit/audit_report_page.h"
#include "storage/storage.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QSet>
#include <QVBoxLayout>

AuditReportCardWidget::AuditReportCardWidget(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("auditReportCardWidget"));
    setProperty("card", true);
    setProperty("tone", "high");
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
    // Strong focus lets the card be reached by Tab as well as by click; without it keyPressEvent
    // would get no keys.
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
    // The label is the connection's context object, so the repaint is disconnected when the label
    // is destroyed.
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
    row->addLayout(texts, 1);
    auto* chevron = new QLabel(this);
    chevron->setPixmap(iconPixmap(IconName::ChevronRight, 22, QColor(), devicePixelRatioF()));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    setAccessibleName(title->text());
}

// Two conflicts, one addition and three photographs read "2 potential conflicts · 1 missing values
// · 3 photo candidates"; the wording does not change for a count of one.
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

PlantDetailPage::ReportCardMaker AuditReportCardWidget::forDetailPage(PlantStorage& storage)
{
    // The storage lives for the whole run, longer than any page.
    PlantStorage* library = &storage;
    return [library](PlantDetailPage& page) {
        auto* card = new AuditReportCardWidget(&page);
        QPointer<PlantDetailPage> guard(&page);
        connect(card, &AuditReportCardWidget::activated, &page, [card, guard, library] {
            // Nothing opens until a view has stored a report.
            if (!card->report_ || !guard)
                return;
            openAuditReport(guard, *library, *card->report_, [guard] {
                if (guard)
                    guard->reload();
            });
        });
        // The view runs on the UI thread while the page (the card's parent) lives.
        const auto read = [card, library](const QString& plantId) -> PlantDetailPage::ReportCardView {
            // The report is loaded in this outer step and moved into the returned view, which then
            // only has to update the card.
            std::optional<LibraryAuditReport> report = LibraryAudit::report(library->root(), plantId);
            return [card, report = std::move(report)](const Plant& entry, const QList<Photo>& photos) {
                // The unreduced report is stored. If one of three findings has since been saved,
                // the card counts two but the report page still receives three.
                card->report_ = report;
                if (report)
                    card->setReport(outstanding(*report, entry, photos));
                // Visibility depends on a report existing, not on its counts, so a card whose
                // counts have all dropped to zero stays visible.
                card->setVisible(report.has_value());
            };
        };
        return PlantDetailPage::ReportCard{card, read};
    };
}

LibraryAuditReport AuditReportCardWidget::outstanding(const LibraryAuditReport& report, const Plant& entry,
                                                      const QList<Photo>& photos)
{
    // The report file keeps what the audit found; once its values were taken over and saved (or the entry was
    // changed to agree), a finding no longer stands, and a photo category the entry now fills needs no candidate.
    LibraryAuditReport left = report;
    left.findings.clear();
    for (const LibraryAuditFinding& finding : report.findings) {
        // A finding without a field key is looked up by its row; the others are looked up by key
        // in the entry's fields.
        const QString current =
            finding.fieldKey.isEmpty() ? entry.field(finding.row) : entry.fields.value(finding.fieldKey);
        // Agreement is judged as the audit judged it when it made the finding.
        if (LibraryAudit::normalise(current.trimmed()) != LibraryAudit::normalise(finding.proposed.trimmed()))
            left.findings.append(finding);
    }
    QSet<QString> filled;
    for (const Photo& photo : photos)
        filled.insert(photo.category);
    left.photos.clear();
    // A single photograph in a category drops every candidate of that category; the remaining
    // candidates keep their report order.
    for (const ResearchPhoto& candidate : report.photos)
        if (!filled.contains(candidate.category))
            left.photos.append(candidate);
    return left;
}

void AuditReportCardWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // The release must fall inside the card, so pressing and then dragging off it cancels the
    // click.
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
