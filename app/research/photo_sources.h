#pragma once
#include "research/photo_candidate.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The answers of the three photograph sources read into candidates: the toolbox page of the exact taxon,
// a Wikimedia Commons search and iNaturalist observations. Each keeps only images whose words name the exact
// taxon and whose address passes safePhotoUrl, in the order the source gives them.
namespace PhotoSources {

// Whether an image may be fetched from `url`: https to an allow-listed photograph host, no port, no user.
bool safePhotoUrl(const QString& url);

// The gallery photographs of a toolbox page whose title names `latin` exactly; repeats dropped by image id.
// A page (or, below, a fragment) nested too deeply to parse in bounded time raises FormatError.
QList<PhotoCandidate> parseNC(const QString& latin, const QString& pageUrl, const QByteArray& html);
// A Commons search answer; malformed JSON raises FormatError, a page with unreadable metadata is passed over.
QList<PhotoCandidate> parseCommons(const QString& latin, const QByteArray& json, const QString& requestUrl);
// An iNaturalist observation search; at most two photographs per observation of exactly this taxon.
QList<PhotoCandidate> parseINaturalist(const QString& latin, const QByteArray& json, const QString& requestUrl);

} // namespace PhotoSources
