#pragma once
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

// Decodes list thumbnails off the UI thread and keeps the recent ones. A request returns at once: the
// image when it is ready, otherwise a null image while it loads, and `ready` tells when to repaint.
// A missing or unreadable file stays null (the caller shows its placeholder) and is not retried until
// forgetFailures().
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    // Photographs are decoded at this width, then cropped to the centred square that covers a tile.
    static constexpr int DecodeWidth = 144;

    explicit ThumbnailCache(QObject* parent = nullptr);
    ~ThumbnailCache() override;

    // The cropped square for the file at `path`; a null image while loading or when unreadable.
    QImage image(const QString& path);
    bool hasFailed(const QString& path) const { return failed_.contains(path); }
    // Lets files that could not be read be tried again (after the library changed).
    void forgetFailures() { failed_.clear(); }
    // Requests waiting or running (tests and benchmarks wait for zero).
    int pendingCount() const { return int(queue_.size() + inFlight_.size()); }
    // Decodes started so far (shows that only painted rows load their photographs).
    int decodeCount() const { return decodes_; }

    // Synchronous decode: `path` turned upright by its orientation tag, at DecodeWidth pixels wide, cropped to
    // its centred square.
    static QImage decode(const QString& path);

Q_SIGNALS:
    void ready(const QString& path);

private:
    void startNext();

    QCache<QString, QImage> images_;
    QSet<QString> failed_;
    QStringList queue_; // newest last: the rows painted most recently load first
    QSet<QString> queued_;
    QSet<QString> inFlight_;
    int decodes_ = 0;
    QThreadPool pool_;
};
