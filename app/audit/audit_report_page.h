#pragma once
#include "audit/library_audit.h"

#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>

class PlantStorage;
class QPushButton;

// One entry's audit report: taxonomic status, field comparison, photo candidates, manual image searches,
// warnings and sources. The user ticks findings and photographs; nothing is written here. The ticked items go
// to the apply action, which opens them in the ordinary editor; the page closes when that saved the entry.
class AuditReportPage : public QWidget {
    Q_OBJECT
public:
    // Answers through `done` whether the entry was saved.
    using ApplyAction = std::function<void(const LibraryAuditReport& report, const QSet<QString>& fieldKeys,
                                           const QSet<QString>& photoCategories, std::function<void(bool)> done)>;

    AuditReportPage(LibraryAuditReport report, ApplyAction apply, QWidget* parent = nullptr);

    const QSet<QString>& selectedFields() const { return selectedFields_; }
    const QSet<QString>& selectedPhotos() const { return selectedPhotos_; }
    bool busy() const { return busy_; }

    // "yyyy-MM-dd HH:mm:ss.zzz" in local time, then three digits of microseconds when they are not zero.
    static QString researchedText(qint64 checkedAt);
    // The image search for the Latin name and a category label.
    static QUrl imageSearchUrl(const QString& latin, const QString& categoryLabel);
    // Opens `address` in the browser only when its scheme is https; tells whether it was handed over. When
    // it was not, a notice over `context` (when given) says why.
    static bool openHttpsLink(const QString& address, QWidget* context = nullptr);

Q_SIGNALS:
    // The page closed after the entry was saved.
    void applied();

private:
    void build();
    void review();
    void updateEnablement();
    void close_();

    LibraryAuditReport report_;
    ApplyAction apply_;
    QSet<QString> selectedFields_;
    QSet<QString> selectedPhotos_;
    bool busy_ = false;
    QPushButton* reviewButton_ = nullptr;
};

// Takes the ticked findings and photographs of `report` over into a copy of the entry and opens the editor on
// it. Every refusal shows its notice and answers false; nothing is written before the editor saves.
void applyAuditSelections(QWidget* context, PlantStorage& storage, const LibraryAuditReport& report,
                          const QSet<QString>& fieldKeys, const QSet<QString>& photoCategories,
                          std::function<void(bool)> done);

// Pushes the report page over `context` (the detail page) with applyAuditSelections as its apply action;
// `closed` runs once the report page is gone, unless `context` is gone first.
AuditReportPage* openAuditReport(QWidget* context, PlantStorage& storage, const LibraryAuditReport& report,
                                 std::function<void()> closed);
