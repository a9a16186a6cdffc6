/*
 * Drives a library-wide photograph reduction from one button: a background survey, a question with
 * the expected saving, then a run on a dedicated thread. The widget's state is touched on its own
 * thread; the worker reports back through queued calls to showProgress() and finish(). The two
 * threads share the cancel flag, an atomic that the button or the destructor sets and the
 * reduction polls. A non-null worker_ means a run is under way, from run() until finish() has
 * joined the thread.
 */
#include "photos/library_photo_reduction_widget.h"

#include "core/background_task.h"
#include "photos/photo_intake.h"
#include "ui/dialogs.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

LibraryPhotoReductionWidget::LibraryPhotoReductionWidget(PlantStorage& storage, PhotoReductionHost host,
                                                         QWidget* parent)
    : QWidget(parent), storage_(storage), host_(std::move(host))
{
    setObjectName(QStringLiteral("libraryPhotoReductionWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(6);
    auto* row = new QHBoxLayout;
    start_ = makeButton(QStringLiteral("Reduce photographs in this library…"), QStringLiteral("outlined"), this);
    start_->setObjectName(QStringLiteral("reduceLibraryPhotosButton"));
    connect(start_, &QPushButton::clicked, this, &LibraryPhotoReductionWidget::survey);
    row->addWidget(start_);
    cancel_ = makeButton(QStringLiteral("Cancel"), QStringLiteral("text"), this);
    cancel_->setObjectName(QStringLiteral("cancelPhotoReductionButton"));
    cancel_->setVisible(false);
    // Cancelling just raises the flag; the run ends later, when finish() arrives and hides the
    // button. The button is disabled meanwhile, and run() enables it again for the next run.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (cancelFlag_)
            cancelFlag_->store(true);
        cancel_->setEnabled(false);
        status_->setText(QStringLiteral("Stopping after the photograph being replaced…"));
    });
    row->addWidget(cancel_);
    row->addStretch();
    layout->addLayout(row);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("photoReductionProgressBar"));
    progress_->setVisible(false);
    layout->addWidget(progress_);
    status_ = makeLabel(QString(), QStringLiteral("caption"), this);
    status_->setObjectName(QStringLiteral("photoReductionStatusLabel"));
    status_->setWordWrap(true);
    status_->setVisible(false);
    layout->addWidget(status_);
}

LibraryPhotoReductionWidget::~LibraryPhotoReductionWidget()
{
    // A std::thread destroyed while still joinable terminates the program, so the join has to come
    // before worker_ goes. Calls still queued for this widget are dropped by QObject's destructor.
    if (worker_) {
        cancelFlag_->store(true);
        worker_->join();
    }
}

void LibraryPhotoReductionWidget::setBusy(bool busy)
{
    othersBusy_ = busy;
    updateEnablement();
}

// Reads worker_, surveying_ and othersBusy_, so it has to be called after each change to one of
// them.
void LibraryPhotoReductionWidget::updateEnablement()
{
    start_->setEnabled(!worker_ && !surveying_ && !othersBusy_);
}

void LibraryPhotoReductionWidget::survey()
{
    // host_.busy may be an empty std::function, which would throw if called, so it is tested
    // first; a host without it counts as idle.
    if (worker_ || surveying_ || (host_.busy && host_.busy()))
        return;
    surveying_ = true;
    updateEnablement();
    status_->setText(QStringLiteral("Looking for large photographs…"));
    status_->setVisible(true);
    // The background job captures the storage pointer and not the widget, so the survey itself
    // touches no widget state.
    PlantStorage* storage = &storage_;
    runInBackground(
        this, [storage] { return LibraryPhotoReduction::survey(*storage); },
        [this](TaskOutcome<LibraryPhotoReduction::Survey> found) {
            surveying_ = false;
            updateEnablement();
            if (!found.ok()) {
                status_->setVisible(false);
                notice(this, QStringLiteral("Unable to look at the library's photographs: ") + found.error);
                return;
            }
            const LibraryPhotoReduction::Survey survey = *found.value;
            if (survey.candidates.isEmpty()) {
                status_->setText(QStringLiteral("No photograph in this library is larger than 2560 pixels or "
                                                "1.5 MB."));
                return;
            }
            status_->setVisible(false);
            const int count = int(survey.candidates.size());
            const QString before = PhotoIntake::sizeText(survey.bytes);
            // The saving is the surveyed size less the estimate: 50 MB estimated at 20 MB reads as
            // saving about 30 MB. The limits are written out as text here and in the message
            // above, so a change to PhotoIntake's limits has to be made in both.
            const QString message =
                (count == 1 ? QStringLiteral("1 photograph (%1) is").arg(before)
                            : QStringLiteral("%1 photographs (%2) are").arg(count).arg(before)) +
                QStringLiteral(" larger than 2560 pixels on the long side or 1.5 MB. Reducing stores each as a JPEG "
                               "at 2560 pixels and saves about %1 (%2 → about %3). The larger originals are "
                               "replaced and cannot be brought back; export a backup first to keep them.")
                    .arg(PhotoIntake::sizeText(survey.bytes - survey.estimatedBytes), before,
                         PhotoIntake::sizeText(survey.estimatedBytes));
            confirm(this, QStringLiteral("Reduce photographs?"), message,
                    count == 1 ? QStringLiteral("Reduce 1 photograph")
                               : QStringLiteral("Reduce %1 photographs").arg(count),
                    [this, survey](bool confirmed) {
                        if (confirmed)
                            run(survey.candidates);
                    });
        });
}

