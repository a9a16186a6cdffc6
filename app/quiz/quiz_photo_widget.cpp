/*
 * Loads a quiz photo on a worker thread and paints it centred in a rounded frame. load() resets
 * the state and starts the decode; the watcher's handler then stores the image, picks Shown or
 * Unavailable and asks for a repaint. paintEvent() draws the photo from a cached scaled pixmap.
 */
#include "quiz/quiz_photo_widget.h"

#include "photos/photo_image_loader.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

// Large camera images are decoded at a reduced size: the box is never more than a few hundred units high.
const QSize DecodeBound(2400, 1200);

QImage readPhoto(const QString& path)
{
    return PhotoImageLoader::decode(path, DecodeBound).image;
}

} // namespace

QuizPhotoWidget::QuizPhotoWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("quizPhotoWidget"));
    setFixedHeight(BoxHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    unavailableLabel_ = makeLabel(QStringLiteral("Photo no longer available."), QStringLiteral("caption"), this);
    unavailableLabel_->setObjectName(QStringLiteral("quizPhotoUnavailableLabel"));
    unavailableLabel_->setAlignment(Qt::AlignCenter);
    unavailableLabel_->hide();
    layout->addWidget(unavailableLabel_);
    watcher_ = new QFutureWatcher<QImage>(this);
    // Runs on the widget's own thread, so it may touch the label. A null image means the decode
    // failed. The signal comes last, so listeners already see the final state.
    connect(watcher_, &QFutureWatcher<QImage>::finished, this, [this] {
        image_ = watcher_->result();
        state_ = image_.isNull() ? State::Unavailable : State::Shown;
        unavailableLabel_->setVisible(state_ == State::Unavailable);
        scaled_ = QPixmap();
        update();
        Q_EMIT finished();
    });
}

void QuizPhotoWidget::load(const QString& path)
{
    state_ = State::Loading;
    image_ = QImage();
    scaled_ = QPixmap();
    unavailableLabel_->hide();
    // Replacing the watched future means that a decode still running from an earlier call no
    // longer reports here.
    watcher_->setFuture(QtConcurrent::run(readPhoto, path));
}

QSize QuizPhotoWidget::sizeHint() const
{
    return QSize(480, BoxHeight);
}

void QuizPhotoWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(frame, currentScheme().surfaceContainerHigh);
    if (state_ != State::Shown)
        return;
    const qreal ratio = devicePixelRatioF();
    // The target is in device pixels: a 1600x1200 image in a 480x240 box at ratio 2 becomes
    // 640x480, shown as 320x240 with 80 units free on each side.
    const QSize target = image_.size().scaled(size() * ratio, Qt::KeepAspectRatio);
    // Rescales only when the box or the pixel ratio changed. A new photo of equal size would pass
    // this test, hence the cache is cleared on load.
    if (scaled_.isNull() || scaled_.size() != target) {
        scaled_ = QPixmap::fromImage(image_.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        scaled_.setDevicePixelRatio(ratio);
    }
    const QSizeF shown = QSizeF(scaled_.size()) / ratio;
    const QPointF topLeft((width() - shown.width()) / 2, (height() - shown.height()) / 2);
    painter.setClipPath(frame);
    painter.drawPixmap(topLeft, scaled_);
}
