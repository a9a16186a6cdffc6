/*
 * Builds the photograph collection report as a window-modal dialog around a read-only text box.
 * The call returns at once, and from then on the dialog manages its own lifetime.
 */
#include "research/research_report_dialog.h"

#include "ui/widgets.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

void showResearchReport(QWidget* context, const QString& warnings)
{
    // The top-level window becomes the parent, so window modality blocks that whole window; a null
    // context gives a dialog without a parent.
    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("researchReportDialog"));
    // No caller gets a pointer to the dialog, so closing it, which accept() also does, must free
    // it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QStringLiteral("Photograph collection report"));
    dialog->resize(560, 420);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    addHeading(layout, QStringLiteral("Photograph collection report"), QStringLiteral("reportTitleLabel"));
    auto* text = new QPlainTextEdit(dialog);
    text->setObjectName(QStringLiteral("reportTextEdit"));
    text->setReadOnly(true);
    text->setAccessibleName(QStringLiteral("Photograph collection report"));
    text->setPlainText(warnings);
    layout->addWidget(text, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = makeButton(QStringLiteral("OK"), QStringLiteral("filled"), dialog);
    ok->setObjectName(QStringLiteral("reportOkButton"));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(ok);
    layout->addLayout(row);
    dialog->open();
}
