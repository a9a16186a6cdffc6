#pragma once
#include <QDialog>
#include <functional>
#include <optional>

class PlantStorage;
class QLineEdit;

// "Disposable large-library import": asks for the marked archive folder. A click outside does not
// dismiss it; "Cancel" and Escape give nothing, "Inspect backup" gives the trimmed text.
class DisposableImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit DisposableImportDialog(QWidget* parent = nullptr);
    QLineEdit* folderEdit() const { return folder_; }

    // Opens the dialog window-modally (no nested loop); `done` is not called when `context` goes first.
    static void ask(QWidget* context, std::function<void(std::optional<QString>)> done);

private:
    QLineEdit* folder_ = nullptr;
};

// The large-library import from "Import library" when the open library is a disposable one and the
// edition admits it: the folder prompt, the job, the bundle import's review dialog, preparation, the
// activation question and the activation, each long step off the UI thread.
struct DisposableImportHost {
    std::function<bool()> authorize;
    std::function<bool()> isBusy;
    std::function<void(bool)> setBusy;
    std::function<void()> refresh;
    // The flow ended with this notice (empty when it ended silently).
    std::function<void(const QString&)> finish;
};
void importDisposableLargeLibrary(QWidget* context, PlantStorage& storage, const DisposableImportHost& host);
