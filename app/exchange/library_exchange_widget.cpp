/*
 * Builds a settings card with two buttons and runs the export or import flow behind them. Both
 * flows are chains of callbacks: storage work goes through runInBackground, and its result opens
 * the next dialog or ends the flow. Once a flow has marked the host busy and stored its name in
 * flow_, its exits go through finish, which undoes both and emits flowFinished. Export plans, may
 * offer a split, asks for a path and writes; import asks for a file, inspects it, shows the review
 * and applies the choices.
 */
#include "exchange/library_exchange_widget.h"

#include "core/background_task.h"
#include "core/diagnostics_log.h"
#include "core/errors.h"
#include "exchange/bundle_format.h"
#include "exchange/import_review_dialog.h"
#include "exchange/sync_service.h"
#include "storage/storage.h"
#include "ui/collapsible_section.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/widgets.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace {
const QStringList BundleFilters = {QStringLiteral("Library packages (*.tarnwick.zip *.zip)"),
                                   QStringLiteral("All files (*)")};
// The outcomes a flow's end is logged with.
const QString Succeeded = QStringLiteral("succeeded");
const QString Failed = QStringLiteral("failed");
const QString Cancelled = QStringLiteral("cancelled");
} // namespace

// The widgets get parents as they are made, so Qt deletes them with this card and the raw member
// pointers need no clean-up.
LibraryExchangeWidget::LibraryExchangeWidget(PlantStorage& storage, Host host, QWidget* parent)
    : QWidget(parent), storage_(storage), host_(std::move(host))
{
    setObjectName(QStringLiteral("libraryExchangeWidget"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new Card(this);
    card->setObjectName(QStringLiteral("libraryExchangeCard"));
    outer->addWidget(card);
    section_ = new CollapsibleSection(QStringLiteral("Import and export libraries"), false, card);
    section_->setObjectName(QStringLiteral("libraryExchangeSection"));
    section_->headerButton()->setObjectName(QStringLiteral("libraryExchangeHeaderButton"));
    card->body()->addWidget(section_);
    auto* text = makeLabel(QStringLiteral("Create a portable backup or import a library package. Conflicts are "
                                          "reviewed before importing."),
                           QString(), section_);
    text->setObjectName(QStringLiteral("libraryExchangeTextLabel"));
    text->setWordWrap(true);
    section_->content()->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    exportButton_ = makeButton(QStringLiteral("Export / backup"), QStringLiteral("outlined"), section_);
    exportButton_->setObjectName(QStringLiteral("exportBackupButton"));
    importButton_ = makeButton(QStringLiteral("Import library"), QStringLiteral("filled"), section_);
    importButton_->setObjectName(QStringLiteral("importLibraryButton"));
    buttons->addWidget(exportButton_);
    buttons->addWidget(importButton_);
    buttons->addStretch();
    section_->content()->addLayout(buttons);
    connect(exportButton_, &QPushButton::clicked, this, &LibraryExchangeWidget::startExport);
    connect(importButton_, &QPushButton::clicked, this, &LibraryExchangeWidget::startImport);
}

// Switches just the two buttons; the flows report their own state through host_.setBusy, not
// through this method.
void LibraryExchangeWidget::setBusy(bool busy)
{
    exportButton_->setEnabled(!busy);
    importButton_->setEnabled(!busy);
}

// The outcome is logged while flow_ still holds the name, and the signal comes last, so a slot
// that starts another flow finds the name cleared and the host already released. With flow_ empty,
// as when the large import ends here, nothing is logged.
void LibraryExchangeWidget::finish(const QString& noticeText, const QString& outcome)
{
    if (!flow_.isEmpty())
        DiagnosticsLog::flowFinished(flow_, outcome);
    flow_.clear();
    host_.setBusy(false);
    if (!noticeText.isEmpty())
        notice(this, noticeText);
    Q_EMIT flowFinished();
}

// The busy mark set here stays through the questions and the save dialog, so each later way out
// has to reach finish.
void LibraryExchangeWidget::startExport()
{
    if (host_.isBusy())
        return;
    host_.setBusy(true);
    flow_ = QStringLiteral("export");
    DiagnosticsLog::flowStarted(flow_);
    // The background tasks capture this pointer instead of the widget, so they touch no member off
    // the UI thread; the storage has to outlive them.
    PlantStorage* storage = &storage_;
    // The reader's limits are checked from the records before the user is asked where to save; a
    // library one package cannot hold is offered as several.
    runInBackground(
        this, [storage] { return SyncService(*storage).planExport(); },
        [this](TaskOutcome<SyncService::ExportPlan> planned) {
            if (!planned.ok())
                return finish(QStringLiteral("Export error: ") + planned.error, Failed);
            if (planned.value->packages == 1)
                return chooseExportTargetNamed(1);
            confirmSplitExport(*planned.value);
        });
}

// The plan refers to the finished task's outcome, so the answer's handler copies the package count
// and keeps nothing else. A plan of 3 gives the button "Export 3 packages" and passes 3 to the
// save step.
void LibraryExchangeWidget::confirmSplitExport(const SyncService::ExportPlan& plan)
{
    // The 300 MB is plain text and does not follow MaxTotalPhotoBytes, so the two must be changed
    // together.
    const QString size = plan.whole.photoBytes > BundleFormat::MaxTotalPhotoBytes
                             ? QStringLiteral("Its photographs total %1, more than the 300 MB one package may hold.")
                                   .arg(BundleFormat::megabytes(plan.whole.photoBytes))
                             : QStringLiteral("It is larger than one package may hold.");
    const QString message =
        QStringLiteral("This library does not fit in one package. %1 It can be exported as %2 packages instead: "
                       "each is a complete package holding whole entries with their photographs. Import them one "
                       "by one on the other device to bring over the whole library.")
            .arg(size)
            .arg(plan.packages);
    confirm(this, QStringLiteral("Export as several packages?"), message,
            QStringLiteral("Export %1 packages").arg(plan.packages), [this, packages = plan.packages](bool accepted) {
                if (!accepted)
                    return finish(QString(), Cancelled);
                chooseExportTargetNamed(packages);
            });
}

void LibraryExchangeWidget::chooseExportTargetNamed(int packages)
{
    // A package carries the student's name printed on the portfolio's cover, when one was given there; the
    // export itself asks nothing more than it always has. An unreadable setting only leaves the name out.
    QString name;
    try {
        name = host_.studentName ? BundleFormat::cleanStudentName(host_.studentName()) : QString();
    } catch (const std::exception&) {
        name.clear();
    }
    chooseExportTarget(packages, name);
}

// A count of 1 calls exportBundle with the chosen path; any other calls exportSplit. The count is
// not passed on, so the split's notice counts the files returned, not the packages planned.
void LibraryExchangeWidget::chooseExportTarget(int packages, const QString& studentName)
{
    PlantStorage* storage = &storage_;
    FileDialogs::chooseFileToSave(
        this, QStringLiteral("Export library"), BundleFormat::suggestedFileName(QDate::currentDate()), BundleFilters,
        [this, storage, packages, studentName](std::optional<QString> path) {
            // The host is already busy here, so cancelling goes through finish to release it.
            if (!path)
                return finish(QString(), Cancelled);
            if (packages == 1)
                return runInBackground(
                    this,
                    [storage, target = *path, studentName] { SyncService(*storage).exportBundle(target, studentName); },
                    [this](TaskOutcome<std::monostate> written) {
                        if (!written.ok())
                            return finish(QStringLiteral("Export error: ") + written.error, Failed);
                        finish(QStringLiteral("Export package prepared. Check the save location."), Succeeded);
                    });
            runInBackground(
                this,
                [storage, target = *path, studentName] {
                    return SyncService(*storage).exportSplit(target, studentName);
                },
                [this](TaskOutcome<QStringList> written) {
                    if (!written.ok())
                        return finish(QStringLiteral("Export error: ") + written.error, Failed);
                    // The notice gives the folder once, taken from the first path, and then bare
                    // file names; the list must therefore hold at least one file.
                    QStringList names;
                    for (const QString& file : std::as_const(*written.value))
                        names.append(QFileInfo(file).fileName());
                    // Folder and names are filled in by one two-argument call, so a folder whose
                    // own name contains %3 is not taken for a place marker.
                    finish(QStringLiteral("%1 export packages prepared in %2: %3. Import each of them on the other "
                                          "device.")
                               .arg(names.size())
                               .arg(QDir::toNativeSeparators(QFileInfo(written.value->first()).absolutePath()),
                                    names.join(QStringLiteral(", "))),
                           Succeeded);
                });
        });
}

// Unlike the export, nothing is marked busy until a file has been chosen, so the early returns
// need no finish and emit no flowFinished.
void LibraryExchangeWidget::startImport()
{
    // The large import is offered the click before the busy and authorisation checks; an unset
    // callback or an answer of false falls through to the bundle import.
    if (host_.largeImport && host_.largeImport(this, [this](const QString& text) { finish(text, QString()); }))
        return;
    if (host_.isBusy() || !host_.authorize())
        return;
    PlantStorage* storage = &storage_;
    FileDialogs::chooseFileToOpen(
        this, QStringLiteral("Import library"), BundleFilters, [this, storage](std::optional<QString> path) {
            // The host was left free while the file dialog was open, so other work may have begun;
            // it is asked again before this flow claims it.
            if (!path || host_.isBusy())
                return;
            host_.setBusy(true);
            flow_ = QStringLiteral("import");
            DiagnosticsLog::flowStarted(flow_);
            runInBackground(
                this,
                [storage, source = *path] {
                    // Inspection and the room check form one task, so a failure of either is
                    // reported before the review opens. The preview is shared because the review
                    // callback and the later apply need it after this task has ended.
                    SyncService sync(*storage);
                    auto preview = std::make_shared<ImportPreview>(sync.inspect(source));
                    // Whatever could refuse the apply later is asked before the user decides anything.
                    if (!preview->isEmpty())
                        sync.checkApplyRoom(*preview);
                    return preview;
                },
                [this, storage](TaskOutcome<std::shared_ptr<ImportPreview>> inspected) {
                    if (!inspected.ok())
                        return finish(QStringLiteral("Import error: ") + inspected.error, Failed);
                    std::shared_ptr<ImportPreview> preview = *inspected.value;
                    if (preview->isEmpty())
                        return finish(
                            QStringLiteral("Nothing to import: this library already has every shared record."),
                            Succeeded);
                    ImportReviewDialog::review(
                        this, *preview, [this, storage, preview](std::optional<QSet<QString>> approved) {
                            // No value means the review was cancelled. An empty set is a real
                            // answer: apply still runs, leaves the changed entries alone and
                            // brings in the new ones.
                            if (!approved)
                                return finish(QString(), Cancelled);
                            runInBackground(
                                this,
                                [storage, preview, chosen = *approved] {
                                    return SyncService(*storage).apply(*preview, chosen);
                                },
                                [this](TaskOutcome<SyncService::ApplyResult> applied) {
                                    if (!applied.ok())
                                        return finish(QStringLiteral("Import error: ") + applied.error, Failed);
                                    // Reached after a successful apply, while the host still
                                    // counts as busy; finish releases it next.
                                    host_.refresh();
                                    const int written = applied.value->written;
                                    finish(written == 1 ? QStringLiteral("Synchronized 1 plant record.")
                                                        : QStringLiteral("Synchronized %1 plant records.").arg(written),
                                           Succeeded);
                                });
                        });
                });
        });
}
