/*
 * Shows one student's bundle as a grading table and lets the instructor open a page for a row,
 * give marks there and save a CSV report. The results live in the caller's bundle: the counts and
 * the table are filled from it, and marks given on an entry page come back into it when that page
 * closes. One marks object and one check source are shared with the entry pages opened from here.
 * If the marks cannot be read, the table and the export still work, but entry pages are opened
 * without permission to mark.
 */
#include "review/student_grading_page.h"

#include "core/errors.h"
#include "review/bundle_check_source.h"
#include "review/grade_marks.h"
#include "review/grading_counts_widget.h"
#include "review/grading_table_view.h"
#include "review/review_models.h"
#include "review/standalone_plant_audit_page.h"
#include "ui/file_dialogs.h"
#include "ui/flow_widget.h"
#include "ui/page_scaffold.h"
#include "ui/page_stack.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// As wide as the library's own grading table.
constexpr int MaxColumnWidth = 1160;
} // namespace

// Keeps a reference to `bundle`, so the caller's object must outlive the page. `source_` is built
// from the members `bundle_` and `root_`, which are declared before it and so are already set;
// `instructorRoot` itself has been moved from by then.
StudentGradingPage::StudentGradingPage(StudentBundle& bundle, QString instructorRoot, std::function<void()> changed,
                                       QWidget* parent)
    : QWidget(parent), bundle_(bundle), root_(std::move(instructorRoot)), changed_(std::move(changed)),
      source_(std::make_shared<BundleCheckSource>(bundle_, root_))
{
    setObjectName(QStringLiteral("studentGradingPage"));
    QString marksError;
    try {
        marks_ = std::make_shared<GradeMarks>(ClassGrading::marksOf(bundle_, root_));
    } catch (const std::exception& error) {
        // Marks written now would replace the ones that could not be read: the entry pages stay view-only.
        marks_ = std::make_shared<GradeMarks>(ClassGrading::marksFolder(root_, bundle_.deviceId, bundle_.fileName));
        // Read twice later: for the message below the export button, and in openAudit, which
        // passes it to each entry page.
        marksReadable_ = false;
        marksError = errorDisplayText(error);
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTitleBar bar =
        buildPageTitleBar(this, bundle_.studentName.isEmpty() ? bundle_.fileName : bundle_.studentName,
                          QStringLiteral("studentGradingTitleLabel"));
    // The stack is looked up when the user leaves, not while the page is being built; on no stack,
    // leaving does nothing.
    auto leave = [this] {
        if (PageStack* stack = PageStack::of(this))
            stack->closePage(this);
    };
    connect(bar.back, &QToolButton::clicked, this, leave);
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Back)}) {
        auto* shortcut = new QShortcut(keys, this);
        // The keys act only while the focus is on this page or one of its children; the default
        // context would cover the whole window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, leave);
    }
    outer->addWidget(bar.bar);

    // The body is centred and capped like every page; the table scrolls itself.
    QVBoxLayout* layout = addCappedBody(this, outer, MaxColumnWidth);
    layout->setSpacing(10);
    QWidget* column = layout->parentWidget();

    auto* source = makeLabel(QStringLiteral("Bundle ") + bundle_.fileName + QStringLiteral(" from device ") +
                                 bundle_.deviceId + QStringLiteral(". Only your marks can be changed here."),
                             QStringLiteral("caption"), column);
    source->setObjectName(QStringLiteral("studentSourceLabel"));
    source->setWordWrap(true);
    layout->addWidget(source);

    auto* actions = new FlowWidget(column);
    auto* exportButton = makeButton(QStringLiteral("Export CSV…"), QStringLiteral("filled"), actions);
    exportButton->setObjectName(QStringLiteral("studentExportButton"));
    connect(exportButton, &QPushButton::clicked, this, &StudentGradingPage::exportStudent);
    actions->add(exportButton);
    forExcel_ = new QCheckBox(QStringLiteral("For Excel"), actions);
    forExcel_->setObjectName(QStringLiteral("studentForExcelCheckBox"));
    // As tall as the button beside it, so the two sit on one line.
    forExcel_->setMinimumHeight(exportButton->sizeHint().height());
    actions->add(forExcel_);
    layout->addWidget(actions);

    // One label serves both the marks failure and the export outcome, the later text replacing the
    // earlier. It stays hidden until there is something to say.
    status_ = makeLabel(QString(), QString(), column);
    status_->setObjectName(QStringLiteral("studentStatusLabel"));
    status_->setWordWrap(true);
    status_->setVisible(false);
    if (!marksReadable_) {
        status_->setProperty("role", QStringLiteral("error"));
        status_->setText(QStringLiteral("Your marks for this bundle could not be read, so none can be given here. ") +
                         marksError);
        status_->setVisible(true);
    }
    layout->addWidget(status_);

    counts_ = new GradingCountsWidget(column);
    layout->addWidget(counts_);
    emptyLabel_ = makeLabel(QStringLiteral("This bundle holds no entries."), QString(), column);
    emptyLabel_->setObjectName(QStringLiteral("emptyBundleLabel"));
    layout->addWidget(emptyLabel_);

    tableModel_ = new GradingTableModel(this);
    table_ = new GradingTableView(tableModel_, column);
    connect(table_, &GradingTableView::auditRequested, this, &StudentGradingPage::openAudit);
    layout->addWidget(table_, 1);
    // Must come last, since it fills the counts, the empty label, the model and the table created
    // above.
    render();
}

