#include "review/student_grading_page.h"

#include "core/errors.h"
#include "review/class_grading_page.h"
#include "review/class_table_model.h"
#include "ui/file_dialogs.h"
#include "ui/flow_widget.h"
#include "ui/page_scaffold.h"
#include "ui/page_stack.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

StudentGradingPage::StudentGradingPage(StudentBundle& bundle, QString instructorRoot, std::function<void()> changed,
                                       QWidget* parent)
    : QWidget(parent), bundle_(bundle), root_(std::move(instructorRoot)), changed_(std::move(changed))
{
    setObjectName(QStringLiteral("studentGradingPage"));
    const PageScaffold s = buildPageScaffold(
        this,
        {QStringLiteral("studentGradingTitleLabel"), QStringLiteral("studentGradingScrollArea"), 1200, 10, {}, {}});
    s.title->setText(bundle_.studentName.isEmpty() ? bundle_.fileName : bundle_.studentName);
    connect(s.back, &QToolButton::clicked, this, [this] {
        if (PageStack* stack = PageStack::of(this))
            stack->closePage(this);
    });
    auto* source = makeLabel(QStringLiteral("Bundle ") + bundle_.fileName + QStringLiteral(" from device ") +
                                 bundle_.deviceId + QStringLiteral(". Only your marks can be changed here."),
                             QStringLiteral("caption"), this);
    source->setObjectName(QStringLiteral("studentSourceLabel"));
    source->setWordWrap(true);
    s.column->addWidget(source);

    auto* actions = new FlowWidget(this);
    const struct {
        const char* text;
        const char* value;
        const char* name;
    } marks[] = {{"Mark present", "present", "markPresentButton"},
                 {"Mark missing", "missing", "markMissingButton"},
                 {"Mark N/A", "na", "markNaButton"},
                 {"Clear mark", "", "clearMarkButton"}};
    for (const auto& m : marks) {
        auto* b = makeButton(QString::fromUtf8(m.text), QStringLiteral("outlined"), actions);
        b->setObjectName(QString::fromLatin1(m.name));
        connect(b, &QPushButton::clicked, this, [this, value = QString::fromLatin1(m.value)] { mark(value); });
        actions->add(b);
        markButtons_.append(b);
    }
    auto* exportButton = makeButton(QStringLiteral("Export CSV…"), QStringLiteral("filled"), actions);
    exportButton->setObjectName(QStringLiteral("studentExportButton"));
    connect(exportButton, &QPushButton::clicked, this, &StudentGradingPage::exportStudent);
    actions->add(exportButton);
    forExcel_ = new QCheckBox(QStringLiteral("For Excel"), actions);
    forExcel_->setObjectName(QStringLiteral("studentForExcelCheckBox"));
    actions->add(forExcel_);
    s.column->addWidget(actions);

    status_ = makeLabel(QString(), QString(), this);
    status_->setObjectName(QStringLiteral("studentStatusLabel"));
    status_->setWordWrap(true);
    status_->setVisible(false);
    s.column->addWidget(status_);

    model_ = new StudentChecksModel(this);
    model_->setResults(bundle_.results);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("studentChecksTable"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    styleGradingTable(table_);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->setColumnWidth(StudentChecksModel::EntryColumn, 200);
    table_->setColumnWidth(StudentChecksModel::SectionColumn, 110);
    table_->setColumnWidth(StudentChecksModel::CheckColumn, 220);
    table_->setMinimumHeight(360);
    s.column->addWidget(table_, 1);
    auto updateButtons = [this] {
        const bool chosen = table_->selectionModel()->hasSelection();
        for (QPushButton* b : markButtons_)
            b->setEnabled(chosen);
    };
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, updateButtons);
    updateButtons();
}

void StudentGradingPage::mark(const QString& value)
{
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const QString plantId = rows.first().data(StudentChecksModel::PlantIdRole).toString();
    const QString key = rows.first().data(StudentChecksModel::CheckKeyRole).toString();
    try {
        ClassGrading::setMark(bundle_, root_, plantId, key, value);
        status_->setVisible(false);
    } catch (const AppError& e) {
        status_->setProperty("role", QStringLiteral("error"));
        status_->setText(QStringLiteral("The mark was not saved. ") + e.displayText());
        status_->setVisible(true);
    }
    model_->setResults(bundle_.results);
    if (changed_)
        changed_();
}

void StudentGradingPage::exportStudent()
{
    QString base = QFileInfo(bundle_.fileName).completeBaseName();
    base.replace(QStringLiteral(".tarnwick"), QString());
    QPointer<StudentGradingPage> self(this);
    FileDialogs::chooseFileToSave(
        this, QStringLiteral("Export CSV"), base + QStringLiteral("_Completeness.csv"),
        {QStringLiteral("CSV files (*.csv)")}, [self](std::optional<QString> path) {
            if (!self || !path)
                return;
            try {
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
