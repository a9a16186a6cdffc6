/*
 * Collects the options for a portfolio PDF, asks where to save it and runs the export on a worker
 * thread while the dialog stays responsive. chooseTarget leads to start, which copies the widgets'
 * values, launches the thread and locks the inputs; a timer then polls the shared Job, and
 * finished unlocks the inputs and shows the outcome. A non-null thread_ is what marks an export as
 * running: start sets it, finished clears it, and closing, starting again and the combo boxes
 * depend on it. Cancelling only raises a flag in the Job, which the export code checks between
 * steps.
 */
#include "review/portfolio_export_dialog.h"

#include "core/clock.h"
#include "core/errors.h"
#include "storage/entry_types.h"
#include "storage/storage.h"
#include "ui/file_dialogs.h"
#include "ui/widgets.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString Title = QStringLiteral("Export portfolio (PDF)");

// The day is taken in local time, so it matches the user's calendar, and the month name is English
// whatever the system language. Days below 10 get no leading zero.
QString coverDate()
{
    const QDate day = QDateTime::fromMSecsSinceEpoch(nowMicros() / 1000).toLocalTime().date();
    return QLocale(QLocale::English).toString(day, QStringLiteral("d MMMM yyyy"));
}
} // namespace

// What the worker thread shares with the dialog; it outlives whichever of the two ends last.
struct PortfolioExportDialog::Job {
    // Its counters and cancel flag are atomics, so both threads may use them while the export
    // runs.
    PortfolioProgress progress;
    // A plain string without a lock: the worker writes it, and the dialog reads it only after
    // waiting for the thread to end.
    QString error; // display text of the failure; empty on success
    // Set before the thread starts and not changed afterwards; it holds the final name, with its
    // ending.
    QString path;
};

