#pragma once
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QTransform>
#include <QWidget>

class QGestureEvent;

// A pan-and-zoom surface showing one picture scaled to fit entirely inside it. The view transform maps the
// fitted picture (widget coordinates) to the screen; its scale stays between 1 and 5 for the surface's own
// gestures (wheel, pinch, trackpad zoom) as well, and panning never moves the picture's edge inside the
// surface. One surface shows one photograph, so a new photograph starts without gesture state.
class PhotoZoomWidget : public QWidget {
    Q_OBJECT
public:
    explicit PhotoZoomWidget(QWidget* parent = nullptr);

    static constexpr qreal MinScale = 1.0;
    static constexpr qreal MaxScale = 5.0;

    // A sharper decode of the same picture may replace the image at any time; the layout does not move.
    void setImage(const QImage& image, QSize originalSize);
    const QImage& image() const { return image_; }
    // Where the picture lies in the surface at scale 1.
    QRectF fittedRect() const;

    QTransform viewTransform() const { return transform_; }
    // Takes the transform as it is (the viewer computes centred zoom steps itself).
    void setViewTransform(const QTransform& transform);
    static qreal scaleOf(const QTransform& transform);

Q_SIGNALS:
    // A gesture of the surface changed the transform.
    void viewTransformChanged(const QTransform& transform);
    void resized(QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Scales by `factor` about `anchor` (surface coordinates), within the limits, and reports it.
    void zoomAbout(qreal factor, QPointF anchor);
    QTransform bounded(qreal scale, qreal dx, qreal dy) const;
    void gestureEvent(QGestureEvent* event);

    QImage image_;
    QSize originalSize_;
    QTransform transform_;
    bool dragging_ = false;
    QPointF dragStart_;
    QTransform dragStartTransform_;
};
