/*
 * Shows the completeness results of the whole library, as cards in general and as a table once
 * Instructor Mode is unlocked. Each reload inspects the entries on a worker with a watcher and
 * progress object of its own; when it finishes, its results and marks are taken over and rendered.
 * The flags for loading, unlocking, verifying and exporting decide through updateEnablement which
 * buttons can be used. Audit pages opened from here share the marks object, and returning from one
 * starts a reload. Password checks, password changes and the CSV export also run in the
 * background.
 */
#include "review/standalone_review_page.h"

#include "core/background_task.h"
#include "review/class_grading_page.h"
#include "review/grade_marks.h"
#include "review/grading_counts_widget.h"
#include "review/grading_table_view.h"
#include "review/instructor_password.h"
#include "review/instructor_password_dialog.h"
#include "review/review_card_list_view.h"
#include "review/review_models.h"
#include "storage/storage.h"
#include "ui/busy_indicator.h"
#include "ui/dialogs.h"
#include "ui/flow_widget.h"
#include "ui/icons.h"
#include "ui/page_scaffold.h"
#include "ui/page_stack.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QDir>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {
constexpr int MaxColumnWidth = 1160;
// Indexes into states_, so build() has to add its pages in this order.
enum State { LoadingState = 0, ErrorState = 1, ContentState = 2 };
} // namespace

// What the worker of a reload hands back. error has a meaning only when ok is false, and results
// only when it is true.
struct StandaloneReviewPage::Loaded {
    bool ok = false;
    QString error;
    // Set by an unlocked reload only. Without it the handler leaves the page's marks as they are.
    std::optional<GradeMarks> marks;
    QList<AuditResult> results;
};

StandaloneReviewPage::StandaloneReviewPage(PlantStorage& storage, bool instructor, CorrectAction onCorrect,
                                           QWidget* parent)
    : QWidget(parent), storage_(storage), instructor_(instructor), onCorrect_(std::move(onCorrect)),
      marks_(std::make_shared<GradeMarks>(storage.root()))
{
    setObjectName(QStringLiteral("standaloneReviewPage"));
    // The widgets must exist before the first reload, which sets the progress bar and label,
    // starts the timer and renders.
    build();
    reload();
}

StandaloneReviewPage::~StandaloneReviewPage()
{
    // The inspection borrows the library; it stops at the next entry and is waited for here.
    if (progress_)
        progress_->cancel = true;
    // Covers replaced watchers too: reload() keeps an unfinished one as a child of the page, and
    // its worker still uses the library. Those were cancelled when they were replaced, so only the
    // newest needed the flag above.
    for (auto* watcher :
         findChildren<QFutureWatcherBase*>(QStringLiteral("reviewReloadWatcher"), Qt::FindDirectChildrenOnly))
        watcher->waitForFinished();
}

