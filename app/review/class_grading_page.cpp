/*
 * Lets an instructor pick bundle archives, grades them in a background task and shows the outcome
 * in a sortable table that leads to each student's own page. Files, folders and outside callers
 * all go through addBundles, which extends the path list and grades the whole list again. The
 * finished result replaces the bundle list that the table model reads by pointer, so the model is
 * detached before the swap and attached after it. A loading flag blocks further adds and row
 * opening while a run is under way, and updateState carries it over to the buttons.
 */
#include "review/class_grading_page.h"

#include "core/background_task.h"
#include "core/errors.h"
#include "core/platform_files.h"
#include "review/class_table_model.h"
#include "review/student_grading_page.h"
#include "ui/file_dialogs.h"
#include "ui/flow_widget.h"
#include "ui/page_scaffold.h"
#include "ui/page_stack.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

void styleGradingTable(QTableView* table)
{
    // The colours are written into the style sheet as text, so they do not follow a theme change
    // by themselves; the whole sheet is built again from the current scheme on each call.
    auto apply = [table] {
        const ColorScheme& s = currentScheme();
        table->horizontalHeader()->setStyleSheet(
            QStringLiteral("QHeaderView { background: %1; border: none; }"
                           "QHeaderView::section { background: %1; color: %2; border: none; "
                           "border-bottom: 1px solid %3; padding: 8px 10px; font-weight: 600; }")
                .arg(s.surfaceContainer.name(), s.onSurfaceVariant.name(), s.outlineVariant.name()));
    };
    apply();
    // The table is the connection's context object, so Qt drops the connection when the table is
    // destroyed and the captured pointer is not used afterwards.
    QObject::connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, table, apply);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    table->setWordWrap(false);
    table->verticalHeader()->setVisible(false);
    // Every row has the same height, so the view never measures the rows it does not show.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(36);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

