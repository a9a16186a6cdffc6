/*
 * Decodes photo files into display-sized images on Qt's thread pool and caches recent results in
 * memory. A request is dropped when a cached picture or a running job already covers it; otherwise
 * a pool thread decodes the file and a future watcher brings the result back to the loader's
 * thread, where it is stored and then announced through ready(). The cache and job list have no
 * lock, so everything except decode() belongs on the loader's thread. Pictures are handed out as
 * pointers into the cache list, which the next store can invalidate.
 */
#include "photos/photo_image_loader.h"

#include "core/platform_files.h"

#include <QFile>
#include <QFutureWatcher>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

PhotoImageLoader::PhotoImageLoader(QObject* parent, qint64 cacheBytes) : QObject(parent), cacheBytes_(cacheBytes) {}

// The watchers are children of the loader and outlive jobs_ and entries_, so their finished
// handler, which uses both, is disconnected first.
PhotoImageLoader::~PhotoImageLoader()
{
    // Decodes still running finish on the pool; nobody is left to receive them.
    for (const Job& job : jobs_)
        job.watcher->disconnect(this);
}

DecodedPhoto PhotoImageLoader::decode(const QString& path, QSize bounds)
{
    DecodedPhoto out;
    // A link or FIFO in the photo folder is never followed or waited on.
    QFile file;
    if (!tryOpenRegularFile(path, file))
        return out;
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return out;
    // Every quarter turn, mirrored or not, contains the Rotate90 bit, so this one test finds all
    // cases where width and height swap.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize upright = turned ? stored.transposed() : stored;
    out.originalSize = upright;
    if (bounds.isValid() && !bounds.isEmpty() &&
        (upright.width() > bounds.width() || upright.height() > bounds.height())) {
        // A picture stored as 4000x3000 and turned is 3000x4000 upright; bounds of 1000x1000 fit
        // it to 750x1000, and the reader is given 1000x750. The minimum of one pixel keeps a very
        // thin picture from rounding to a zero side.
        const QSize fitted = upright.scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        // The scaled size applies to the picture as stored, before it is turned upright.
        reader.setScaledSize(turned ? fitted.transposed() : fitted);
        reader.setQuality(90);
    }
    QImage image = reader.read();
    if (image.isNull())
        return out;
    // Converted here so painting on the UI thread is a plain copy.
    out.image =
        image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return out;
}

bool PhotoImageLoader::serves(const Entry& entry, QSize bounds)
{
    if (entry.photo.isNull())
        return true; // a failed decode fails at every size
    const QSize have = entry.photo.image.size();
    if (have == entry.photo.originalSize)
        return true;
    // A picture rarely fills both sides of the bounds, so it is compared with its own fitted size:
    // 4000x3000 in 1000x1000 wants 1000x750. One pixel less still passes, to absorb rounding.
    const QSize want = entry.photo.originalSize.scaled(bounds, Qt::KeepAspectRatio);
    return have.width() >= want.width() - 1 && have.height() >= want.height() - 1;
}

const DecodedPhoto* PhotoImageLoader::cached(const QString& key, QSize bounds) const
{
    Entry* best = nullptr;
    for (Entry& entry : entries_)
        if (entry.key == key && serves(entry, bounds) &&
            (!best || entry.photo.image.width() < best->photo.image.width()))
            best = &entry;
    if (!best)
        return nullptr;
    best->lastUse = ++clock_;
    return &best->photo;
}

// The result can be a remembered failure, so a non-null pointer may still hold a null image.
const DecodedPhoto* PhotoImageLoader::anyCached(const QString& key) const
{
    Entry* best = nullptr;
    for (Entry& entry : entries_)
        if (entry.key == key && (!best || entry.photo.image.width() > best->photo.image.width()))
            best = &entry;
    if (!best)
        return nullptr;
    best->lastUse = ++clock_;
    return &best->photo;
}

bool PhotoImageLoader::isLoading(const QString& key) const
{
    return std::any_of(jobs_.cbegin(), jobs_.cend(), [&](const Job& job) { return job.key == key; });
}

void PhotoImageLoader::request(const QString& key, const QString& path, QSize bounds)
{
    // A hit emits no ready(), so callers must look in the cache themselves. A remembered failure
    // is also a hit, and the file is not tried again while that entry stays.
    if (cached(key, bounds))
        return;
    for (const Job& job : jobs_)
        if (job.key == key && job.bounds.width() >= bounds.width() && job.bounds.height() >= bounds.height())
            return;
    auto* watcher = new QFutureWatcher<DecodedPhoto>(this);
    jobs_.append({key, bounds, watcher});
    // The job is removed and the picture stored before ready() goes out, so a slot already finds
    // it in the cache. The watcher is still emitting here, hence deleteLater().
    connect(watcher, &QFutureWatcher<DecodedPhoto>::finished, this, [this, watcher, key, bounds] {
        const DecodedPhoto photo = watcher->result();
        jobs_.removeIf([watcher](const Job& job) { return job.watcher == watcher; });
        watcher->deleteLater();
        store(key, bounds, photo);
        Q_EMIT ready(key);
    });
    // Set only after connecting, so that a decode that ends at once cannot finish unnoticed.
    watcher->setFuture(QtConcurrent::run(&PhotoImageLoader::decode, path, bounds));
}

void PhotoImageLoader::store(const QString& key, QSize bounds, DecodedPhoto photo)
{
    // A sharper picture of the same photograph makes the smaller ones useless.
    entries_.removeIf([&](const Entry& entry) {
        return entry.key == key && entry.photo.image.width() <= photo.image.width() &&
               entry.photo.image.height() <= photo.image.height();
    });
    entries_.append({key, bounds, std::move(photo), ++clock_});
    qint64 total = 0;
    for (const Entry& entry : entries_)
        total += entry.photo.image.sizeInBytes();
    // Drop the least recently used pictures beyond the budget, but never the one just decoded.
    while (total > cacheBytes_ && entries_.size() > 1) {
        // The new entry is last, so stopping at end() - 1 spares it. With the default budget of
        // 201,326,592 bytes, four 4000x3000 pictures of 48,000,000 bytes fit and a fifth pushes
        // one out.
        auto oldest = std::min_element(entries_.begin(), entries_.end() - 1,
                                       [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
        total -= oldest->photo.image.sizeInBytes();
        entries_.erase(oldest);
    }
}