// Creates the widgets once; render() and updateEnablement() only change them afterwards. The
// action buttons exist on an instructor page only, so code that uses them has to test instructor_
// or unlockButton_ first.
void StandaloneReviewPage::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const PageTitleBar bar = buildPageTitleBar(
        this, instructor_ ? QStringLiteral("Instructor Grading") : QStringLiteral("Student Pre-Submission Check"),
        QStringLiteral("reviewTitleLabel"), QStringLiteral("refreshReviewButton"), QStringLiteral("Refresh review"));
    connect(bar.back, &QToolButton::clicked, this, &StandaloneReviewPage::leave);
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Back)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &StandaloneReviewPage::leave);
    }
    refresh_ = bar.action;
    refresh_->setIcon(makeIcon(IconName::Refresh));
    connect(refresh_, &QToolButton::clicked, this, &StandaloneReviewPage::reload);
    outer->addWidget(bar.bar);

    // The body is centred and capped like every page; the views scroll themselves.
    QVBoxLayout* columnLayout = addCappedBody(this, outer, MaxColumnWidth);
    QWidget* column = columnLayout->parentWidget();

    states_ = new QStackedWidget(column);
    states_->setObjectName(QStringLiteral("reviewStates"));
    columnLayout->addWidget(states_);

    auto* loading = new QWidget(states_);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->setContentsMargins(0, 24, 0, 0);
    loadingLayout->setSpacing(12);
    spinner_ = new BusyIndicator(loading, 36);
    spinner_->setObjectName(QStringLiteral("reviewBusyIndicator"));
    loadingLayout->addWidget(spinner_, 0, Qt::AlignHCenter);
    progressBar_ = new QProgressBar(loading);
    progressBar_->setObjectName(QStringLiteral("reviewProgressBar"));
    progressBar_->setMaximumWidth(360);
    progressBar_->setTextVisible(false);
    // With a range of 0 to 0 QProgressBar shows a busy animation, which fits as long as the number
    // of entries is not known.
    progressBar_->setRange(0, 0);
    loadingLayout->addWidget(progressBar_, 0, Qt::AlignHCenter);
    progressLabel_ = makeLabel(QStringLiteral("Checking entries…"), QStringLiteral("caption"), loading);
    progressLabel_->setObjectName(QStringLiteral("reviewProgressLabel"));
    loadingLayout->addWidget(progressLabel_, 0, Qt::AlignHCenter);
    loadingLayout->addStretch();
    states_->addWidget(loading);
    progressTimer_ = new QTimer(this);
    // The worker only moves counters in the progress object, so the page reads them ten times a
    // second while loading.
    progressTimer_->setInterval(100);
    connect(progressTimer_, &QTimer::timeout, this, &StandaloneReviewPage::updateProgress);

    errorLabel_ = makeLabel(QString(), QStringLiteral("error"), states_);
    errorLabel_->setObjectName(QStringLiteral("reviewErrorLabel"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    errorLabel_->setContentsMargins(0, 16, 0, 0);
    states_->addWidget(errorLabel_);

    auto* content = new QWidget(states_);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* note = makeLabel(QStringLiteral("Completeness only. Botanical correctness is not automatically scored."),
                           QStringLiteral("caption"), content);
    note->setObjectName(QStringLiteral("reviewNoteLabel"));
    note->setWordWrap(true);
    layout->addWidget(note);
    if (instructor_) {
        auto* actions = new FlowWidget(content);
        unlockButton_ = makeButton(QStringLiteral("Unlock Instructor Mode"), QStringLiteral("filled"), actions);
        unlockButton_->setObjectName(QStringLiteral("unlockButton"));
        unlockButton_->setIcon(makeIcon(IconName::LockOpen, currentScheme().onPrimary));
        connect(unlockButton_, &QPushButton::clicked, this, &StandaloneReviewPage::unlock);
        actions->add(unlockButton_);
        lockButton_ = makeButton(QStringLiteral("Lock Instructor Mode"), QStringLiteral("outlined"), actions);
        lockButton_->setObjectName(QStringLiteral("lockButton"));
        lockButton_->setIcon(makeIcon(IconName::Lock, currentScheme().primary));
        connect(lockButton_, &QPushButton::clicked, this, &StandaloneReviewPage::lock);
        actions->add(lockButton_);
        exportButton_ =
            makeButton(QStringLiteral("Export detailed CSV grading report"), QStringLiteral("filled"), actions);
        exportButton_->setObjectName(QStringLiteral("exportButton"));
        exportButton_->setIcon(makeIcon(IconName::Download, currentScheme().onPrimary));
        connect(exportButton_, &QPushButton::clicked, this, &StandaloneReviewPage::exportGrades);
        actions->add(exportButton_);
        changePasswordButton_ =
            makeButton(QStringLiteral("Change instructor password"), QStringLiteral("text"), actions);
        changePasswordButton_->setObjectName(QStringLiteral("changePasswordButton"));
        changePasswordButton_->setIcon(makeIcon(IconName::Key, currentScheme().primary));
        connect(changePasswordButton_, &QPushButton::clicked, this, &StandaloneReviewPage::changePassword);
        actions->add(changePasswordButton_);
        gradeBundlesButton_ = makeButton(QStringLiteral("Grade student bundles…"), QStringLiteral("outlined"), actions);
        gradeBundlesButton_->setObjectName(QStringLiteral("gradeBundlesButton"));
        connect(gradeBundlesButton_, &QPushButton::clicked, this, &StandaloneReviewPage::openClassGrading);
        actions->add(gradeBundlesButton_);
        layout->addWidget(actions);
    }
    counts_ = new GradingCountsWidget(content);
    layout->addWidget(counts_);
    emptyLabel_ = makeLabel(QStringLiteral("The plant library is empty."), QString(), content);
    emptyLabel_->setObjectName(QStringLiteral("emptyLibraryLabel"));
    layout->addWidget(emptyLabel_);

    // Index 0 is the cards and index 1 the table. Both are created up front, and render() fills
    // the model of the one it shows and empties the other.
    views_ = new QStackedWidget(content);
    cardModel_ = new ReviewCardModel(this);
    cards_ = new ReviewCardListView(cardModel_, views_);
    connect(cards_, &ReviewCardListView::auditRequested, this, &StandaloneReviewPage::openAudit);
    views_->addWidget(cards_);
    tableModel_ = new GradingTableModel(this);
    table_ = new GradingTableView(tableModel_, views_);
    connect(table_, &GradingTableView::auditRequested, this, &StandaloneReviewPage::openAudit);
    views_->addWidget(table_);
    layout->addWidget(views_, 1);
    states_->addWidget(content);

    // The icons were coloured when they were made, so they are made again from the new scheme. The
    // buttons are created together, which lets unlockButton_ answer for all of them.
    connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, [this] {
        if (unlockButton_) {
            unlockButton_->setIcon(makeIcon(IconName::LockOpen, currentScheme().onPrimary));
            lockButton_->setIcon(makeIcon(IconName::Lock, currentScheme().primary));
            exportButton_->setIcon(makeIcon(IconName::Download, currentScheme().onPrimary));
            changePasswordButton_->setIcon(makeIcon(IconName::Key, currentScheme().primary));
        }
        cards_->viewport()->update();
        table_->viewport()->update();
    });
}

