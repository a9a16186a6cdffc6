#pragma once
#include "exchange/import_preview.h"

#include <QDialog>
#include <QSet>
#include <functional>
#include <optional>

class QLabel;
class QListView;
class QPushButton;
class ReviewListModel;

// "Review imported changes": the summary, the new incoming entries, and one card per changed entry with
// every difference and the two choices "Use shared version" / "Keep this device (ignore shared change)".
// The cards are a virtualised list, so thousands of changes open at once. "Import selected changes" is
// enabled once every change has a choice and returns the identifiers whose shared version was chosen.
// A click outside does not dismiss it; Cancel and Escape give nothing.
class ImportReviewDialog : public QDialog {
    Q_OBJECT
public:
    enum class Choice { None, Shared, Keep };

    ImportReviewDialog(const ImportPreview& preview, QWidget* parent = nullptr);
    ~ImportReviewDialog() override;

    // Opens the dialog window-modally over `context` (no nested event loop); `done` receives the approved
    // identifiers, or nothing when cancelled. `done` is not called when `context` is destroyed first.
    static void review(QWidget* context, const ImportPreview& preview,
                       std::function<void(std::optional<QSet<QString>>)> done);

    QSet<QString> approved() const;
    int changeCount() const;
    Choice choice(int change) const;
    // Where the user clicks to choose for a change, in the list's viewport (scrolls the card into view).
    QRect choiceRect(int change, Choice choice);
    QListView* list() const { return list_; }

    // "N new shared records · 0 local-only records · N changed records · N shared photo references."
    static QString summaryText(const ImportPreview& preview);

private:
    void updateState();

    ReviewListModel* model_ = nullptr;
    QListView* list_ = nullptr;
    QLabel* progress_ = nullptr;
    QPushButton* useShared_ = nullptr;
    QPushButton* keepDevice_ = nullptr;
    QPushButton* importButton_ = nullptr;
};
