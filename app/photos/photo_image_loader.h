#pragma once
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

template <typename T> class QFutureWatcher;

// A photograph decoded for display: the image at (at most) the size it is shown, and the size of the
// whole picture as stored, upright. A null image means the file is missing or cannot be decoded.
struct DecodedPhoto {
    QImage image;
    QSize originalSize;
    bool isNull() const { return image.isNull(); }
};

// Decodes photographs off the UI thread at the size they are shown and keeps the last few, so stepping
// through a gallery of large photographs neither blocks the screen nor decodes a picture twice. Results
// are delivered on the loader's thread; a destroyed loader delivers nothing.
class PhotoImageLoader : public QObject {
    Q_OBJECT
public:
    explicit PhotoImageLoader(QObject* parent = nullptr, qint64 cacheBytes = qint64(192) << 20);
    ~PhotoImageLoader() override;

    // Reads the file at `path` scaled to fit inside `bounds` (keeping its aspect ratio, never enlarged),
    // turned upright by its orientation tag. Safe from any thread.
    static DecodedPhoto decode(const QString& path, QSize bounds);

    // The cached picture of `key` that best serves `bounds`: one at least that large, or one decoded at
    // its full size; nothing otherwise.
    const DecodedPhoto* cached(const QString& key, QSize bounds) const;
    // Any cached picture of `key`, largest first (a stand-in while a sharper one decodes).
    const DecodedPhoto* anyCached(const QString& key) const;

    // Starts decoding unless a cached picture serves or the same decode is already running; ready() follows.
    void request(const QString& key, const QString& path, QSize bounds);
    bool isLoading(const QString& key) const;

Q_SIGNALS:
    void ready(const QString& key);

private:
    struct Entry {
        QString key;
        QSize bounds;
        DecodedPhoto photo;
        quint64 lastUse = 0;
    };
    struct Job {
        QString key;
        QSize bounds;
        QFutureWatcher<DecodedPhoto>* watcher;
    };
    static bool serves(const Entry& entry, QSize bounds);
    void store(const QString& key, QSize bounds, DecodedPhoto photo);

    qint64 cacheBytes_;
    mutable quint64 clock_ = 0;
    mutable QList<Entry> entries_;
    QList<Job> jobs_;
};
