#pragma once
#include "audit/library_audit.h"
#include "entry/plant_detail_page.h"

#include <QFrame>
#include <optional>

class PlantStorage;
class QLabel;

// The detail page's link to an entry's latest audit report: a check-list icon, the title, the counts of
// conflicts, missing values and photo candidates, and a chevron. Activating it emits activated().
class AuditReportCardWidget : public QFrame {
    Q_OBJECT
public:
    explicit AuditReportCardWidget(QWidget* parent = nullptr);
    void setReport(const LibraryAuditReport& report);

    // The card as the detail page takes it: each reload reads the entry's latest report, the card counts
    // what of it still stands against the entry and is shown only when there is a report; activating it
    // opens the report page, and closing that page reloads the detail page.
    static PlantDetailPage::ReportCardMaker forDetailPage(PlantStorage& storage);
    // The whole report the card stands for, as read (the report page gets all of it).
    const std::optional<LibraryAuditReport>& report() const { return report_; }
    // What of `report` still stands against `entry` and its photographs, for the card's counts.
    static LibraryAuditReport outstanding(const LibraryAuditReport& report, const Plant& entry,
                                          const QList<Photo>& photos);

    // conflicts + " potential conflicts · " + additions + " missing values · " + photos + " photo candidates".
    static QString subtitleFor(const LibraryAuditReport& report);

Q_SIGNALS:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* subtitle_ = nullptr;
    std::optional<LibraryAuditReport> report_;
};
