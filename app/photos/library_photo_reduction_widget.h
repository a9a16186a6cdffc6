#pragma once
#include "photos/library_photo_reduction.h"

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class PlantStorage;
class QLabel;
class QProgressBar;
class QPushButton;

// What the reduction needs of the screen that holds it: whether another library-wide flow runs, and a way to
// say that this one runs (so the others cannot start meanwhile).
struct PhotoReductionHost {
    std::function<bool()> busy;
    std::function<void(bool)> setBusy;
};

// "Reduce photographs in this library…": surveys the library, says what reducing would save and asks; on
// confirmation reduces on a thread of its own with progress and "Cancel". Closing the screen cancels a run
// and waits for the photograph being replaced.
class LibraryPhotoReductionWidget : public QWidget {
    Q_OBJECT
public:
    LibraryPhotoReductionWidget(PlantStorage& storage, PhotoReductionHost host, QWidget* parent = nullptr);
    ~LibraryPhotoReductionWidget() override;

    // Another flow started or ended.
    void setBusy(bool busy);
    bool running() const { return worker_ != nullptr; }

private:
    void survey();
    void run(const QList<LibraryPhotoReduction::Candidate>& candidates);
    void showProgress(int done, int total);
    void finish(const LibraryPhotoReduction::Outcome& outcome, int total);
    void updateEnablement();

    PlantStorage& storage_;
    PhotoReductionHost host_;
    QPushButton* start_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    bool surveying_ = false;
    bool othersBusy_ = false;
    std::unique_ptr<std::thread> worker_;
    std::shared_ptr<std::atomic<bool>> cancelFlag_;
};