void LibraryPhotoReductionWidget::run(const QList<LibraryPhotoReduction::Candidate>& candidates)
{
    // Asked again because the confirmation is answered some time after the survey, and another
    // flow may have started in between.
    if (worker_ || (host_.busy && host_.busy()))
        return;
    if (host_.setBusy)
        host_.setBusy(true);
    // Each run gets a fresh flag, so a cancelled run does not stop the next one. The thread holds
    // its own shared_ptr to it.
    cancelFlag_ = std::make_shared<std::atomic<bool>>(false);
    const int total = int(candidates.size());
    progress_->setRange(0, total);
    progress_->setValue(0);
    progress_->setVisible(true);
    cancel_->setVisible(true);
    cancel_->setEnabled(true);
    showProgress(0, total);
    PlantStorage* storage = &storage_;
    // Its own thread, not the shared pool: the run can take minutes. The widget joins it before it goes, so
    // what the thread posts always finds it.
    worker_ = std::make_unique<std::thread>([this, storage, candidates, total, cancel = cancelFlag_] {
        LibraryPhotoReduction::Outcome outcome;
        try {
            outcome = LibraryPhotoReduction::reduce(*storage, candidates, *cancel, [this](int done, int all) {
                // reduce() calls this on its worker threads, and widgets may be used only on the
                // GUI thread, hence the queued call.
                QMetaObject::invokeMethod(
                    this, [this, done, all] { showProgress(done, all); }, Qt::QueuedConnection);
            });
        } catch (const std::exception& error) {
            // Failures of single photographs are already collected inside reduce(). This catches
            // what stops the run as a whole, such as an error while sweeping or listing
            // photographs; escaping the thread, it would terminate the program.
            outcome.failures.append(errorDisplayText(error));
        }
        QMetaObject::invokeMethod(
            this, [this, outcome, total] { finish(outcome, total); }, Qt::QueuedConnection);
    });
    // Has to follow the assignment of worker_, which is what disables the start button.
    updateEnablement();
}

void LibraryPhotoReductionWidget::showProgress(int done, int total)
{
    if (!worker_)
        return;
    progress_->setValue(done);
    // After a cancel, photographs in progress still report here; the bar moves on, but the
    // "Stopping" text is kept.
    if (!cancelFlag_->load())
        status_->setText(QStringLiteral("Reducing photographs… %1 of %2").arg(done).arg(total));
    status_->setVisible(true);
}

void LibraryPhotoReductionWidget::finish(const LibraryPhotoReduction::Outcome& outcome, int total)
{
    if (worker_) {
        // Posting finish() is the worker's last step, so this join waits very briefly. It must
        // precede the reset, which would otherwise destroy a joinable thread.
        worker_->join();
        worker_.reset();
    }
    progress_->setVisible(false);
    cancel_->setVisible(false);
    const QString sizes = PhotoIntake::sizeChangeText(outcome.bytesBefore, outcome.bytesAfter);
    // `reduced` leaves out photographs that failed or needed no change: if 4 of 10 were handled
    // before a cancel and one of them failed, this reads "Stopped: 3 of 10". A cancel during the
    // last photograph still reads "Reduced", since nothing was skipped.
    QString text = outcome.cancelled
                       ? QStringLiteral("Stopped: %1 of %2 photographs reduced").arg(outcome.reduced).arg(total)
                       : QStringLiteral("Reduced %1 of %2 photographs").arg(outcome.reduced).arg(total);
    if (outcome.reduced > 0)
        text += QStringLiteral(" (") + sizes + u')';
    text += u'.';
    status_->setText(text);
    status_->setVisible(true);
    if (!outcome.failures.isEmpty())
        notice(this, QStringLiteral("Some photographs were left as they were: ") +
                         outcome.failures.join(QStringLiteral("; ")));
    if (host_.setBusy)
        host_.setBusy(false);
    updateEnablement();
}
