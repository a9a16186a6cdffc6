/*
 * Offers the controls for starting, stopping and resuming an audit, and shows both the session's
 * live state and what the queue and progress files say. A start passes the refusal check and, when
 * entries are still queued, a confirmation; then a worker thread writes the new queue and resume()
 * hands over to the session. refreshStatus() reads the files in the background and stores the
 * queued count in unfinished_. showRunning() derives the controls' state from that count,
 * queueing_, blocked_ and the session, so it has to run after a change to any of them.
 */
#include "audit/library_verification_widget.h"

#include "audit/audit_queue.h"
#include "audit/audit_session.h"
#include "core/background_task.h"
#include "storage/storage.h"
#include "ui/dialogs.h"
#include "ui/widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// What the files say about the last or unfinished run.
struct FileStatus {
    // Stays 0 when the queue cannot be read, which keeps Resume hidden.
    int queued = 0;
    QString queueError;
    QString summary;
    QString latestFailure;
};

// Runs on a worker thread, so it works from the root path alone and touches no widget. A queue
// error is kept as text instead of ending the read, so the progress file is still consulted.
FileStatus readStatus(const QString& root)
{
    FileStatus out;
    try {
        out.queued = int(LibraryAudit::queued(root).size());
    } catch (const std::exception& error) {
        out.queueError = QStringLiteral("The verification queue cannot be read (") + errorDisplayText(error) +
                         QStringLiteral("). Start a new verification to replace it.");
    }
    const Json progress = LibraryAudit::status(root);
    // Gives -1 for a missing or non-integer value, because 0 is a valid count: a run that has just
    // started has completed 0.
    auto integer = [&](const char* key) {
        const auto it = progress.find(key);
        return it != progress.end() && it->is_number_integer() ? int(it->get<qint64>()) : -1;
    };
    const int total = integer("total");
    const int completed = integer("completed");
    const auto failure = progress.find("latestFailure");
    if (failure != progress.end() && failure->is_string())
        out.latestFailure = json::toQString(*failure);
    const auto batch = progress.find("batchNumber");
    const QString scope = batch != progress.end() && batch->is_number_integer()
                              ? QStringLiteral("Batch ") + QString::number(batch->get<qint64>())
                              : QStringLiteral("Library");
    // With 28 tasks queued, batch 3, total 40 and completed 12, this reads "Batch 3 verification
    // unfinished: 12 of 40 processed". Without both counters the queue length is reported instead;
    // with neither a queue nor counters the summary stays empty.
    if (out.queued > 0 && total >= 0 && completed >= 0)
        out.summary = QStringLiteral("%1 verification unfinished: %2 of %3 processed. Resume continues with the "
                                     "next entry.")
                          .arg(scope)
                          .arg(completed)
                          .arg(total);
    else if (out.queued > 0)
        out.summary = QStringLiteral("A verification is unfinished: %1 entries still queued.").arg(out.queued);
    else if (total >= 0 && completed >= 0)
        out.summary = QStringLiteral("%1 verification completed: %2 of %3 processed. Open each plant to review its "
                                     "report.")
                          .arg(scope)
                          .arg(completed)
                          .arg(total);
    return out;
}

} // namespace

