#include "library/thumbnail_cache.h"

#include "photos/photo_image_loader.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <limits>

namespace {
// Requests beyond this many are dropped oldest first: they belong to rows scrolled past long ago and
// are asked for again if those rows are painted once more.
constexpr int MaxQueued = 96;
// About 1,500 thumbnails of 144 × 144.
constexpr int CacheKilobytes = 120 * 1024;
} // namespace

ThumbnailCache::ThumbnailCache(QObject* parent) : QObject(parent), images_(CacheKilobytes)
{
    pool_.setMaxThreadCount(2);
}

ThumbnailCache::~ThumbnailCache()
{
    queue_.clear();
    pool_.waitForDone();
}

QImage ThumbnailCache::decode(const QString& path)
{
    // Bounded by its width only: the square is cut from the middle of the upright picture.
    QImage image = PhotoImageLoader::decode(path, QSize(DecodeWidth, std::numeric_limits<int>::max())).image;
    if (image.isNull())
        return {};
    if (image.width() < DecodeWidth)
        image = image.scaledToWidth(DecodeWidth, Qt::SmoothTransformation);
    const int side = qMin(image.width(), image.height());
    if (side <= 0)
        return {};
    const QRect square((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    return image.copy(square).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage ThumbnailCache::image(const QString& path)
{
    if (path.isEmpty() || failed_.contains(path))
        return {};
    if (const QImage* cached = images_.object(path))
        return *cached;
    if (inFlight_.contains(path))
        return {};
    if (queued_.contains(path)) {
        // Move it to the front of the line: it is on screen again.
        queue_.removeOne(path);
        queue_.append(path);
        return {};
    }
    queue_.append(path);
    queued_.insert(path);
    while (queue_.size() > MaxQueued)
        queued_.remove(queue_.takeFirst());
    startNext();
    return {};
}

void ThumbnailCache::startNext()
{
    while (inFlight_.size() < pool_.maxThreadCount() && !queue_.isEmpty()) {
        const QString path = queue_.takeLast();
        queued_.remove(path);
        inFlight_.insert(path);
        ++decodes_;
        auto* watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, path] {
            watcher->deleteLater();
            inFlight_.remove(path);
            const QImage result = watcher->result();
            if (result.isNull())
                failed_.insert(path);
            else
                images_.insert(path, new QImage(result), qMax(1, int(result.sizeInBytes() / 1024)));
            Q_EMIT ready(path);
            startNext();
        });
        watcher->setFuture(QtConcurrent::run(&pool_, &ThumbnailCache::decode, path));
    }
}
