/*
 * Shows one dialog through all the stages of a library load: copying with progress, cancelling,
 * removing, activating and the final outcome. The owner switches stages through the show methods,
 * and the dialog answers with cancelRequested or closeRequested. It does not close itself; the
 * owner deletes it or ends the application. Whether the Cancel button is enabled doubles as the
 * state that says cancelling is still possible, and finished_ says an outcome is on screen.
 */
#include "migration/migration_progress_dialog.h"

#include "migration/library_load.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

MigrationProgressDialog::MigrationProgressDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("migrationProgressDialog"));
    setWindowTitle(QStringLiteral("Load Library from USB"));
    setWindowModality(Qt::WindowModal);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Loading the USB library"), this);
    title->setObjectName(QStringLiteral("migrationProgressTitleLabel"));
    title->setProperty("role", "title");
    layout->addWidget(title);
    stepLabel_ = new QLabel(LibraryLoad::stepText(MigrationProgress::Step::Copying), this);
    stepLabel_->setObjectName(QStringLiteral("migrationStepLabel"));
    layout->addWidget(stepLabel_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("migrationProgressBar"));
    // The bar counts in thousandths, so byte totals beyond the range of int never reach it.
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setMinimumWidth(380);
    layout->addWidget(bar_);
    detailLabel_ = new QLabel(QString(), this);
    detailLabel_->setObjectName(QStringLiteral("migrationDetailLabel"));
    detailLabel_->setProperty("role", "caption");
    layout->addWidget(detailLabel_);
    auto* note = new QLabel(QStringLiteral("The USB library is only read. Nothing changes on this device until you "
                                           "confirm."),
                            this);
    note->setObjectName(QStringLiteral("migrationNoteLabel"));
    note->setProperty("role", "caption");
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("migrationCancelButton"));
    cancelButton_->setProperty("variant", "text");
    buttons->addWidget(cancelButton_);
    closeButton_ = new QPushButton(QStringLiteral("Close Sorrelane"), this);
    closeButton_->setObjectName(QStringLiteral("migrationCloseButton"));
    closeButton_->setProperty("variant", "filled");
    closeButton_->hide();
    buttons->addWidget(closeButton_);
    layout->addLayout(buttons);
    // Both buttons go through reject(), as do Escape and the window's close button in a QDialog,
    // so the rules for leaving are kept in one place.
    connect(cancelButton_, &QPushButton::clicked, this, &MigrationProgressDialog::reject);
    connect(closeButton_, &QPushButton::clicked, this, &MigrationProgressDialog::reject);
}

void MigrationProgressDialog::showProgress(const MigrationProgress& progress)
{
    // A report that arrives after cancelling has begun would overwrite the cancelling text and
    // bring back a measured bar, so it is dropped.
    if (!cancelButton_->isEnabled())
        return;
    stepLabel_->setText(LibraryLoad::stepText(progress.step));
    // A total of zero or less also takes this branch, which keeps the division below away from
    // zero.
    if (progress.step == MigrationProgress::Step::Upgrading || progress.bytesTotal <= 0) {
        bar_->setRange(0, 0); // no measure for the database upgrade: an indeterminate bar
    } else {
        bar_->setRange(0, 1000);
        // Multiplies before dividing to keep the fraction in whole numbers: 300 of 400 bytes gives
        // 300000 / 400 = 750, three quarters of the bar. The cap holds the bar at full if more
        // bytes are reported than the total.
        bar_->setValue(int(std::min<qint64>(1000, progress.bytesDone * 1000 / progress.bytesTotal)));
    }
    detailLabel_->setText(LibraryLoad::progressDetail(progress));
}

void MigrationProgressDialog::showCancelling()
{
    stepLabel_->setText(QStringLiteral("Cancelling and removing the partial copy…"));
    bar_->setRange(0, 0);
    // Besides greying the button, this makes reject() ignore further attempts and showProgress()
    // ignore late reports, so cancelRequested is sent once.
    cancelButton_->setEnabled(false);
}

void MigrationProgressDialog::showActivating()
{
    stepLabel_->setText(QStringLiteral("Activating the loaded library…"));
    detailLabel_->setText(QStringLiteral("Sorrelane closes when the library is in place."));
    bar_->setRange(0, 0);
    // Hiding the button is not enough: reject() tests whether it is enabled, so Escape would still
    // ask for a cancellation during activation.
    cancelButton_->setEnabled(false);
    cancelButton_->hide();
    // The user has confirmed: the note about nothing changing until then no longer holds.
    if (auto* note = findChild<QLabel*>(QStringLiteral("migrationNoteLabel")))
        note->hide();
    // Hiding the note and the button leaves spare room, so the dialog is fitted to what remains.
    adjustSize();
}

void MigrationProgressDialog::showRemoving()
{
    setTitle(QStringLiteral("Not loading the USB library"));
    stepLabel_->setText(QStringLiteral("Removing the prepared copy…"));
    detailLabel_->setText(QStringLiteral("The library on this computer stays as it was."));
    bar_->setRange(0, 0);
    // The removal cannot be interrupted from here; the button stays visible but disabled, and
    // Escape has no effect either.
    cancelButton_->setEnabled(false);
    if (auto* note = findChild<QLabel*>(QStringLiteral("migrationNoteLabel")))
        note->hide();
    adjustSize();
}

void MigrationProgressDialog::setTitle(const QString& text)
{
    // Finds the label by the object name given in the constructor. If the two names differ, the
    // title silently stays as it was.
    if (auto* title = findChild<QLabel*>(QStringLiteral("migrationProgressTitleLabel")))
        title->setText(text);
}

// Turns the dialog into a result page that the user closes. It does not hide the note about
// nothing changing, so showActivating() has to run before it.
void MigrationProgressDialog::showOutcome(const QString& title, const QString& step, const QString& detail)
{
    // From now on reject() emits closeRequested instead of treating the action as a cancellation.
    finished_ = true;
    setTitle(title);
    stepLabel_->setText(step);
    detailLabel_->setText(detail);
    // A backup path or an error text can be long, so it wraps, and it can be selected with the
    // mouse to be copied.
    detailLabel_->setWordWrap(true);
    detailLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bar_->hide();
    cancelButton_->hide();
    closeButton_->show();
    closeButton_->setDefault(true);
    closeButton_->setFocus();
    adjustSize();
}

void MigrationProgressDialog::showActivated(const QString& backupFolder)
{
    showOutcome(QStringLiteral("USB library loaded"),
                QStringLiteral("The USB library is now the library on this computer."),
                QStringLiteral("The previous library is kept as a recoverable backup in ") + backupFolder +
                    QStringLiteral(". Reopen Sorrelane to use the loaded library."));
}

void MigrationProgressDialog::showActivationFailed(const QString& displayText)
{
    showOutcome(QStringLiteral("USB library not loaded"), QStringLiteral("The USB library was not loaded."),
                displayText + QStringLiteral("\n\nSorrelane must close now. At the next start it checks that the "
                                             "library on this computer is in place before opening it."));
}

// Never calls the base class, so the dialog stays open whatever the user presses. With an outcome
// shown it asks the owner to close; while Cancel is enabled it asks for a cancellation; during
// cancelling, removing or activating it does nothing.
void MigrationProgressDialog::reject()
{
    if (finished_) {
        Q_EMIT closeRequested();
        return;
    }
    // The dialog closes when the work has stopped, not before: the owner closes it then.
    if (cancelButton_->isEnabled()) {
        // The dialog changes state before the signal goes out, so a handler that runs at once
        // already finds cancelling switched off.
        showCancelling();
        Q_EMIT cancelRequested();
    }
}
