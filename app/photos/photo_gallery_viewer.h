#pragma once
#include "storage/photo.h"

#include "ui/sheet_dialog.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QTransform>
#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QTimer;
class QToolButton;
class QVBoxLayout;
class PhotoImageLoader;
class PhotoZoomWidget;

// The modal photo viewer: one category's photographs one at a time, large, with
// the primary mark, the attribution, previous/next and stepwise zoom (100 % to
// 500 %). It writes nothing; the gallery, title and primary marks are fixed
// when it opens. Images are decoded off the UI thread at the size they are
// shown.
class PhotoGalleryViewer : public SheetDialog {
    Q_OBJECT
public:
    PhotoGalleryViewer(QWidget* parent, QString title, std::function<QString(const Photo&)> fileResolver,
                       QList<Photo> photos, QSet<QString> primaryIds, int initialIndex);
    ~PhotoGalleryViewer() override;

    static constexpr qreal MinScale = 1.0;
    static constexpr qreal MaxScale = 5.0;

    // delta -1 shows the previous photograph, +1 the next; outside the gallery
    // nothing changes.
    void move(int delta);
    // Scales by `factor` (limited to 1.0-5.0) about the middle of the image area;
    // earlier panning is dropped.
    void changeZoom(qreal factor);
    void resetZoom();

    int index() const { return index_; }
    const Photo& photo() const { return photos_.at(index_); }
    QTransform zoomTransform() const { return transform_; }
    // The largest axis scale of the zoom transform.
    qreal currentScale() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildLayout();
    void showPhotograph();
    void setTransform(const QTransform& transform);
    void updateZoomControls();
    void updateAttribution();
    void fitAttribution();
    void buildShortcuts();
    // Decoding: the shown photograph at the size it is drawn (sharper while zoomed), then its neighbours.
    QSize decodeBounds(qreal scale) const;
    void requestImage();
    void applyImage();
    void prefetchNeighbours();

    QString title_;
    std::function<QString(const Photo&)> fileResolver_;
    const QList<Photo> photos_;
    const QSet<QString> primaryIds_;
    int index_ = 0;
    QTransform transform_;
    QSize areaSize_;

    PhotoImageLoader* loader_ = nullptr;
    QTimer* sharpenTimer_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QWidget* primaryRow_ = nullptr;
    QWidget* imageArea_ = nullptr;
    QStackedLayout* imageStack_ = nullptr;
    PhotoZoomWidget* surface_ = nullptr;
    QWidget* loadingPane_ = nullptr;
    QWidget* unavailablePane_ = nullptr;
    QScrollArea* attributionArea_ = nullptr;
    QWidget* attributionBody_ = nullptr;
    QVBoxLayout* attributionLayout_ = nullptr;
    QLabel* creditLabel_ = nullptr;
    QLabel* sourceLabel_ = nullptr;
    QLabel* missingLabel_ = nullptr;
    QToolButton* previousButton_ = nullptr;
    QToolButton* nextButton_ = nullptr;
    QLabel* positionLabel_ = nullptr;
    QToolButton* zoomOutButton_ = nullptr;
    QToolButton* zoomInButton_ = nullptr;
    QLabel* zoomLabel_ = nullptr;
    QPushButton* resetButton_ = nullptr;
};

// Opens the viewer over `over`'s window at the photograph `firstPhotoId` and
// returns at once; `closed` runs when it has been closed (the close button,
// Escape or a click outside it). An empty gallery opens nothing and `closed`
// runs at once. InvalidArgumentError "Selected photograph is not in the
// gallery." when `firstPhotoId` is not in `photos`; no dialog opens then.
PhotoGalleryViewer* showPhotoGallery(QWidget* over, const QString& title,
                                     std::function<QString(const Photo&)> fileResolver, const QList<Photo>& photos,
                                     const QSet<QString>& primaryIds, const QString& firstPhotoId,
                                     std::function<void()> closed = {});
