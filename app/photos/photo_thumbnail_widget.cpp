/*
 * Shows one photograph cropped to fill a fixed-size rounded tile, with an icon standing in while
 * no picture is available. The constructor starts the decoding in the background; its outcome sets
 * the image and state, requests a repaint and emits stateChanged. Painting depends on that state
 * alone and reads the colour scheme each time, so a theme change needs no more than an update.
 */
#include "photos/photo_thumbnail_widget.h"

#include "core/background_task.h"
#include "photos/photo_image_loader.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <limits>

PhotoThumbnailWidget::PhotoThumbnailWidget(const QString& path, QSize size, int decodeWidth, int radius,
                                           QWidget* parent)
    : QWidget(parent), path_(path), radius_(radius)
{
    setObjectName(QStringLiteral("photoThumbnailWidget"));
    setFixedSize(size);
    connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, qOverload<>(&QWidget::update));
    runInBackground(
        this,
        [path, decodeWidth] {
            // Bounded by its width only: the cover crop takes the middle of the upright picture.
            return PhotoImageLoader::decode(path, QSize(decodeWidth, std::numeric_limits<int>::max())).image;
        },
        [this](TaskOutcome<QImage> outcome) {
            // A task that failed and a decode that returned a null image are treated alike. Shown
            // therefore implies a non-null image, which paintEvent needs because it divides by the
            // image's width and height.
            if (outcome.ok() && !outcome.value->isNull()) {
                image_ = std::move(*outcome.value);
                state_ = State::Shown;
            } else {
                state_ = State::Broken;
            }
            setAccessibleDescription(state_ == State::Broken ? QStringLiteral("Photograph unavailable") : QString());
            update();
            Q_EMIT stateChanged(state_);
        });
}

void PhotoThumbnailWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = rect();
    QPainterPath clip;
    clip.addRoundedRect(area, radius_, radius_);
    painter.setClipPath(clip);
    const ColorScheme& scheme = currentScheme();
    if (state_ == State::Shown) {
        // Cover: scale until both sides are filled and crop the middle of the longer side.
        const qreal scale = std::max(area.width() / image_.width(), area.height() / image_.height());
        // The visible part in image pixels. A 400x200 image in a 100x100 tile has scale max(0.25,
        // 0.5) = 0.5, so the source is 200x200 and starts at x = 100, y = 0.
        const QSizeF source(area.width() / scale, area.height() / scale);
        const QRectF sourceRect(QPointF((image_.width() - source.width()) / 2, (image_.height() - source.height()) / 2),
                                source);
        painter.drawImage(area, image_, sourceRect);
        return;
    }
    painter.fillRect(area, scheme.surfaceContainerHighest);
    const IconName icon = state_ == State::Broken ? IconName::BrokenImage : IconName::Image;
    // Half the shorter side, kept within 16 to 40: a 48 pixel tile gets a 24 pixel icon, a 120
    // pixel tile gets 40.
    const int side = std::max(16, std::min(40, int(std::min(area.width(), area.height()) / 2)));
    const QPixmap pixmap = iconPixmap(icon, side, scheme.onSurfaceVariant, devicePixelRatioF());
    painter.drawPixmap(QPointF((area.width() - side) / 2, (area.height() - side) / 2), pixmap);
}
