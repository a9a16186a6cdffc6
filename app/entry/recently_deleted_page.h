#pragma once
#include "entry/plant_detail_page.h"
#include "storage/plant.h"

#include <QWidget>
#include <functional>

class PlantStorage;
class DeletedEntriesModel;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class ThumbnailCache;

// Asks through the shared confirmation whether `entry` (a tombstone) should return to the library, then
// restores it off the UI thread. `done` receives the restored entry's identifier, or an empty text when
// the user declined or the restore was refused (the refusal is shown as a notice behind "Unable to
// restore: "). Nothing is delivered once `context` is gone.
void confirmRestore(QWidget* context, PlantStorage& storage, const Plant& entry,
                    std::function<void(const QString& restoredId)> done);

// "Recently deleted", pushed over the home screen from Settings: every tombstone of the library, newest
// deletion first, in one virtualised list (no widget per row). A chosen row can be restored or opened on
// its detail page (with `reportCard` as its report card); the list reloads after either.
class RecentlyDeletedPage : public QWidget {
    Q_OBJECT
public:
    explicit RecentlyDeletedPage(PlantStorage& storage, QWidget* parent = nullptr,
                                 PlantDetailPage::ReportCardMaker reportCard = {});
    ~RecentlyDeletedPage() override;

    void reload();
    void leave();
    int completedReloads() const { return completedReloads_; }
    DeletedEntriesModel* model() const { return model_; }
    ThumbnailCache* thumbnails() const { return thumbnails_; }

Q_SIGNALS:
    void reloaded();
    // An entry came back; the home screen reloads when this page closes.
    void restored(const QString& id);

private:
    void restoreCurrent();
    void openCurrent();
    void updateEnablement();

    PlantStorage& storage_;
    PlantDetailPage::ReportCardMaker reportCard_;
    DeletedEntriesModel* model_ = nullptr;
    ThumbnailCache* thumbnails_ = nullptr;
    QListView* list_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QPushButton* restoreButton_ = nullptr;
    QPushButton* openButton_ = nullptr;
    bool restoring_ = false;
    int reloadGeneration_ = 0;
    int completedReloads_ = 0;
    QString selectAfterReload_;
};
