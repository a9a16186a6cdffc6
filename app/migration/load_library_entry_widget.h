#pragma once
#include <QAbstractButton>
#include <QPointer>
#include <functional>

class PlantStorage;
class QLabel;
class LibraryPreparation;
class MigrationProgressDialog;
struct StandaloneMigrationResult;

// What the load flow needs from the home screen.
struct LoadLibraryHost {
    // Whether a library transfer (import, export or migration) is in progress, and setting that mark.
    std::function<bool()> transferInProgress;
    std::function<void(bool)> setTransferInProgress;
    // Whether a library audit or AI research is running.
    std::function<bool()> backgroundWorkRunning;
};

// The settings entry "Load Library from USB" and the flow it starts: pick the USB folder, copy and
// verify it with a progress dialog (cancellable until the confirmation), confirm with the verified
// counts, check the drive has room for the activation, close the library, activate, show how it went
// (the backup folder, or why it failed, after writing ACTIVATION_FAILURE.txt), and end the application
// when the user closes that (code 0; 1 when activation failed). Disabled while a transfer is in progress.
class LoadLibraryEntryWidget : public QAbstractButton {
    Q_OBJECT
public:
    LoadLibraryEntryWidget(PlantStorage& storage, LoadLibraryHost host, QWidget* parent = nullptr);
    ~LoadLibraryEntryWidget() override;

    // Follows the home screen's busy marks: disabled while a transfer, research or an audit runs.
    void setTransferBusy(bool busy);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // How the application ends after an activation; tests replace it.
    static void setExitHandlerForTesting(std::function<void(int)> handler);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _importExistingStandaloneLibrary();
    void startPreparation(const QString& source);
    void askToConfirm(const StandaloneMigrationResult& result);
    void activateCandidate();
    void blocked(const QString& displayText);
    void discardThenFinish(const QString& transaction, const QString& noticeText);
    // Ends the flow; `outcome` goes to the diagnostics log.
    void finish(const QString& outcome);
    void updateColors();

    PlantStorage& storage_;
    LoadLibraryHost host_;
    QLabel* icon_;
    QLabel* chevron_;
    QLabel* title_;
    QLabel* subtitle_;
    QPointer<LibraryPreparation> preparation_;
    QPointer<MigrationProgressDialog> progress_;
    bool running_ = false;
    bool exiting_ = false;
};
