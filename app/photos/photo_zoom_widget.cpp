/*
 * Draws an image fitted to the widget under a scale-and-offset transform that wheel, drag and
 * pinch can change. Wheel and pinch input goes through zoomAbout, drags go straight to bounded,
 * and both emit viewTransformChanged. setViewTransform repaints without emitting, so an owner can
 * pass a transform back without causing a loop.
 */
#include "photos/photo_zoom_widget.h"

#include <QGestureEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QWheelEvent>
#include <cmath>

PhotoZoomWidget::PhotoZoomWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("photoZoomWidget"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(1, 1);
    // Without this grab, event() would receive no pinch gestures.
    grabGesture(Qt::PinchGesture);
}

// The original size, not the pixel count, determines the layout, so a reduced image can be swapped
// for a larger one without moving the picture. The view transform is kept.
void PhotoZoomWidget::setImage(const QImage& image, QSize originalSize)
{
    image_ = image;
    originalSize_ = originalSize.isValid() ? originalSize : image.size();
    update();
}

// A 4000x3000 original in an 800x800 widget becomes 800x600 at (0, 100).
QRectF PhotoZoomWidget::fittedRect() const
{
    if (originalSize_.isEmpty())
        return {};
    const QSizeF fitted = QSizeF(originalSize_).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

qreal PhotoZoomWidget::scaleOf(const QTransform& transform)
{
    return std::max(std::abs(transform.m11()), std::abs(transform.m22()));
}

void PhotoZoomWidget::setViewTransform(const QTransform& transform)
{
    transform_ = transform;
    update();
}

// In a widget 800 wide, scale 2 allows dx from -800 to 0, and scale 1 allows only 0. A scale below
// 1 would turn the clamp limits around, so MinScale must not be less than 1.
QTransform PhotoZoomWidget::bounded(qreal scale, qreal dx, qreal dy) const
{
    const qreal s = std::clamp(scale, MinScale, MaxScale);
    // The scaled surface always covers the visible surface, as the zoom steps' centring does.
    dx = std::clamp(dx, width() * (1 - s), 0.0);
    dy = std::clamp(dy, height() * (1 - s), 0.0);
    return QTransform(s, 0, 0, s, dx, dy);
}

void PhotoZoomWidget::zoomAbout(qreal factor, QPointF anchor)
{
    const qreal s0 = scaleOf(transform_);
    const qreal s = std::clamp(s0 * factor, MinScale, MaxScale);
    // At a scale limit nothing changes, so there is no repaint or signal.
    if (qFuzzyCompare(s, s0))
        return;
    // Keep the point under the anchor where it is.
    const QPointF content = transform_.inverted().map(anchor);
    // From scale 1 with no offset, doubling about x = 200 gives dx = 200 - 400 = -200, so that
    // point stays at 200. Near an edge the bounds take precedence over the anchor.
    transform_ = bounded(s, anchor.x() - content.x() * s, anchor.y() - content.y() * s);
    update();
    Q_EMIT viewTransformChanged(transform_);
}

void PhotoZoomWidget::paintEvent(QPaintEvent*)
{
    if (image_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Set before the transform, so the clip is in widget coordinates and does not scale with the
    // picture.
    painter.setClipRect(rect());
    painter.setTransform(transform_);
    painter.drawImage(fittedRect(), image_);
}

void PhotoZoomWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Q_EMIT resized(size());
}

void PhotoZoomWidget::wheelEvent(QWheelEvent* event)
{
    // A usual wheel notch is 120 units: one forward multiplies by 1.25, one back by 0.8, which
    // cancels it.
    const qreal steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
        event->ignore();
        return;
    }
    zoomAbout(std::pow(1.25, steps), event->position());
    event->accept();
}

void PhotoZoomWidget::mousePressEvent(QMouseEvent* event)
{
    // At the minimum scale there is nothing to pan, so the press goes to the base class; the
    // margin absorbs rounding.
    if (event->button() == Qt::LeftButton && scaleOf(transform_) > MinScale + 0.001) {
        dragging_ = true;
        dragStart_ = event->position();
        dragStartTransform_ = transform_;
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PhotoZoomWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF delta = event->position() - dragStart_;
    // Measured from the start of the drag, so movement beyond an edge does not accumulate and the
    // picture stays tied to the pointer.
    transform_ = bounded(scaleOf(dragStartTransform_), dragStartTransform_.dx() + delta.x(),
                         dragStartTransform_.dy() + delta.y());
    update();
    Q_EMIT viewTransformChanged(transform_);
}

void PhotoZoomWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        unsetCursor();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

bool PhotoZoomWidget::event(QEvent* event)
{
    if (event->type() == QEvent::Gesture) {
        gestureEvent(static_cast<QGestureEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The value is a relative change: 0.1 becomes a factor of 1.1.
            zoomAbout(1.0 + gesture->value(), mapFromGlobal(gesture->globalPosition()));
            return true;
        }
    }
    return QWidget::event(event);
}

void PhotoZoomWidget::gestureEvent(QGestureEvent* event)
{
    auto* pinch = static_cast<QPinchGesture*>(event->gesture(Qt::PinchGesture));
    if (!pinch)
        return;
    // scaleFactor is the change since the previous pinch event, which suits zoomAbout because it
    // multiplies the current scale.
    if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
        zoomAbout(pinch->scaleFactor(), mapFromGlobal(pinch->centerPoint()));
    event->accept(pinch);
}