ClassGradingPage::ClassGradingPage(QString instructorRoot, QWidget* parent)
    : QWidget(parent), root_(std::move(instructorRoot))
{
    setObjectName(QStringLiteral("classGradingPage"));
    const PageScaffold s = buildPageScaffold(
        this, {QStringLiteral("classGradingTitleLabel"), QStringLiteral("classGradingScrollArea"), 1400, 10, {}, {}});
    s.title->setText(QStringLiteral("Grade student bundles"));
    connect(s.back, &QToolButton::clicked, this, [this] {
        // The lookup gives null when the page is not held by a stack, and the click then does
        // nothing.
        if (PageStack* stack = PageStack::of(this))
            stack->closePage(this);
    });
    auto* intro = makeLabel(QStringLiteral("Add the bundles your students exported. Each is checked as the "
                                           "student's own pre-submission check would; nothing of it enters your "
                                           "library. Open a row to see and mark that student's checks."),
                            QStringLiteral("caption"), this);
    intro->setObjectName(QStringLiteral("classIntroLabel"));
    intro->setWordWrap(true);
    s.column->addWidget(intro);

    auto* actions = new FlowWidget(this);
    addFiles_ = makeButton(QStringLiteral("Add bundle…"), QStringLiteral("filled"), actions);
    addFiles_->setObjectName(QStringLiteral("addBundleButton"));
    actions->add(addFiles_);
    addFolder_ = makeButton(QStringLiteral("Add folder of bundles…"), QStringLiteral("outlined"), actions);
    addFolder_->setObjectName(QStringLiteral("addBundleFolderButton"));
    actions->add(addFolder_);
    exportButton_ = makeButton(QStringLiteral("Export class CSV…"), QStringLiteral("outlined"), actions);
    exportButton_->setObjectName(QStringLiteral("classExportButton"));
    actions->add(exportButton_);
    forExcel_ = new QCheckBox(QStringLiteral("For Excel"), actions);
    forExcel_->setObjectName(QStringLiteral("classForExcelCheckBox"));
    // As tall as the buttons beside it, so they sit on one line.
    forExcel_->setMinimumHeight(exportButton_->sizeHint().height());
    actions->add(forExcel_);
    s.column->addWidget(actions);

    status_ = makeLabel(QStringLiteral("No bundles yet."), QString(), this);
    status_->setObjectName(QStringLiteral("classStatusLabel"));
    status_->setWordWrap(true);
    s.column->addWidget(status_);

    model_ = new ClassTableModel(this);
    // The model keeps a pointer to this member, so any later change of the list has to be
    // bracketed by setBundles calls, as addBundles does.
    model_->setBundles(&bundles_);
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    // Sorting compares SortRole values rather than the shown text; as text, "100%" would come
    // before "20%".
    proxy_->setSortRole(ClassTableModel::SortRole);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("classTable"));
    table_->setModel(proxy_);
    table_->setSortingEnabled(true);
    // Enabling sorting already sorts by whatever column the header indicates, so the starting
    // order by file name is set after it.
    table_->sortByColumn(ClassTableModel::FileColumn, Qt::AscendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    styleGradingTable(table_);
    table_->horizontalHeader()->setStretchLastSection(true);
    // This call sets every column, so the exception for the status column has to follow it. The
    // fixed width comes last because a column in ResizeToContents mode ignores a width set by
    // code.
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // A refusal is a sentence: its column keeps a set width and the whole text is the cell's tooltip.
    table_->horizontalHeader()->setSectionResizeMode(ClassTableModel::StatusColumn, QHeaderView::Interactive);
    table_->setColumnWidth(ClassTableModel::StatusColumn, 180);
    table_->setMinimumHeight(360);
    s.column->addWidget(table_, 1);

    // A double click or Enter on a row.
    connect(table_, &QTableView::activated, this, &ClassGradingPage::openRow);
    connect(addFiles_, &QPushButton::clicked, this, [this] {
        // The dialog answers through a callback that may run after this page is gone; the guarded
        // pointer then reads as null. A missing path means nothing was chosen.
        QPointer<ClassGradingPage> self(this);
        FileDialogs::chooseFileToOpen(this, QStringLiteral("Add bundle"), {QStringLiteral("Exchange bundles (*.zip)")},
                                      [self](std::optional<QString> path) {
                                          if (self && path)
                                              self->addBundles({*path});
                                      });
    });
    connect(addFolder_, &QPushButton::clicked, this, [this] {
        QPointer<ClassGradingPage> self(this);
        FileDialogs::chooseFolder(this, QStringLiteral("Add folder of bundles"), [self](std::optional<QUrl> url) {
            // QDir lists local folders only, so a location of another kind is dropped here.
            if (!self || !url || !url->isLocalFile())
                return;
            const QString folder = url->toLocalFile();
            QStringList found;
            // Lists the folder itself, not its subfolders, in name order. A folder without a match
            // still reaches addBundles with an empty list, which grades the bundles already added
            // once more.
            for (const QString& name : QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name)) {
                const QString path = folder + u'/' + name;
                if (entryTypeOr(path, EntryType::Other) == EntryType::File)
                    found.append(path);
            }
            self->addBundles(found);
        });
    });
    connect(exportButton_, &QPushButton::clicked, this, &ClassGradingPage::exportClass);
    updateState();
}

