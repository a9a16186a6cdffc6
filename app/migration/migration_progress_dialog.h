#pragma once
#include "migration/standalone_library_migration.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

// The progress of a library load: the current step (copying, verifying, upgrading the copy,
// re-checking the source), a bar, the files and bytes done, and Cancel. Window-modal; Escape and the
// window's close button ask to cancel like the button does, and the dialog stays until the owner
// closes it once the work has stopped.
class MigrationProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit MigrationProgressDialog(QWidget* parent);

    void showProgress(const MigrationProgress& progress);
    // Shows that cancelling was asked for and disables the button.
    void showCancelling();
    // The last step, which cannot be cancelled: the copy is being swapped in.
    void showActivating();
    // The prepared copy is being deleted after the user declined it; nothing can be pressed meanwhile.
    void showRemoving();
    // The end of an activation: what happened (the loaded library is in place and the previous one is kept
    // in `backupFolder`, or the load failed with `displayText`) and "Close Sorrelane", which (like Escape
    // and the window's close button) asks for closeRequested.
    void showActivated(const QString& backupFolder);
    void showActivationFailed(const QString& displayText);

Q_SIGNALS:
    void cancelRequested();
    void closeRequested();

protected:
    void reject() override;

private:
    QLabel* stepLabel_;
    QProgressBar* bar_;
    QLabel* detailLabel_;
    QPushButton* cancelButton_;
    QPushButton* closeButton_;
    bool finished_ = false;

    void setTitle(const QString& text);
    void showOutcome(const QString& title, const QString& step, const QString& detail);
};