PortfolioExportDialog::PortfolioExportDialog(PlantStorage& storage, QWidget* parent)
    : SheetDialog(parent), storage_(storage)
{
    setObjectName(QStringLiteral("portfolioExportDialog"));
    setWindowTitle(Title);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(10);
    auto* title = makeLabel(Title, QStringLiteral("title"), this);
    title->setObjectName(QStringLiteral("portfolioTitleLabel"));
    layout->addWidget(title);
    auto* intro = makeLabel(QStringLiteral("A printable document of your entries: a cover, a contents list, and each "
                                           "entry's fields, traits, photographs with their credits, and citations."),
                            QString(), this);
    intro->setObjectName(QStringLiteral("portfolioIntroLabel"));
    intro->setWordWrap(true);
    intro->setMaximumWidth(460);
    layout->addWidget(intro);

    // Needed only to list the course batches. After a failed read it stays empty, which leaves the
    // batch choice disabled.
    QList<Plant> plants;
    try {
        plants = storage_.allPlants();
    } catch (const AppError&) {
        // The export itself reports the read failure.
    }
    auto* entriesLabel = makeLabel(QStringLiteral("Entries"), QStringLiteral("subtitle"), this);
    layout->addWidget(entriesLabel);
    scopeGroup_ = new QButtonGroup(this);
    // The button's id in the group is the scope's integer value: choice() casts it back and
    // finished() looks a button up by it, so a scope needs a distinct value.
    auto addScope = [&](PortfolioChoice::Scope scope, const QString& text, const QString& name, QWidget* input) {
        auto* row = new QHBoxLayout;
        auto* radio = new QRadioButton(text, this);
        radio->setObjectName(name);
        scopeGroup_->addButton(radio, int(scope));
        row->addWidget(radio);
        if (input)
            row->addWidget(input, 1);
        else
            row->addStretch(1);
        layout->addLayout(row);
        return radio;
    };
    // One button is checked from the start and the exclusive group keeps it so, which means
    // checkedId() in choice() names a real scope.
    addScope(PortfolioChoice::Scope::AllEntries, QStringLiteral("All live entries"),
             QStringLiteral("portfolioAllRadioButton"), nullptr)
        ->setChecked(true);
    batchCombo_ = new QComboBox(this);
    batchCombo_->setObjectName(QStringLiteral("portfolioBatchComboBox"));
    batchCombo_->addItems(PortfolioPdf::courseBatches(plants));
    batchCombo_->setAccessibleName(QStringLiteral("Course batch"));
    auto* batchRadio = addScope(PortfolioChoice::Scope::CourseBatch, QStringLiteral("One course batch"),
                                QStringLiteral("portfolioBatchRadioButton"), batchCombo_);
    // With no batch to pick, the choice would carry an empty value and select no entries.
    // finished() repeats this rule when it enables the buttons again.
    batchRadio->setEnabled(batchCombo_->count() > 0);
    kindCombo_ = new QComboBox(this);
    kindCombo_->setObjectName(QStringLiteral("portfolioKindComboBox"));
    kindCombo_->setAccessibleName(QStringLiteral("Entry kind"));
    // The kind is stored as item data too, and choice() reads the data, so the shown text could
    // change without affecting the selection.
    for (const QString& kind : EntryTypes::all())
        kindCombo_->addItem(kind, kind);
    addScope(PortfolioChoice::Scope::EntryKind, QStringLiteral("One entry kind"),
             QStringLiteral("portfolioKindRadioButton"), kindCombo_);
    // idClicked reports clicks, not setChecked, which is why the constructor also calls
    // updateChoiceInputs itself at its end.
    connect(scopeGroup_, &QButtonGroup::idClicked, this, [this] { updateChoiceInputs(); });

    auto* nameLabel = makeLabel(QStringLiteral("Student's name on the cover"), QStringLiteral("subtitle"), this);
    layout->addWidget(nameLabel);
    nameEdit_ = new QLineEdit(this);
    nameEdit_->setObjectName(QStringLiteral("portfolioStudentNameEdit"));
    nameEdit_->setMaxLength(200);
    nameLabel->setBuddy(nameEdit_);
    try {
        nameEdit_->setText(storage_.setting(PortfolioPdf::StudentNameSetting).value_or(QString()));
    } catch (const AppError&) {
        // Nothing remembered can be shown; the user types the name.
    }
    layout->addWidget(nameEdit_);

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("portfolioProgressBar"));
    progressBar_->setTextVisible(false);
    progressBar_->setVisible(false);
    layout->addWidget(progressBar_);
    statusLabel_ = makeLabel(QString(), QString(), this);
    statusLabel_->setObjectName(QStringLiteral("portfolioStatusLabel"));
    statusLabel_->setWordWrap(true);
    statusLabel_->setMaximumWidth(460);
    statusLabel_->setVisible(false);
    layout->addWidget(statusLabel_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->addStretch();
    closeButton_ = makeButton(QStringLiteral("Close"), QStringLiteral("text"), this);
    closeButton_->setObjectName(QStringLiteral("portfolioCloseButton"));
    closeButton_->setAutoDefault(false);
    exportButton_ = makeButton(QStringLiteral("Export…"), QStringLiteral("filled"), this);
    exportButton_->setObjectName(QStringLiteral("portfolioExportButton"));
    exportButton_->setDefault(true);
    buttons->addWidget(closeButton_);
    buttons->addWidget(exportButton_);
    layout->addLayout(buttons);
    // While exporting, this button cancels but leaves the dialog open to show the outcome;
    // reject(), reached by Escape or the window's close button, cancels and closes as well.
    connect(closeButton_, &QPushButton::clicked, this, [this] {
        if (exporting())
            job_->progress.cancel = true;
        else
            QDialog::reject();
    });
    connect(exportButton_, &QPushButton::clicked, this, &PortfolioExportDialog::chooseTarget);

    progressTimer_ = new QTimer(this);
    // Ten polls a second. The worker only bumps counters and never touches a widget, which Qt
    // allows on the UI thread alone.
    progressTimer_->setInterval(100);
    connect(progressTimer_, &QTimer::timeout, this, &PortfolioExportDialog::showProgress);
    updateChoiceInputs();
}

PortfolioExportDialog::~PortfolioExportDialog()
{
    // The dialog only goes once the thread has ended (reject waits for it); this is the last guard.
    if (thread_) {
        // The flag goes up before the wait; without it the UI thread would block until the whole
        // export had run.
        job_->progress.cancel = true;
        thread_->wait();
    }
}