void StandaloneReviewPage::leave()
{
    if (PageStack* stack = PageStack::of(this))
        stack->closePage(this);
    else
        close();
}

// Cancels the running inspection, retires its watcher, starts a new one and renders the loading
// state. It may be called at any time, including while another reload runs.
void StandaloneReviewPage::reload()
{
    // A newer reload replaces a running one, which stops at its next entry.
    if (progress_)
        progress_->cancel = true;
    const int generation = ++generation_;
    loading_ = true;
    error_.clear();
    progress_ = std::make_shared<InspectProgress>();
    if (watcher_) {
        // The cancelled inspection stops at its next entry; its result is never applied.
        QFutureWatcher<Loaded>* old = watcher_;
        // Cuts the old watcher off from the page. Its handler reads watcher_, which refers to the
        // new watcher from here on.
        old->disconnect(this);
        // A finished watcher sends no further finished signal, so it is deleted directly; one
        // still running deletes itself when its worker ends.
        if (old->isFinished())
            old->deleteLater();
        else
            connect(old, &QFutureWatcher<Loaded>::finished, old, &QObject::deleteLater);
    }
    watcher_ = new QFutureWatcher<Loaded>(this);
    watcher_->setObjectName(QStringLiteral("reviewReloadWatcher"));
    // Connected before setFuture, so that even a very short run cannot finish unnoticed.
    connect(watcher_, &QFutureWatcher<Loaded>::finished, this, [this, generation] {
        if (generation != generation_)
            return;
        Loaded loaded = watcher_->result();
        loading_ = false;
        progressTimer_->stop();
        // After a failure results_ and *marks_ keep their earlier values, and render() shows the
        // error in place of them.
        if (!loaded.ok) {
            error_ = loaded.error;
        } else {
            // Assigned into the shared object instead of swapping the pointer, so audit pages that
            // hold it see the marks just read.
            if (loaded.marks)
                *marks_ = std::move(*loaded.marks);
            results_ = std::move(loaded.results);
        }
        render();
        Q_EMIT reloaded();
    });
    // The worker borrows the library through a plain pointer, which stays valid because the
    // destructor waits for it. The rest is passed by value or shared, so the page can change its
    // own fields meanwhile.
    PlantStorage* storage = &storage_;
    const QString root = storage_.root();
    const bool unlocked = unlocked_;
    std::shared_ptr<InspectProgress> progress = progress_;
    watcher_->setFuture(QtConcurrent::run([storage, root, unlocked, progress] {
        Loaded loaded;
        try {
            // Stored marks are loaded only when unlocked. A locked inspection works with a
            // GradeMarks on which load() was not called.
            GradeMarks marks(root);
            if (unlocked) {
                marks.load();
                loaded.marks = marks;
            }
            loaded.results = CompletenessService(*storage, marks).inspectAll(unlocked, progress.get());
            loaded.ok = true;
        } catch (const std::exception& error) {
            // Caught here so that a failure arrives as an ordinary Loaded with ok false; otherwise
            // result() would throw on the UI thread.
            loaded.error = errorDisplayText(error);
        }
        return loaded;
    }));
    // The previous reload may have left a fixed range and a count behind, so both are reset before
    // the timer runs again.
    progressBar_->setRange(0, 0);
    progressLabel_->setText(QStringLiteral("Checking entries…"));
    progressTimer_->start();
    render();
}

