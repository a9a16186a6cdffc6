#pragma once
#include <QDialog>
#include <QPointer>

// A dialog that sits over its window as a modal sheet: while it is shown the window behind takes no input,
// a click on that window dismisses the dialog (rejected, as Cancel and Escape are), and bringing that window
// to the front brings the dialog with it. Open it with open(); it never runs a nested event loop.
class SheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit SheetDialog(QWidget* parent);
    ~SheetDialog() override;
    // Shows the dialog without the window modality QDialog::open() would impose.
    void open() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool isBehind(QObject* watched) const;
    QPointer<QWidget> behind_;
    bool filtering_ = false;
};