// The returned pointer is valid only until the dialog closes, since it then deletes itself. A null
// context gives a dialog without a parent.
PortfolioExportDialog* PortfolioExportDialog::openOver(PlantStorage& storage, QWidget* context)
{
    auto* dialog = new PortfolioExportDialog(storage, context ? context->window() : nullptr);
    dialog->open();
    dialog->nameEdit_->setFocus();
    return dialog;
}

void PortfolioExportDialog::reject()
{
    // A close while exporting cancels the export; the dialog closes when the thread has ended.
    if (exporting()) {
        job_->progress.cancel = true;
        // finished() carries out the postponed close. The flag is never lowered, because the
        // dialog goes away with it.
        closeWhenDone_ = true;
        return;
    }
    QDialog::reject();
}

// For all entries the value stays empty, and the selection does not look at it.
PortfolioChoice PortfolioExportDialog::choice() const
{
    PortfolioChoice c;
    c.scope = PortfolioChoice::Scope(scopeGroup_->checkedId());
    if (c.scope == PortfolioChoice::Scope::CourseBatch)
        c.value = batchCombo_->currentText();
    else if (c.scope == PortfolioChoice::Scope::EntryKind)
        c.value = kindCombo_->currentData().toString();
    return c;
}

// A combo box is usable only while its own radio button is chosen and no export runs. Since this
// asks exporting(), start and finished must change thread_ before calling it.
void PortfolioExportDialog::updateChoiceInputs()
{
    const bool idle = !exporting();
    batchCombo_->setEnabled(idle && scopeGroup_->checkedId() == int(PortfolioChoice::Scope::CourseBatch));
    kindCombo_->setEnabled(idle && scopeGroup_->checkedId() == int(PortfolioChoice::Scope::EntryKind));
}

void PortfolioExportDialog::chooseTarget()
{
    if (exporting())
        return;
    QString suggested = QStringLiteral("Portfolio.pdf");
    const QString name = nameEdit_->text().trimmed();
    if (!name.isEmpty()) {
        QString safe;
        // Anything but letters, digits and hyphens becomes a space, then runs of spaces shrink to
        // one underscore: "A. B-C 2" suggests "A_B-C_2_Portfolio.pdf". A name of punctuation alone
        // leaves nothing, and the plain suggestion stays.
        for (const QChar c : name)
            safe.append(c.isLetterOrNumber() || c == u'-' ? c : QChar(u' '));
        safe = safe.simplified().replace(u' ', u'_');
        if (!safe.isEmpty())
            suggested = safe + QStringLiteral("_Portfolio.pdf");
    }
    // The chooser answers through a callback, so the dialog may be gone by then; the guarded
    // pointer turns null in that case.
    QPointer<PortfolioExportDialog> self(this);
    FileDialogs::chooseFileToSave(this, Title, suggested, {QStringLiteral("PDF documents (*.pdf)")},
                                  [self](std::optional<QString> path) {
                                      // No path means nothing was chosen. exporting() is asked
                                      // again because the state may have changed since the chooser
                                      // opened.
                                      if (self && path && !self->exporting())
                                          self->start(*path);
                                  });
}