// A call made during a run is dropped, not queued; callers can test isLoading first. Paths are
// compared as exact text, so adding the same path twice keeps one row.
void ClassGradingPage::addBundles(const QStringList& paths)
{
    if (loading_)
        return;
    for (const QString& p : paths)
        if (!paths_.contains(p))
            paths_.append(p);
    loading_ = true;
    status_->setProperty("role", QString());
    // The count covers the whole class, not just the new files: three bundles already added plus
    // two new ones reads "Reading 5 bundles…".
    status_->setText(QStringLiteral("Reading %1 bundles…").arg(paths_.size()));
    updateState();
    // The task gets its own copies of the list and the root, so the worker thread never touches
    // this page's members.
    const QStringList all = paths_;
    const QString root = root_;
    runInBackground(
        this, [all, root] { return ClassGrading::gradeClass(all, root); },
        [this](TaskOutcome<QList<StudentBundle>> outcome) {
            // Cleared on success and failure alike; otherwise the add buttons would stay disabled
            // after an error.
            loading_ = false;
            if (outcome.ok()) {
                // Empties the model first, so that neither the proxy nor the view can ask for a
                // row while the list behind the pointer is being replaced.
                model_->setBundles(nullptr);
                bundles_ = std::move(*outcome.value);
                model_->setBundles(&bundles_);
                int refused = 0;
                bool named = false;
                for (const StudentBundle& b : bundles_) {
                    refused += b.readable() ? 0 : 1;
                    named = named || !b.studentName.isEmpty();
                }
                // The student column only takes room when some bundle carries a name; the first time one
                // does, the class is shown by name.
                table_->setColumnHidden(ClassTableModel::StudentColumn, !named);
                // Done once per page, so a sort column the instructor picks later survives further
                // adds.
                if (named && !sortedByName_) {
                    sortedByName_ = true;
                    table_->sortByColumn(ClassTableModel::StudentColumn, Qt::AscendingOrder);
                }
                // Refused bundles keep their table row but are not counted as students: five
                // bundles with two refused gives "3 students; 2 bundles could not be read."
                const qsizetype students = bundles_.size() - refused;
                const QString counted =
                    students == 1 ? QStringLiteral("1 student") : QStringLiteral("%1 students").arg(students);
                QString line = counted;
                if (refused == 1)
                    line += QStringLiteral("; 1 bundle could not be read.");
                else if (refused > 1)
                    line += QStringLiteral("; %1 bundles could not be read.").arg(refused);
                else
                    line += u'.';
                status_->setText(line);
            } else {
                // The previous bundles and their rows stay in place on failure. The new paths stay
                // in the list too, so the next add grades them again.
                status_->setProperty("role", QStringLiteral("error"));
                status_->setText(outcome.error);
            }
            updateState();
        });
}

// Does nothing during a run, when the list is about to be replaced, or for a refused bundle, which
// has no checks to show.
void ClassGradingPage::openRow(const QModelIndex& index)
{
    if (loading_ || !index.isValid())
        return;
    // The index belongs to the sorted proxy: the first row on screen may be, say, bundles_[4].
    // Using the view's row directly would open another student.
    const int row = proxy_->mapToSource(index).row();
    if (row < 0 || row >= bundles_.size() || !bundles_[row].readable())
        return;
    PageStack* stack = PageStack::of(this);
    if (!stack)
        return;
    // The student page calls back into this one, which may have been closed by then. The refresh
    // computes the percentages again and keeps the table's rows.
    QPointer<ClassGradingPage> self(this);
    stack->push(new StudentGradingPage(bundles_[row], root_, [self] {
        if (self)
            self->model_->refresh();
    }));
}

void ClassGradingPage::exportClass()
{
    if (bundles_.isEmpty())
        return;
    QPointer<ClassGradingPage> self(this);
    FileDialogs::chooseFileToSave(
        this, QStringLiteral("Export class CSV"), QStringLiteral("Class_Completeness.csv"),
        {QStringLiteral("CSV files (*.csv)")}, [self](std::optional<QString> path) {
            if (!self || !path)
                return;
            try {
                // The list and the Excel choice are read when the path arrives, not when the
                // dialog opens. An AppError from making or writing the report ends up in the
                // status line.
                ClassGrading::writeReport(*path, ClassGrading::classCsv(self->bundles_, self->forExcel_->isChecked()));
                self->status_->setProperty("role", QString());
                self->status_->setText(QStringLiteral("Class report saved to ") + QDir::toNativeSeparators(*path) +
                                       u'.');
            } catch (const AppError& e) {
                self->status_->setProperty("role", QStringLiteral("error"));
                self->status_->setText(QStringLiteral("Export error: ") + e.sentence());
            }
        });
}

// Has to be called after each change of loading_ or bundles_, since the buttons do not watch
// either. Export also needs at least one bundle, though a refused one is enough.
void ClassGradingPage::updateState()
{
    addFiles_->setEnabled(!loading_);
    addFolder_->setEnabled(!loading_);
    exportButton_->setEnabled(!loading_ && !bundles_.isEmpty());
}