StudentGradingPage::~StudentGradingPage() = default;

// Shows the bundle's current results; with none, the empty label takes the table's place. Nothing
// is computed here, so new marks must be applied to the bundle first.
void StudentGradingPage::render()
{
    counts_->setResults(bundle_.results);
    emptyLabel_->setVisible(bundle_.results.isEmpty());
    tableModel_->setResults(bundle_.results);
    table_->setVisible(!bundle_.results.isEmpty());
}

void StudentGradingPage::openAudit(int row)
{
    if (row < 0 || row >= bundle_.results.size())
        return;
    PageStack* stack = PageStack::of(this);
    if (!stack)
        return;
    // The entry page shares `marks_`, which is how onPageClosed finds the marks given there.
    auto* page = new StandalonePlantAuditPage(source_, bundle_.results[row].plant, marks_, marksReadable_, {});
    // Runs on each opening, so without the unique connection a third opening would make one close
    // call onPageClosed three times.
    connect(stack, &PageStack::pageClosed, this, &StudentGradingPage::onPageClosed, Qt::UniqueConnection);
    stack->push(page);
}

void StudentGradingPage::onPageClosed(QWidget* remaining)
{
    // Back from an entry page, where marks may have been given.
    if (remaining != this)
        return;
    // The marks go into the results before anything is redrawn or `changed_` is called, so both
    // see the new totals. This happens on each return, even if no mark was altered.
    ClassGrading::applyMarks(bundle_, *marks_);
    render();
    if (changed_)
        changed_();
}

void StudentGradingPage::exportStudent()
{
    // Drops the last suffix, then the inner one: "s1.tarnwick.zip" becomes "s1.tarnwick", then
    // "s1", and the suggested name is "s1_Completeness.csv".
    QString base = QFileInfo(bundle_.fileName).completeBaseName();
    base.replace(QStringLiteral(".tarnwick"), QString());
    // The page may be gone by the time the dialog answers; the callback then finds a null pointer
    // and stops, as it does when no path was chosen.
    QPointer<StudentGradingPage> self(this);
    FileDialogs::chooseFileToSave(
        this, QStringLiteral("Export CSV"), base + QStringLiteral("_Completeness.csv"),
        {QStringLiteral("CSV files (*.csv)")}, [self](std::optional<QString> path) {
            if (!self || !path)
                return;
            try {
                // The check box is read when the path arrives, not when the button was clicked.
                ClassGrading::writeReport(*path, ClassGrading::studentCsv(self->bundle_, self->forExcel_->isChecked()));
                self->status_->setProperty("role", QString());
                self->status_->setText(QStringLiteral("Report saved to ") + QDir::toNativeSeparators(*path) + u'.');
            } catch (const AppError& e) {
                self->status_->setProperty("role", QStringLiteral("error"));
                self->status_->setText(QStringLiteral("Export error: ") + e.sentence());
            }
            self->status_->setVisible(true);
        });
}