void PortfolioExportDialog::start(const QString& path)
{
    QString target = path;
    // "a.PDF" is kept as it is, while "a.txt" becomes "a.txt.pdf".
    if (!target.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        target += QStringLiteral(".pdf");
    const QString name = nameEdit_->text().trimmed();
    try {
        // Saved before any export state is set, so a failure here can simply return with nothing
        // to unlock or undo.
        storage_.putSetting(PortfolioPdf::StudentNameSetting, name);
    } catch (const AppError& e) {
        statusLabel_->setProperty("role", QStringLiteral("error"));
        statusLabel_->setText(QStringLiteral("The portfolio was not exported. ") + e.displayText());
        statusLabel_->setVisible(true);
        return;
    }
    job_ = std::make_shared<Job>();
    job_->path = target;
    // The choice, name and date are read here on the UI thread, because the worker must not read
    // widgets.
    const PortfolioChoice c = choice();
    const QString date = coverDate();
    PlantStorage* storage = &storage_;
    std::shared_ptr<Job> job = job_;
    // Everything is captured by value and `this` is left out, so the worker does not depend on the
    // dialog's members. Its own shared pointer keeps the Job alive, but the storage is a bare
    // pointer and must outlive the thread.
    thread_ = QThread::create([job, storage, target, name, date, c] {
        // An exception leaving the thread's function would end the program, so both handlers turn
        // it into text. A cancel arrives here as an exception too, and finished() tells it apart
        // by the flag.
        try {
            PortfolioPdf::write(*storage, target, name, date, c, &job->progress);
        } catch (const std::exception& e) {
            job->error = errorDisplayText(e);
        } catch (...) {
            job->error = QStringLiteral("Error: An unexpected error occurred.");
        }
    });
    thread_->setObjectName(QStringLiteral("portfolioExportThread"));
    // Connected before the thread starts, so the signal cannot be missed. The dialog lives on the
    // UI thread, so the slot is queued and runs there.
    connect(thread_, &QThread::finished, this, &PortfolioExportDialog::finished);
    exportButton_->setEnabled(false);
    nameEdit_->setEnabled(false);
    for (QAbstractButton* b : scopeGroup_->buttons())
        b->setEnabled(false);
    updateChoiceInputs();
    closeButton_->setText(QStringLiteral("Cancel"));
    // An empty range shows a busy indicator until showProgress learns the total.
    progressBar_->setRange(0, 0);
    progressBar_->setVisible(true);
    statusLabel_->setProperty("role", QString());
    statusLabel_->setText(QStringLiteral("Making the portfolio…"));
    statusLabel_->setVisible(true);
    progressTimer_->start();
    thread_->start();
}

void PortfolioExportDialog::showProgress()
{
    // finished() takes job_ away, so a late call finds nothing to show.
    if (!job_)
        return;
    const int total = job_->progress.total.load();
    // The total is set only once the entries have been selected. It counts two steps per entry,
    // one for measuring and one for drawing: with 10 entries the range is 20, and the bar stands
    // at half when drawing begins.
    if (total > 0) {
        progressBar_->setRange(0, total);
        progressBar_->setValue(job_->progress.done.load());
    }
    if (job_->progress.cancel.load())
        statusLabel_->setText(QStringLiteral("Cancelling…"));
}

void PortfolioExportDialog::finished()
{
    progressTimer_->stop();
    // The signal is emitted just before the thread really ends; waiting makes it right to read the
    // Job's error and to delete the thread object.
    thread_->wait();
    thread_->deleteLater();
    thread_ = nullptr;
    // Moving empties job_, and the local pointer keeps the result alive for the messages below.
    const std::shared_ptr<Job> job = std::move(job_);
    progressBar_->setVisible(false);
    exportButton_->setEnabled(true);
    nameEdit_->setEnabled(true);
    for (QAbstractButton* b : scopeGroup_->buttons())
        b->setEnabled(b != scopeGroup_->button(int(PortfolioChoice::Scope::CourseBatch)) || batchCombo_->count() > 0);
    updateChoiceInputs();
    closeButton_->setText(QStringLiteral("Close"));
    // Success is tested before the cancel flag: a cancel that came too late to stop the file still
    // reports it as saved. A failure with the flag up is reported as a cancel.
    if (job->error.isEmpty()) {
        statusLabel_->setProperty("role", QString());
        statusLabel_->setText(QStringLiteral("Portfolio saved to ") + QDir::toNativeSeparators(job->path) +
                              QStringLiteral("."));
    } else if (job->progress.cancel.load()) {
        statusLabel_->setProperty("role", QString());
        statusLabel_->setText(QStringLiteral("The export was cancelled; no file was written."));
    } else {
        statusLabel_->setProperty("role", QStringLiteral("error"));
        statusLabel_->setText(QStringLiteral("The portfolio was not exported. ") + job->error);
    }
    // A style sheet rule that depends on a property is not applied again when the property
    // changes, so the label is polished anew to take on its role's look.
    statusLabel_->style()->unpolish(statusLabel_);
    statusLabel_->style()->polish(statusLabel_);
    statusLabel_->setVisible(true);
    // Done last and whatever the outcome, since a close was already asked for during the export.
    if (closeWhenDone_)
        QDialog::reject();
}
