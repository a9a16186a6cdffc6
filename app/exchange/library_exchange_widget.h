#pragma once
#include "exchange/sync_service.h"

#include <QWidget>
#include <functional>

class PlantStorage;
class QPushButton;
class CollapsibleSection;

// The settings card "Import and export libraries" and the two flows it starts: "Export / backup" saves a
// bundle of the whole library where the user chooses (several complete bundles, when the user accepts
// that for a library one bundle cannot hold), carrying the student's name when the library has one;
// "Import library" reads a bundle, shows the review
// dialog and applies the chosen changes after a verified backup. Both run their work off the UI thread,
// show the home screen's busy mark meanwhile and report the outcome in a notice.
class LibraryExchangeWidget : public QWidget {
    Q_OBJECT
public:
    // What the card needs from the home screen.
    struct Host {
        std::function<bool()> authorize;
        std::function<bool()> isBusy;
        std::function<void(bool)> setBusy;
        std::function<void()> refresh;
        // The large-library import, which "Import library" starts instead of the bundle import when it
        // answers true (the open library takes it); it ends its flow with `finish` and the notice text.
        std::function<bool(QWidget* context, std::function<void(const QString& notice)> finish)> largeImport;
        // The student's name as the portfolio's cover prints it, which an export carries (empty for none).
        std::function<QString()> studentName;
    };

    LibraryExchangeWidget(PlantStorage& storage, Host host, QWidget* parent = nullptr);

    // Both buttons are disabled while the home screen is busy.
    void setBusy(bool busy);
    void startExport();
    void startImport();

Q_SIGNALS:
    // A flow ended (done, failed or cancelled); tests wait for it.
    void flowFinished();

private:
    // Ends the running flow: its notice, and its outcome in the diagnostics log (none for the large-library
    // import, which logs its own).
    void finish(const QString& noticeText, const QString& outcome);
    // Asks whether to write a library one package cannot hold as several.
    void confirmSplitExport(const SyncService::ExportPlan& plan);
    // The student's name the packages carry: the one remembered for the portfolio's cover, or asked for
    // once when the library has none; then the save dialog.
    void chooseExportTargetNamed(int packages);
    // The save dialog, then the export as one package or as `packages` of them.
    void chooseExportTarget(int packages, const QString& studentName);

    PlantStorage& storage_;
    Host host_;
    CollapsibleSection* section_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* importButton_ = nullptr;
    // The flow running ("export", "import"), as the diagnostics log names it.
    QString flow_;
};
