#pragma once
#include "library/library_index.h"
#include "storage/photo.h"
#include "storage/plant.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVector>
#include <QWidget>
#include <functional>

class LibraryListModel;
class LibraryRowDelegate;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QStackedWidget;
class QToolButton;
class BusyIndicator;
class ThumbnailCache;

// The library tab of the home screen: a search field with the "Add / Research" button, the count of
// entries that pass the search, and the grouped list (wide form from 740 units, narrow form with
// collapsible group cards below that). The home screen owns the data and the search text and feeds
// them in; the tab shows no page title of its own.
//
// The list is a model/view list: rows are painted on demand and thumbnails are decoded off the UI
// thread, so a large library costs only the rows on screen. Everything the search needs is prepared
// once per setData, not per keystroke.
class LibraryTab : public QWidget {
    Q_OBJECT
public:
    // The narrowest width that shows the wide form.
    static constexpr int WideMinimumWidth = 740;

    explicit LibraryTab(QWidget* parent = nullptr);
    ~LibraryTab() override;

    // Replaces the shown data after a refresh of the home screen: the live entries, the whole-plant
    // thumbnail photo per entry id, and how to find a photo's file. The scroll position and the
    // expanded state of the sections are kept. Entries without a thumbnail, or whose file is missing
    // or unreadable, show the plant placeholder.
    void setData(const QList<Plant>& plants, const QHash<QString, Photo>& thumbnails,
                 std::function<QString(const Photo&)> photoFile);
    // Updates one entry after a save, deletion or restore: `plants` is the list last given with the
    // entry at `removedAt` taken out (-1: none) and then one put in at `insertedAt` (-1: none);
    // `thumbnail` is the file of its thumbnail (empty for none). An entry that keeps its place is
    // repainted alone; otherwise the rows are laid out again from the prepared index.
    void updateEntry(const QList<Plant>& plants, int removedAt, int insertedAt, const QString& thumbnail);
    // Lets go of the shared entry list so the home screen can change it in place (updateEntry follows).
    void releasePlants() { index_.releasePlants(); }
    // Replaces the thumbnails alone (they are read after the entries).
    void setThumbnails(const QHash<QString, Photo>& thumbnails, std::function<QString(const Photo&)> photoFile);
    // While the library is being read for the first time the list says so, with a busy indicator,
    // instead of a count or an empty state.
    void setLoading(bool loading);
    bool isLoading() const { return loading_; }
    static QString loadingText();

    // Sets the search field (the home screen keeps the text across tab switches); does not emit
    // searchTextChanged.
    void setSearchText(const QString& text);
    QString searchText() const;

    void setAddButtonVisible(bool visible);
    // Puts the keyboard in the search field with its text selected.
    void focusSearch();
    // Selects the entry's row and scrolls it into view (opening its group in the narrow form); false when
    // the entry is not among the rows that pass the search.
    bool selectPlant(const QString& id);

    bool isNarrow() const { return narrow_; }
    LibraryListModel* listModel() const { return model_; }
    ThumbnailCache* thumbnailCache() const { return thumbnails_; }

Q_SIGNALS:
    // The user changed the search text.
    void searchTextChanged(const QString& text);
    // The user chose an entry row; the home screen opens its detail page.
    void plantActivated(const QString& id);
    // The user pressed "Add / Research"; the home screen decides what opens.
    void addRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Filters and lays the rows out again; with `keepScroll`, the scroll position and the row of the
    // entry `chosen` (when it is still shown) are kept.
    void rebuild(bool keepScroll, const QString& chosen = QString());
    QString chosenId() const;
    // Makes the row of the entry `chosen` the chosen one again where it is shown now.
    void chooseAgain(const QString& chosen);
    void activateRow(const QModelIndex& index);
    QModelIndex rowOfPlant(const QString& id) const;

    QLineEdit* searchEdit_;
    QToolButton* addButton_;
    QLabel* countLabel_;
    QWidget* columnHeader_;
    QStackedWidget* body_;
    QListView* listView_;
    QLabel* emptyLabel_;
    QWidget* loadingPanel_;
    LibraryListModel* model_;
    LibraryRowDelegate* delegate_;
    ThumbnailCache* thumbnails_;

    LibraryIndex index_;
    QVector<QString> thumbnailPaths_;
    bool narrow_ = false;
    bool settingText_ = false;
    bool loading_ = false;
};
