#pragma once
#include "audit/library_audit.h"

#include <QFrame>

class QLabel;

// The detail page's link to an entry's latest audit report: a check-list icon, the title, the counts of
// conflicts, missing values and photo candidates, and a chevron. Activating it emits activated().
class AuditReportCardWidget : public QFrame {
    Q_OBJECT
public:
    explicit AuditReportCardWidget(QWidget* parent = nullptr);
    void setReport(const LibraryAuditReport& report);

    // conflicts + " potential conflicts · " + additions + " missing values · " + photos + " photo candidates".
    static QString subtitleFor(const LibraryAuditReport& report);

Q_SIGNALS:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* subtitle_ = nullptr;
};