// Copies the worker's counters to the bar and label. With 30 done of 120 the range becomes 0 to
// 120, the value 30, and the label ends in "30 of 120".
void StandaloneReviewPage::updateProgress()
{
    if (!progress_)
        return;
    const int total = progress_->total.load();
    // While the total is 0 the bar keeps its busy animation and the label its plain text.
    if (total <= 0)
        return;
    const int done = progress_->done.load();
    progressBar_->setRange(0, total);
    progressBar_->setValue(done);
    const QLocale locale;
    progressLabel_->setText(
        QStringLiteral("Checking entries… %1 of %2").arg(locale.toString(done), locale.toString(total)));
}

void StandaloneReviewPage::render()
{
    // Comes first because the loading and error states return early and still need the buttons to
    // be right.
    updateEnablement();
    if (loading_) {
        states_->setCurrentIndex(LoadingState);
        return;
    }
    if (!error_.isEmpty()) {
        errorLabel_->setText(error_);
        states_->setCurrentIndex(ErrorState);
        return;
    }
    counts_->setResults(results_);
    emptyLabel_->setVisible(results_.isEmpty());
    // The table takes both an instructor page and an unlocked one. Once a reload after locking is
    // rendered, the table model is empty and the cards hold the results.
    const bool table = instructor_ && unlocked_;
    if (table) {
        tableModel_->setResults(results_);
        cardModel_->setResults({});
    } else {
        cardModel_->setResults(results_);
        tableModel_->setResults({});
    }
    views_->setCurrentIndex(table ? 1 : 0);
    views_->setVisible(!results_.isEmpty());
    states_->setCurrentIndex(ContentState);
}

// Sets visibility from unlocked_ and usability from the running work. On an instructor page either
// the unlock or the lock button is visible, never both.
void StandaloneReviewPage::updateEnablement()
{
    refresh_->setEnabled(!loading_);
    if (!instructor_)
        return;
    unlockButton_->setVisible(!unlocked_);
    unlockButton_->setEnabled(!loading_ && !verifying_);
    // Not disabled while loading: lock() cancels the running inspection itself, so locking need
    // not wait for it.
    lockButton_->setVisible(unlocked_);
    exportButton_->setVisible(unlocked_);
    exportButton_->setEnabled(!loading_ && !exporting_);
    changePasswordButton_->setVisible(unlocked_);
    changePasswordButton_->setEnabled(!loading_);
    gradeBundlesButton_->setVisible(unlocked_);
}

// Asks for the password, checks it on a worker, and only then sets unlocked_ and reloads. A
// cancelled dialog gives no value and ends the attempt with nothing changed.
void StandaloneReviewPage::unlock()
{
    if (!instructor_ || unlocked_ || loading_ || verifying_)
        return;
    // The dialog answers later, when the page may already be gone, so the callback goes through a
    // guarded pointer.
    QPointer<StandaloneReviewPage> guard(this);
    InstructorPasswordDialog::askPassword(this, [guard](std::optional<QString> typed) {
        if (!guard || !typed)
            return;
        // Raised only once a password has been entered. It disables the unlock button and makes a
        // second unlock() return until the check is over.
        guard->verifying_ = true;
        guard->updateEnablement();
        PlantStorage* storage = &guard->storage_;
        struct Verdict {
            bool matches = false;
            bool withDefault = false; // opened with the built-in default password
        };
        runInBackground(
            guard.data(),
            [storage, text = *typed] {
                Verdict verdict;
                verdict.matches = InstructorPassword::verify(*storage, text);
                // The short circuit means the default is asked about only after a match.
                verdict.withDefault = verdict.matches && InstructorPassword::isDefaultInForce(*storage);
                return verdict;
            },
            [guard](TaskOutcome<Verdict> outcome) {
                guard->verifying_ = false;
                guard->updateEnablement();
                if (!outcome.ok()) {
                    notice(guard, QStringLiteral("Instructor remains locked. ") + outcome.error);
                } else if (!outcome.value->matches) {
                    notice(guard, QStringLiteral("Instructor remains locked."));
                } else if (guard->isVisible()) {
                    // Reached only while the page is visible; if it was hidden during the check,
                    // it stays locked without a notice. The flag is set before reload(), which
                    // copies it to decide whether to load the marks.
                    guard->unlocked_ = true;
                    guard->reload();
                    if (outcome.value->withDefault)
                        guard->askForOwnPassword();
                }
            });
    });
}

void StandaloneReviewPage::askForOwnPassword()
{
    // The default is printed in the instructions, so it keeps no one out until it is replaced. Until
    // then every unlock asks again.
    QPointer<StandaloneReviewPage> guard(this);
    InstructorPasswordDialog::askNewPassword(
        this,
        [guard](std::optional<QString> typed) {
            // The page may have been locked while the dialog was open; the typed password is then
            // dropped.
            if (guard && typed && guard->unlocked_)
                guard->storeNewPassword(*typed);
        },
        QStringLiteral("Instructor Mode was opened with the default password, which is written in the "
                       "instructions anyone can read. Choose a password of your own. Cancel keeps the default "
                       "for now; the next unlock asks again."));
}

