#pragma once
#include "core/http_client.h"
#include "core/json.h"
#include "entry/research_photo.h"
#include "research/photo_candidate.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

struct PhotoResearchResult {
    QList<ResearchPhoto> photos; // at most one per category, in category order
    QStringList warnings;        // in the order they arose
    QString folder;              // the temporary folder that holds the downloaded files (removed again when
                                 // nothing was accepted)
};

// Gathers one credited photograph per category from the toolbox page of the exact taxon, then Wikimedia
// Commons, and for the whole-plant picture iNaturalist. Every image must name the exact taxon, come from an
// allow-listed host over https and really be a readable JPEG, PNG or WebP of at least 1000 bytes.
// Accepted images go into a fresh `ai-images-<microseconds>` folder; nothing is added to the library.
//
// collect() fails only when its folder cannot be created (StateError) or when cancelled (HttpError,
// Cancelled); every other problem becomes a warning line. A run that fails or accepts nothing removes its
// folder. Callable from any thread.
class PhotoResearch {
public:
    struct Limits {
        int headersTimeoutMs = 25'000;
        int totalTimeoutMs = 60'000;
        int lowSpeedBytesPerSecond = 512;
        int lowSpeedSeconds = 15;
        qint64 maxBytes = 12'582'912;
        int maxImageSide = 12'000; // larger images are passed over before they are decoded
    };
    using Progress = std::function<void(int done, int total)>;

    explicit PhotoResearch(std::shared_ptr<HttpClient> http, const std::atomic_bool* cancel = nullptr);
    void setLimits(const Limits& limits) { limits_ = limits; }

    PhotoResearchResult collect(const QString& latin, const QStringList& sources, const QString& folder,
                                std::optional<QStringList> categories = std::nullopt,
                                const QString& entryKind = QStringLiteral("Plant"), const Progress& onProgress = {});

    // "jpg", "png" or "webp" by the file's first bytes; nothing for any other content.
    static std::optional<QString> extensionForBytes(const QByteArray& bytes);
    static const QString UserAgent;

    // A GET of at most 3 redirects within `allowUrl` (PhotoSources::safePhotoUrl when absent); status 200 or
    // an HttpError.
    HttpResponse _fetch(const QString& url, std::function<bool(const QUrl&)> allowUrl = {}) const;

private:
    struct Download {
        QByteArray bytes;
        QString error;
    };
    void gather(const QString& latin, const QStringList& sources, std::optional<QStringList> categories,
                const QString& entryKind, const Progress& onProgress);
    bool tryOffered(const QString& category, const QList<PhotoCandidate>& candidates, const QString& kind);
    QList<PhotoCandidate> toolboxCandidates(const QString& latin, const QStringList& sources, const QString& kind);
    QList<PhotoCandidate> commonsCandidates(const QString& latin, const QString& category, const QString& kind);
    QList<PhotoCandidate> iNaturalistCandidates(const QString& latin);
    Download download(const QString& url) const;
    void checkCancel() const;

    std::shared_ptr<HttpClient> http_;
    const std::atomic_bool* cancel_;
    Limits limits_;
    // Per collect() run:
    PhotoResearchResult result_;
    QSet<QString> used_;
    QHash<QString, Download> prefetched_;
    qint64 prefetchedBytes_ = 0;
};
