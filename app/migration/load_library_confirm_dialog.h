#pragma once
#include <QDialog>

// "Load Existing Plant Library?" with the verified counts in a scrollable body, "Cancel" and
// "Load library". Window-modal; a click outside does not dismiss it. `answered` fires once: true
// only for "Load library"; Cancel, Escape and closing the window give false.
class LoadLibraryConfirmDialog : public QDialog {
    Q_OBJECT
public:
    LoadLibraryConfirmDialog(const QString& body, QWidget* parent);

Q_SIGNALS:
    void answered(bool load);
};