// Serves both password dialogs. It changes the stored password on a worker and reports the
// outcome, and leaves unlocked_ and the marks alone, so the page stays in the mode it is in.
void StandaloneReviewPage::storeNewPassword(const QString& password)
{
    QPointer<StandaloneReviewPage> guard(this);
    PlantStorage* storage = &storage_;
    runInBackground(
        this, [storage, password] { InstructorPassword::change(*storage, password); },
        [guard](TaskOutcome<std::monostate> outcome) {
            notice(guard, outcome.ok() ? QStringLiteral("Instructor password changed.")
                                       : QStringLiteral("Unable to change password: ") + outcome.error);
        });
}

void StandaloneReviewPage::lock()
{
    if (!unlocked_)
        return;
    // Cleared before the reload, so the new inspection runs without the marks. An unlocked
    // inspection still running is cancelled and its result dropped, so it cannot bring them back.
    unlocked_ = false;
    // Marks stay hidden until the next unlock reads them again.
    *marks_ = GradeMarks(storage_.root());
    reload();
}

// Writes the results currently held by the page, not a fresh inspection, which is why it is
// refused while a reload is running.
void StandaloneReviewPage::exportGrades()
{
    if (!unlocked_ || loading_ || exporting_)
        return;
    exporting_ = true;
    updateEnablement();
    PlantStorage* storage = &storage_;
    // The worker gets copies of the marks and results, so a reload or a lock during the export
    // does not change what is written.
    const GradeMarks marks = *marks_;
    const QList<AuditResult> results = results_;
    // exportCsv returns the path of the report, which the success notice shows with the separators
    // of the platform.
    runInBackground(
        this, [storage, marks, results] { return CompletenessService(*storage, marks).exportCsv(results); },
        [this](TaskOutcome<QString> outcome) {
            exporting_ = false;
            updateEnablement();
            if (outcome.ok())
                notice(this, QStringLiteral("Report saved: ") + QDir::toNativeSeparators(*outcome.value));
            else
                notice(this, QStringLiteral("Export failed: ") + outcome.error);
            // Sent after success and failure alike, when exporting_ is already false.
            Q_EMIT exported();
        });
}

void StandaloneReviewPage::changePassword()
{
    if (!unlocked_)
        return;
    QPointer<StandaloneReviewPage> guard(this);
    InstructorPasswordDialog::askNewPassword(this, [guard](std::optional<QString> typed) {
        if (guard && typed)
            guard->storeNewPassword(*typed);
    });
}

// Opens the grading page on top of this one. Without a PageStack around the page there is nowhere
// to push it, and the call does nothing.
void StandaloneReviewPage::openClassGrading()
{
    PageStack* stack = PageStack::of(this);
    if (!unlocked_ || !stack)
        return;
    // The new page gets only the library's root folder, not the marks or results held here.
    stack->push(new ClassGradingPage(storage_.root()));
}

// row is an index into results_, the list both models are filled from. Requests are refused during
// a reload because its outcome replaces that list.
void StandaloneReviewPage::openAudit(int row)
{
    if (loading_ || row < 0 || row >= results_.size())
        return;
    // Passes marks_ itself rather than a copy, so a mark saved on the audit page is in this page's
    // object too.
    auto* page = new StandalonePlantAuditPage(storage_, results_[row].plant, marks_, unlocked_, onCorrect_);
    if (PageStack* stack = PageStack::of(this)) {
        // Runs each time an audit is opened. Without the unique connection, a third audit would
        // leave three connections and one return would start three reloads.
        connect(stack, &PageStack::pageClosed, this, &StandaloneReviewPage::onPageClosed, Qt::UniqueConnection);
        stack->push(page);
    } else {
        page->setAttribute(Qt::WA_DeleteOnClose);
        // Without a stack the audit page is a window of its own. WA_DeleteOnClose destroys it on
        // closing, and that signal starts the reload which onPageClosed would otherwise start.
        connect(page, &QObject::destroyed, this, &StandaloneReviewPage::reload);
        page->resize(size());
        page->show();
    }
}

// The connection to the stack stays after the first audit, so this slot also hears of other pages
// closing; only a signal that names this page leads to a reload.
void StandaloneReviewPage::onPageClosed(QWidget* remaining)
{
    // Back from the audit page (where marks or the entry may have changed).
    if (remaining == this)
        reload();
}