LibraryVerificationWidget::LibraryVerificationWidget(PlantStorage& storage, AuditSession& session, QWidget* parent)
    : QWidget(parent), storage_(storage), session_(session)
{
    setObjectName(QStringLiteral("libraryVerificationWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    addHeading(layout, QStringLiteral("Library verification"), QStringLiteral("verificationHeadingLabel"));
    layout->addWidget(makeLabel(QStringLiteral("Re-research library entries against fresh sources and look for "
                                               "photographs of empty photo categories. Each entry gets a report on "
                                               "its page; nothing changes until you approve it in the editor."),
                                QString(), this));

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    batchCombo_ = new QComboBox(this);
    batchCombo_->setObjectName(QStringLiteral("verificationBatchCombo"));
    // Batch entries carry their number as item data; -1 is no batch number, and queueAndRun()
    // turns it into "no batch".
    batchCombo_->addItem(QStringLiteral("All library entries"), -1);
    for (const AuditBatch& batch : AuditQueue::batches())
        batchCombo_->addItem(batch.label(), batch.number);
    // Together with the size policy below, this lets the box shrink below the width of its longest
    // batch label instead of forcing the page wider.
    batchCombo_->setMinimumWidth(1);
    batchCombo_->setMaximumWidth(460);
    batchCombo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    row->addWidget(batchCombo_, 1);
    startButton_ = makeButton(QStringLiteral("Start verification"), QStringLiteral("filled"), this);
    startButton_->setObjectName(QStringLiteral("startVerificationButton"));
    connect(startButton_, &QPushButton::clicked, this, &LibraryVerificationWidget::start);
    row->addWidget(startButton_);
    row->addStretch();
    layout->addLayout(row);

    auto* actions = new QHBoxLayout;
    resumeButton_ = makeButton(QStringLiteral("Resume"), QStringLiteral("outlined"), this);
    resumeButton_->setObjectName(QStringLiteral("resumeVerificationButton"));
    connect(resumeButton_, &QPushButton::clicked, this, &LibraryVerificationWidget::resume);
    actions->addWidget(resumeButton_);
    stopButton_ = makeButton(QStringLiteral("Stop verification"), QStringLiteral("outlined"), this);
    stopButton_->setObjectName(QStringLiteral("stopVerificationButton"));
    // A run looks at its cancel flag before each task, so it can go on for a while after the
    // click. The button is disabled at once to show that the request was taken; showRunning()
    // enables it again when the audit is over.
    connect(stopButton_, &QPushButton::clicked, this, [this] {
        session_.stop();
        stopButton_->setEnabled(false);
    });
    actions->addWidget(stopButton_);
    actions->addStretch();
    layout->addLayout(actions);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("verificationProgressBar"));
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    layout->addWidget(progress_);
    stageLabel_ = makeLabel(QString(), QStringLiteral("caption"), this);
    stageLabel_->setObjectName(QStringLiteral("verificationStageLabel"));
    layout->addWidget(stageLabel_);
    statusLabel_ = makeLabel(QString(), QStringLiteral("caption"), this);
    statusLabel_->setObjectName(QStringLiteral("verificationStatusLabel"));
    layout->addWidget(statusLabel_);
    errorLabel_ = makeLabel(QString(), QStringLiteral("error"), this);
    errorLabel_->setObjectName(QStringLiteral("verificationErrorLabel"));
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(errorLabel_);

    connect(&session_, &AuditSession::changed, this, &LibraryVerificationWidget::showRunning);
    // An empty error clears the text of an earlier run. The text is set before the refresh because
    // showRunning(), called when the file read arrives, decides the label's visibility from it.
    connect(&session_, &AuditSession::ended, this, [this](bool, const QString& error) {
        errorLabel_->setText(error.isEmpty() ? QString() : QStringLiteral("Verification stopped: ") + error);
        refreshStatus();
    });
    // The session's state is shown at once, so a widget built during an audit displays it; the
    // file status follows when the background read is done.
    showRunning();
    refreshStatus();
}

void LibraryVerificationWidget::showRunning()
{
    const bool running = session_.auditing();
    // queueing_ covers the gap in which the queue is being written and the session is not auditing
    // yet; without it a second start could be clicked.
    const bool idle = !running && !queueing_;
    progress_->setVisible(running);
    progress_->setValue(session_.percent());
    stageLabel_->setVisible(running);
    stageLabel_->setText(QStringLiteral("Library audit ") + QString::number(session_.percent()) +
                         QStringLiteral("% · ") + session_.stage());
    startButton_->setEnabled(idle && !blocked_);
    batchCombo_->setEnabled(idle);
    resumeButton_->setVisible(idle && unfinished_ > 0);
    resumeButton_->setEnabled(!blocked_);
    stopButton_->setVisible(running);
    // Not done while running, since a progress update would otherwise re-enable the button after a
    // stop request.
    if (!running)
        stopButton_->setEnabled(true);
    statusLabel_->setVisible(!running && !statusLabel_->text().isEmpty());
    errorLabel_->setVisible(!errorLabel_->text().isEmpty());
}

void LibraryVerificationWidget::refreshStatus()
{
    // The root is copied into the task, so the worker needs neither the widget nor the storage
    // object.
    runInBackground(
        this, [root = storage_.root()] { return readStatus(root); },
        [this](TaskOutcome<FileStatus> outcome) {
            // A failed read keeps the previous text and the previous unfinished_.
            if (!outcome.ok())
                return;
            unfinished_ = outcome.value->queued;
            QString text = outcome.value->summary;
            if (!outcome.value->latestFailure.isEmpty())
                text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + QStringLiteral("Latest failure: ") +
                        outcome.value->latestFailure;
            if (!outcome.value->queueError.isEmpty())
                text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + outcome.value->queueError;
            statusLabel_->setText(text);
            showRunning();
        });
}

// Leaves a running audit alone: Stop stays usable while Start and Resume are disabled.
void LibraryVerificationWidget::setStartBlocked(bool blocked)
{
    blocked_ = blocked;
    showRunning();
}

void LibraryVerificationWidget::start()
{
    if (session_.auditing() || queueing_ || blocked_)
        return;
    // A start that would be refused writes nothing: the queue and progress of an earlier run stay.
    if (refuseStart())
        return;
    // unfinished_ comes from the latest file read or queue write. At 0 there is nothing to lose,
    // so no confirmation is asked.
    if (unfinished_ == 0) {
        queueAndRun();
        return;
    }
    confirm(this, QStringLiteral("Replace the unfinished verification?"),
            QStringLiteral("%1 entries are still queued. Starting a new verification drops them from the queue; "
                           "every report made so far is kept.")
                .arg(unfinished_),
            QStringLiteral("Start new verification"), [this](bool confirmed) {
                // The answer arrives later, when another flow may have begun, so the state is
                // tested again here and in queueAndRun().
                if (confirmed && !blocked_)
                    queueAndRun();
            });
}

// An empty refusal from the session means a start is allowed. Otherwise the reason goes to both
// the label and a notice, and showRunning() is needed to make the label visible.
bool LibraryVerificationWidget::refuseStart()
{
    const QString refusal = session_.refusal();
    if (refusal.isEmpty())
        return false;
    errorLabel_->setText(QStringLiteral("Unable to start verification: ") + refusal);
    notice(this, QStringLiteral("Unable to start verification: ") + refusal);
    showRunning();
    return true;
}

void LibraryVerificationWidget::queueAndRun()
{
    if (session_.auditing() || queueing_ || blocked_ || refuseStart())
        return;
    // Item data 3 becomes batch 3; -1 becomes nullopt, and so does the 0 that toInt() gives when
    // nothing is selected.
    const int chosen = batchCombo_->currentData().toInt();
    const std::optional<int> batch = chosen > 0 ? std::optional<int>(chosen) : std::nullopt;
    queueing_ = true;
    errorLabel_->clear();
    showRunning();
    // The task holds the storage, not the widget. It runs to its end even if the widget is
    // destroyed, so the storage must outlive it.
    PlantStorage* storage = &storage_;
    runInBackground(
        this, [storage, batch] { return AuditQueue::start(*storage, batch); },
        [this](TaskOutcome<int> outcome) {
            // Cleared before the outcome is looked at, because a failure would otherwise leave
            // Start and the batch box disabled.
            queueing_ = false;
            if (!outcome.ok()) {
                errorLabel_->setText(QStringLiteral("Unable to start verification: ") + outcome.error);
                showRunning();
                return;
            }
            // Gives Resume and the replace question a count at once; the file read begun by
            // resume() then updates it.
            unfinished_ = *outcome.value;
            resume();
        });
}

// Serves both the Resume button and the end of queueAndRun(). An empty string from the session
// means it accepted the run.
void LibraryVerificationWidget::resume()
{
    const QString refusal = session_.resume();
    if (!refusal.isEmpty()) {
        errorLabel_->setText(QStringLiteral("Unable to start verification: ") + refusal);
        notice(this, QStringLiteral("Unable to start verification: ") + refusal);
    } else {
        errorLabel_->clear();
    }
    refreshStatus();
    // The file read above finishes later, so the controls are updated now from the session's
    // state.
    showRunning();
}
