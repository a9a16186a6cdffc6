/*
 * Takes a backup archive folder from the user and carries it through to an activated library
 * generation, as a chain of callbacks that alternates dialogs with background work. The folder
 * dialog leads to opening and reviewing the job, then the review choices to a prepared import with
 * its backup, then a confirmation to the activation. The job and the prepared import travel from
 * stage to stage in shared pointers. Once the host is marked busy, the handlers report their end
 * as a text to the host's finish callback, where an empty text means cancelled.
 */
#include "import/disposable_import_dialog.h"

#include "core/background_task.h"
#include "core/diagnostics_log.h"
#include "core/errors.h"
#include "exchange/import_review_dialog.h"
#include "generation/generation_files.h"
#include "import/import_caller.h"
#include "storage/storage.h"
#include "ui/dialogs.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

// Only collects text: both buttons just close the dialog with a result, and Inspect accepts an
// empty field too, which the import flow then treats as a cancel.
DisposableImportDialog::DisposableImportDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("disposableImportDialog"));
    setWindowTitle(QStringLiteral("Disposable large-library import"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("Enter the marked ZQV_X18C7_ temporary archive directory containing "
                                           "backup.zip. Production libraries are not accepted."),
                            this);
    text->setObjectName(QStringLiteral("disposableImportTextLabel"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* label = new QLabel(QStringLiteral("Disposable archive directory"), this);
    label->setObjectName(QStringLiteral("disposableArchiveLabel"));
    layout->addWidget(label);
    folder_ = new QLineEdit(this);
    folder_->setObjectName(QStringLiteral("disposableArchiveEdit"));
    label->setBuddy(folder_);
    layout->addWidget(folder_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = makeButton(QStringLiteral("Cancel"), QStringLiteral("outlined"), this);
    cancel->setObjectName(QStringLiteral("disposableImportCancelButton"));
    auto* inspect = makeButton(QStringLiteral("Inspect backup"), QStringLiteral("filled"), this);
    inspect->setObjectName(QStringLiteral("inspectBackupButton"));
    // Pressing Enter in the folder field acts as Inspect.
    inspect->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(inspect);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(inspect, &QPushButton::clicked, this, &QDialog::accept);
}

// Returns at once and delivers the answer through done: the trimmed text when accepted, nullopt
// when rejected. Trimming can leave an accepted but empty string, so callers have to test for
// both.
void DisposableImportDialog::ask(QWidget* context, std::function<void(std::optional<QString>)> done)
{
    // Allocated on the heap because open() does not block; the dialog has to outlive this call and
    // deletes itself on closing.
    auto* dialog = new DisposableImportDialog(context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // With context as the receiver, the connection ends when that widget is destroyed, so done is
    // not called for a screen that no longer exists.
    QObject::connect(dialog, &QDialog::finished, context, [dialog, done](int result) {
        done(result == QDialog::Accepted ? std::optional<QString>(dialog->folderEdit()->text().trimmed())
                                         : std::nullopt);
    });
    dialog->open();
}

namespace {

// The flow's name in the diagnostics log.
const QString FlowName = QStringLiteral("large import");

// Whether the swap of an activation was committed: from then on the library holds the import even when
// a later step fails, and that is not a failed import.
bool swapCommitted(PlantStorage& storage)
{
    // Asks the disk instead of relying on the activation's error, since an error alone does not
    // tell whether it arose before or after the commit.
    return !Generation::_x17dAbsent(R19DisposableAtomicSwap::applicationTransactionRoot(storage.root()) +
                                    QStringLiteral("/R19_Transaction/committed.flag"));
}

} // namespace

// Returns while the flow is still running. The storage is kept as a raw pointer by the later
// callbacks and background jobs, so it must outlive the whole flow, not just this call.
void importDisposableLargeLibrary(QWidget* context, PlantStorage& storage, const DisposableImportHost& caller)
{
    // The busy test comes first, so authorization is not requested while other work is running.
    if (caller.isBusy() || !caller.authorize())
        return;
    // Becomes null when the widget is destroyed; the callbacks test it before they open another
    // dialog on it.
    QPointer<QWidget> screen(context);
    PlantStorage* lib = &storage;
    // Every end of the flow passes through finish: its outcome goes to the diagnostics log there.
    DisposableImportHost host = caller;
    // Captures the original caller, not host, so the wrapper forwards to the caller's own finish
    // instead of calling itself.
    host.finish = [caller](const QString& text) {
        // The outcome is read from the message wording, so these two phrases must stay in step
        // with the texts built below. "Disposable import error: disk full" logs as failed, an
        // empty text as cancelled, and "Disposable local import completed..." as succeeded; a
        // reworded error would also log as succeeded.
        const bool failed = text.startsWith(QStringLiteral("Disposable import error: ")) ||
                            text.contains(QStringLiteral("but a later step failed"));
        DiagnosticsLog::flowFinished(FlowName, text.isEmpty() ? QStringLiteral("cancelled")
                                               : failed       ? QStringLiteral("failed")
                                                              : QStringLiteral("succeeded"));
        caller.finish(text);
    };
    DisposableImportDialog::ask(context, [screen, lib, host](std::optional<QString> folder) {
        // Leaving here needs no finish call, because the host is not yet busy and no flow has been
        // logged as started.
        if (!screen || !folder || folder->isEmpty())
            return;
        host.setBusy(true);
        DiagnosticsLog::flowStarted(FlowName);
        const auto fail = [host](const QString& error) {
            host.finish(QStringLiteral("Disposable import error: ") + error);
        };
        runInBackground(
            screen.data(),
            [lib, archive = *folder] {
                // The job is shared because preparation, a later background step, still needs its
                // output folders and preview.
                auto job = std::make_shared<X18C9ImportJob>(openDisposableImportJob(*lib, archive));
                auto report = std::make_shared<ImportPreview>(reviewDisposableImportJob(*lib, *job));
                return std::make_pair(job, report);
            },
            [screen, lib, host, fail](auto opened) {
                if (!opened.ok())
                    return fail(opened.error);
                if (!screen)
                    return host.finish(QString());
                auto [job, report] = *opened.value;
                ImportReviewDialog::review(screen.data(), *report, [screen, lib, host, fail, job](auto approved) {
                    // Declining the review counts as a cancel, not as an error.
                    if (!approved || !screen)
                        return host.finish(QString());
                    runInBackground(
                        screen.data(),
                        [lib, job, chosen = *approved] {
                            return std::make_shared<X18C7PreparedImport>(prepareDisposableZipImport(
                                *lib, job->backupOutput, job->importOutput, chosen, job->preview));
                        },
                        [screen, lib, host, fail](auto prepared) {
                            if (!prepared.ok())
                                return fail(prepared.error);
                            if (!screen)
                                return host.finish(QString());
                            std::shared_ptr<X18C7PreparedImport> ready = *prepared.value;
                            // Computed before the question is asked and handed unchanged to the
                            // activation, together with the prepared import it was derived from.
                            const QString binding = disposableImportBinding(*ready);
                            ::confirm(
                                screen.data(), QStringLiteral("Confirm prepared local import"),
                                QStringLiteral("The original generation has been backed up. The imported generation "
                                               "has been verified.\n\nBackup: ") +
                                    ready->backup.folder +
                                    QStringLiteral("\n\nActivate this disposable local generation?"),
                                QStringLiteral("Activate local import"),
                                [screen, lib, host, fail, ready, binding](bool yes) {
                                    // Unlike a declined review, a refusal here goes through fail
                                    // and is therefore logged as failed.
                                    if (!yes || !screen)
                                        return fail(
                                            FormatError(QStringLiteral("Prepared import activation was not approved"))
                                                .displayText());
                                    runInBackground(
                                        screen.data(),
                                        [lib, ready, binding] {
                                            return activateDisposablePreparedImport(
                                                *lib, binding, ready->imported.candidateFingerprint,
                                                ready->imported.sourceFingerprint, *ready);
                                        },
                                        [lib, host, fail](auto activated) {
                                            // This last handler does not depend on the screen, so
                                            // the result reaches the host even if the widget has
                                            // gone.
                                            if (!activated.ok()) {
                                                // Without the committed flag the error is an
                                                // ordinary failure and the host is not refreshed.
                                                // With it the library already holds the import, so
                                                // the host refreshes before the later error is
                                                // reported.
                                                if (!swapCommitted(*lib))
                                                    return fail(activated.error);
                                                host.refresh();
                                                return host.finish(
                                                    QStringLiteral("Disposable local import activated, but a later "
                                                                   "step failed: ") +
                                                    activated.error);
                                            }
                                            host.refresh();
                                            host.finish(QStringLiteral(
                                                "Disposable local import completed. Pre-import backup retained."));
                                        });
                                });
                        });
                });
            });
    });
}
