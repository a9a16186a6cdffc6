#pragma once
#include "review/portfolio_pdf.h"
#include "ui/sheet_dialog.h"

#include <memory>

class PlantStorage;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;

// "Export portfolio (PDF)": the user chooses the entries (all live entries, one course batch or one entry
// kind) and the student's name for the cover, then where to save. The document is made on a thread of its
// own with progress and Cancel; closing the dialog meanwhile cancels the export and the dialog goes once
// the thread has ended. The name is remembered in the library's settings when the export starts.
class PortfolioExportDialog : public SheetDialog {
    Q_OBJECT
public:
    PortfolioExportDialog(PlantStorage& storage, QWidget* parent);
    ~PortfolioExportDialog() override;

    // Opens the dialog over `context`'s window; it deletes itself when closed.
    static PortfolioExportDialog* openOver(PlantStorage& storage, QWidget* context);

    bool exporting() const { return thread_ != nullptr; }

public Q_SLOTS:
    void reject() override;

private:
    struct Job;
    void chooseTarget();
    void start(const QString& path);
    void finished();
    void showProgress();
    PortfolioChoice choice() const;
    void updateChoiceInputs();

    PlantStorage& storage_;
    QButtonGroup* scopeGroup_ = nullptr;
    QComboBox* batchCombo_ = nullptr;
    QComboBox* kindCombo_ = nullptr;
    QLineEdit* nameEdit_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    QThread* thread_ = nullptr;
    std::shared_ptr<Job> job_;
    bool closeWhenDone_ = false;
};
