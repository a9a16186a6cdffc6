/*
 * Collects at most one accepted image per category by asking sources in a fixed order and stopping
 * at the first that delivers. collect() resets the per-run state, creates the folder and lets
 * gather() walk the categories; toolbox pages are read once up front, while Commons is searched
 * only for a category they did not fill. All candidates pass through tryOffered(), which
 * downloads, checks, writes and records them. Problems with a source become warnings, but
 * cancellation is rethrown at each level until collect() removes the folder. The per-run members
 * have no lock, so runs on one object must not overlap.
 */
#include "research/photo_research.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/file_tree.h"
#include "photos/image_acceptance.h"
#include "research/caption_scoring.h"
#include "research/photo_sources.h"
#include "research/research_hosts.h"
#include "storage/entry_types.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrlQuery>
#include <algorithm>

namespace {

using CaptionScoring::Scores;
using PhotoSources::safePhotoUrl;

// collect() calls this while handling another exception; an error escaping from here would replace
// the one it is about to rethrow.
void removeFolder(const QString& folder)
{
    try {
        FileOps::removeTree(folder);
    } catch (const std::exception&) {
        // A folder that cannot be removed now stays; it holds nothing anyone relies on.
    }
}

// Counts positions in the offered list, so a candidate skipped because it is already used takes up
// one of the seven.
constexpr int MaxOffered = 7;
constexpr int MaxToolboxPages = 3;
// Toolbox image URLs expire soon after the page is read, so they are fetched at once; this bounds that work.
constexpr int MaxPrefetched = 24;
// Compared with the running total before each download, so the last image fetched may carry the
// sum past it.
constexpr qint64 MaxPrefetchedBytes = 48 * 1024 * 1024;

// Needs whitespace before the suffix and accepts it with or without the full stop, in either case:
// "Quercus spp." and "Quercus SPP" match, a bare "Quercus" does not.
bool isGenusName(const QString& latin)
{
    static const QRegularExpression genus(QStringLiteral("\\s+spp\\.?$"), QRegularExpression::CaseInsensitiveOption);
    return genus.match(latin.trimmed()).hasMatch();
}

// The name the sources are asked for: a genus without its "spp.".
QString queryName(const QString& latin)
{
    static const QRegularExpression genus(QStringLiteral("\\s+spp\\.?$"), QRegularExpression::CaseInsensitiveOption);
    return latin.trimmed().remove(genus);
}

// The last part of the taxon's toolbox page address: "Acer rubrum" is "acer-rubrum".
QString toolboxSlug(const QString& latin)
{
    static const QRegularExpression other(QStringLiteral("[^a-z0-9]+"));
    // A whole run of other characters becomes one hyphen, so "Ilex × attenuata" gives
    // "ilex-attenuata". A closing quote, as in "Acer rubrum 'Red Sunset'", leaves a hyphen at the
    // end, which the loops below strip.
    QString slug = queryName(latin).toLower().replace(other, QStringLiteral("-"));
    while (slug.startsWith(QLatin1Char('-')))
        slug.remove(0, 1);
    while (slug.endsWith(QLatin1Char('-')))
        slug.chop(1);
    return slug;
}

// port() is -1 only when the address names no port, so even an explicit :443 is refused.
bool hostIs(const QUrl& url, const QString& host)
{
    return url.host().compare(host, Qt::CaseInsensitive) == 0 && url.port() == -1 && url.userInfo().isEmpty();
}

QString errorSentence(const std::exception& error)
{
    if (auto* app = dynamic_cast<const AppError*>(&error))
        return app->sentence();
    return errorDisplayText(error);
}

} // namespace

const QString PhotoResearch::UserAgent = QStringLiteral("Tarnwick/0.3 (personal botanical catalog)");

// The cancel flag is borrowed: it may be null, and otherwise must outlive this object, since it is
// polled between steps and handed to each request.
PhotoResearch::PhotoResearch(std::shared_ptr<HttpClient> http, const std::atomic_bool* cancel)
    : http_(std::move(http)), cancel_(cancel)
{
}

std::optional<QString> PhotoResearch::extensionForBytes(const QByteArray& b)
{
    // The WebP test reads bytes 8 to 11, so twelve bytes are the least that can be judged.
    if (b.size() < 12)
        return std::nullopt;
    const auto u = [&](int i) { return quint8(b[i]); };
    if (u(0) == 0xFF && u(1) == 0xD8 && u(2) == 0xFF)
        return QStringLiteral("jpg");
    if (u(0) == 0x89 && b.mid(1, 3) == "PNG")
        return QStringLiteral("png");
    // RIFF is a container shared with other formats such as WAV; the type name after the four size
    // bytes tells WebP apart.
    if (b.left(4) == "RIFF" && b.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    return std::nullopt;
}

// Throws the same error kind that the callers test for after a request, so a stop between requests
// and one during a request take the same way out.
void PhotoResearch::checkCancel() const
{
    if (cancel_ && cancel_->load())
        throw HttpError(HttpError::Kind::Cancelled, QStringLiteral("The request was cancelled."));
}

HttpResponse PhotoResearch::_fetch(const QString& url, std::function<bool(const QUrl&)> allowUrl) const
{
    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", UserAgent.toUtf8()}};
    // A caller's test replaces the default one instead of adding to it: the two API searches pass
    // their own host check, while toolbox pages and images use safePhotoUrl().
    request.allowUrl =
        allowUrl ? std::move(allowUrl) : [](const QUrl& u) { return safePhotoUrl(u.toString(QUrl::FullyEncoded)); };
    request.maxRedirects = 3;
    request.headersTimeoutMs = limits_.headersTimeoutMs;
    request.totalTimeoutMs = limits_.totalTimeoutMs;
    request.lowSpeedBytesPerSecond = limits_.lowSpeedBytesPerSecond;
    request.lowSpeedSeconds = limits_.lowSpeedSeconds;
    request.maxBodyBytes = limits_.maxBytes;
    request.cancel = cancel_;
    HttpResponse response = http_->send(request);
    // Any status but 200 is an error here, other 2xx codes included; a 404 gives the sentence
    // "HTTP 404.", which ends up in a warning.
    if (response.status != 200)
        throw HttpError(HttpError::Kind::Status, QStringLiteral("HTTP ") + QString::number(response.status) + u'.',
                        response.status);
    return response;
}

// Turns an HTTP failure into data, so that one bad image does not end the run and a prefetched
// failure can be stored. An empty error means success; cancellation still leaves as an exception.
PhotoResearch::Download PhotoResearch::download(const QString& url) const
{
    Download d;
    try {
        d.bytes = _fetch(url).body;
    } catch (const HttpError& error) {
        if (error.kind() == HttpError::Kind::Cancelled)
            throw;
        d.error = error.sentence();
    }
    return d;
}

// Tries the candidates in the given order and stops at the first one accepted. False means that
// none was, and the caller moves on to its next source.
bool PhotoResearch::tryOffered(const QString& category, const QList<PhotoCandidate>& candidates, const QString& kind)
{
    for (int i = 0; i < candidates.size() && i < MaxOffered; ++i) {
        checkCancel();
        const PhotoCandidate& c = candidates[i];
        if (used_.contains(c.url))
            continue;
        // A prefetched failure counts as an answer too: its stored error is reported and the
        // address is not requested again.
        const auto cached = prefetched_.constFind(c.url);
        const Download d = cached != prefetched_.constEnd() ? *cached : download(c.url);
        if (!d.error.isEmpty()) {
            result_.warnings.append(QStringLiteral("Unable to download ") + category +
                                    QStringLiteral(" candidate from ") + c.origin + QStringLiteral(": ") + d.error);
            continue;
        }
        // The extension comes from the bytes, not from the address or a header. The cheap tests
        // run first, so decoding is reached only by data that passed them; a candidate rejected
        // here is passed over without a warning.
        const std::optional<QString> extension = extensionForBytes(d.bytes);
        // The bytes must be a whole image Qt can read, of sane dimensions, not only carry the right first bytes.
        if (!extension || d.bytes.size() < 1000 || !ImageAcceptance::isComplete(d.bytes) ||
            !ImageAcceptance::decodes(d.bytes, limits_.maxImageSide))
            continue;
        const QString file = result_.folder + u'/' + category + u'.' + *extension;
        // A failed write costs only this candidate. It is recorded after the file is in place, so
        // each entry in the result has its file.
        try {
            FileOps::writeAtomic(file, d.bytes);
        } catch (const AppError& error) {
            result_.warnings.append(QStringLiteral("Unable to download ") + category +
                                    QStringLiteral(" candidate from ") + c.origin + QStringLiteral(": ") +
                                    error.sentence());
            continue;
        }
        result_.photos.append({category, c.url, c.pageUrl, c.author, c.license, c.licenseUrl, file, *extension});
        // Only accepted images are marked as used, which keeps one picture from filling two
        // categories. One that was rejected may be tried again for another category.
        used_.insert(c.url);
        // A score of 0 can get this far only for "whole", where unscored candidates are kept, or
        // from iNaturalist, whose list is not filtered by score.
        if (CaptionScoring::score(category, c.caption, kind) == 0)
            result_.warnings.append(QStringLiteral("The ") + category + QStringLiteral(" candidate from ") + c.origin +
                                    QStringLiteral(" has no part-specific description; verify its identity visually "
                                                   "before saving."));
        return true;
    }
    return false;
}

QList<PhotoCandidate> PhotoResearch::toolboxCandidates(const QString& latin, const QStringList& sources,
                                                       const QString& kind)
{
    const QString prefix = QStringLiteral("https://") + ResearchHosts::Toolbox + QStringLiteral("/plants/");
    QStringList pages;
    // The guessed address goes first, so it is sure of a place among the pages read; other kinds
    // rely on cited sources alone.
    if (kind == EntryTypes::Plant)
        pages.append(prefix + toolboxSlug(latin) + u'/');
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const QString& source = sources[i];
        // True for i = 0, 1024, 2048 and so on, which keeps a very long source list cancellable
        // without reading the flag for each entry.
        if ((i & 0x3ff) == 0)
            checkCancel();
        if (!source.startsWith(prefix))
            continue;
        // The same page is often cited with and without a query string.
        QUrl url(source);
        url.setQuery(QString());
        url.setFragment(QString());
        pages.append(url.toString(QUrl::FullyEncoded));
    }
    // Has to follow the stripping of query and fragment and precede the page limit; otherwise one
    // page cited three ways could use up all three places.
    pages.removeDuplicates();
    QList<PhotoCandidate> out;
    QSet<QString> offered;
    for (int i = 0; i < pages.size() && i < MaxToolboxPages; ++i) {
        checkCancel();
        try {
            const HttpResponse page = _fetch(pages[i]);
            const QList<PhotoCandidate> found = PhotoSources::parseNC(latin, pages[i], page.body);
            for (const PhotoCandidate& c : found) {
                // Pages may show the same image; the first mention wins and keeps its caption and
                // credit.
                if (offered.contains(c.url))
                    continue;
                offered.insert(c.url);
                out.append(c);
                // Past either limit a candidate still joins the list and is downloaded when
                // tryOffered() reaches it. Failed downloads are stored as well and count towards
                // the 24.
                if (prefetched_.size() < MaxPrefetched && prefetchedBytes_ < MaxPrefetchedBytes) {
                    const Download d = download(c.url);
                    prefetchedBytes_ += d.bytes.size();
                    prefetched_.insert(c.url, d);
                }
            }
        } catch (const HttpError& error) {
            // Cancellation must not turn into a warning, or the loop would go on to the next page.
            // After any other failure the candidates already gathered are kept.
            if (error.kind() == HttpError::Kind::Cancelled)
                throw;
            result_.warnings.append(QStringLiteral("NC State photo page unavailable: ") + error.sentence());
        } catch (const std::exception& error) {
            result_.warnings.append(QStringLiteral("NC State photo page unavailable: ") + errorSentence(error));
        }
    }
    return out;
}

QList<PhotoCandidate> PhotoResearch::commonsCandidates(const QString& latin, const QString& category,
                                                       const QString& kind)
{
    QUrl url(QStringLiteral("https://") + ResearchHosts::CommonsApi + QStringLiteral("/w/api.php"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("action"), QStringLiteral("query"));
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    query.addQueryItem(QStringLiteral("generator"), QStringLiteral("search"));
    // The quotation marks make the name a phrase: for a plant's "leaf" the search reads "Acer
    // rubrum" leaf leaves, with only the name quoted.
    query.addQueryItem(QStringLiteral("gsrsearch"),
                       u'"' + queryName(latin) + QStringLiteral("\" ") + CaptionScoring::searchWords(kind, category));
    // Namespace 6 is MediaWiki's File namespace, so the search returns media pages and not
    // articles.
    query.addQueryItem(QStringLiteral("gsrnamespace"), QStringLiteral("6"));
    query.addQueryItem(QStringLiteral("gsrlimit"), QStringLiteral("12"));
    query.addQueryItem(QStringLiteral("prop"), QStringLiteral("imageinfo"));
    query.addQueryItem(QStringLiteral("iiprop"), QStringLiteral("url|extmetadata"));
    // Asks the API for the address of a copy scaled to 1200 pixels wide alongside the original.
    query.addQueryItem(QStringLiteral("iiurlwidth"), QStringLiteral("1200"));
    url.setQuery(query);
    const QString address = url.toString(QUrl::FullyEncoded);
    const HttpResponse response = _fetch(address, [](const QUrl& u) { return hostIs(u, ResearchHosts::CommonsApi); });
    return PhotoSources::parseCommons(latin, response.body, address);
}

// Takes no category, because the query has no words for plant parts; gather() uses it for "whole"
// alone.
QList<PhotoCandidate> PhotoResearch::iNaturalistCandidates(const QString& latin)
{
    QUrl url(QStringLiteral("https://") + ResearchHosts::INaturalistApi + QStringLiteral("/v1/observations"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("taxon_name"), queryName(latin));
    query.addQueryItem(QStringLiteral("quality_grade"), QStringLiteral("research"));
    query.addQueryItem(QStringLiteral("photos"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("per_page"), QStringLiteral("15"));
    url.setQuery(query);
    const QString address = url.toString(QUrl::FullyEncoded);
    const HttpResponse response =
        _fetch(address, [](const QUrl& u) { return hostIs(u, ResearchHosts::INaturalistApi); });
    return PhotoSources::parseINaturalist(latin, response.body, address);
}

PhotoResearchResult PhotoResearch::collect(const QString& latin, const QStringList& sources, const QString& folder,
                                           std::optional<QStringList> categories, const QString& entryKind,
                                           const Progress& onProgress)
{
    // Everything from an earlier run is dropped first, so one object can serve several runs in
    // turn.
    result_ = PhotoResearchResult();
    used_.clear();
    prefetched_.clear();
    prefetchedBytes_ = 0;
    FileOps::makeDirectories(folder);
    // Created exclusively: a second job started in the same microsecond gets a folder of its own.
    QDir parent(folder);
    // mkdir() returns false when the name exists, so the number itself is advanced: if
    // ai-images-500 is taken, ai-images-501 is next. The tries are bounded because a folder that
    // cannot be written to would fail forever; the error is thrown after the 1002nd failure,
    // before there is a folder to remove.
    for (qint64 micros = nowMicros(), tries = 0;; ++micros, ++tries) {
        const QString name = QStringLiteral("ai-images-") + QString::number(micros);
        if (parent.mkdir(name)) {
            result_.folder = parent.absoluteFilePath(name);
            break;
        }
        if (tries > 1000)
            throw StateError(QStringLiteral("The temporary photo folder could not be created."));
    }
    // The folder goes with the run unless photographs in it are handed on: a cancelled or failed run and
    // one that found nothing leave no folder behind.
    try {
        gather(latin, sources, categories, entryKind, onProgress);
    } catch (...) {
        // Frees the image bytes at once, since the object may live on long after the run.
        prefetched_.clear();
        removeFolder(result_.folder);
        throw;
    }
    prefetched_.clear();
    // The folder path stays in the result even when the folder is removed here, so callers should
    // look at the photos before using it.
    if (result_.photos.isEmpty())
        removeFolder(result_.folder);
    // result_ is a member, so without the explicit move the photo and warning lists would be
    // copied; the next run assigns it afresh.
    return std::move(result_);
}

void PhotoResearch::gather(const QString& latin, const QStringList& sources, std::optional<QStringList> categories,
                           const QString& entryKind, const Progress& onProgress)
{
    if (isGenusName(latin))
        result_.warnings.append(QStringLiteral("This is a genus-level name. Photographs may depict different species "
                                               "within the genus and must be checked individually."));
    // The labels serve twice: they give the default categories in their order, and they decide
    // below which requested names are known for this kind.
    const OrderedMap<QString> labels = EntryTypes::photoLabels(entryKind);
    QStringList requested;
    if (categories) {
        requested = *categories;
    } else {
        for (const auto& entry : labels)
            requested.append(entry.first);
    }
    // Read and scored once, then re-sorted for each category, so the toolbox pages are not fetched
    // again.
    const QList<PhotoCandidate> toolbox = toolboxCandidates(latin, sources, entryKind);
    const QList<Scores> toolboxScores = CaptionScoring::scores(toolbox, entryKind);
    const int total = int(requested.size());
    int done = 0;
    bool iNatTried = false;
    for (const QString& category : requested) {
        if (!labels.contains(category))
            continue;
        checkCancel();
        // Looks in the result itself, because the outcome of the Commons attempt below is not
        // kept.
        auto accepted = [&](const QString& c) {
            return std::any_of(result_.photos.begin(), result_.photos.end(),
                               [&](const ResearchPhoto& p) { return p.category == c; });
        };
        // Only the whole-plant picture may come from an image whose caption says nothing about a
        // part; other categories need at least one matching word.
        const bool whole = category == QLatin1String("whole");
        if (!tryOffered(category, CaptionScoring::offerOrder(toolbox, toolboxScores, category, whole), entryKind)) {
            try {
                const QList<PhotoCandidate> commons = commonsCandidates(latin, category, entryKind);
                tryOffered(
                    category,
                    CaptionScoring::offerOrder(commons, CaptionScoring::scores(commons, entryKind), category, whole),
                    entryKind);
            } catch (const HttpError& error) {
                if (error.kind() == HttpError::Kind::Cancelled)
                    throw;
                result_.warnings.append(QStringLiteral("Wikimedia Commons ") + category +
                                        QStringLiteral(" search unavailable: ") + error.sentence());
            } catch (const AppError& error) {
                result_.warnings.append(QStringLiteral("Wikimedia Commons ") + category +
                                        QStringLiteral(" search unavailable: ") + error.sentence());
            }
            const bool fallbackKind =
                entryKind == EntryTypes::Plant || entryKind == EntryTypes::Weed || entryKind == EntryTypes::Insect;
            // Reached only when neither the toolbox nor Commons gave a whole picture. The flag is
            // set before the request, so a failed attempt is not repeated if the caller listed
            // "whole" twice.
            if (category == QLatin1String("whole") && !accepted(category) && fallbackKind && !iNatTried) {
                iNatTried = true;
                try {
                    // The observations are tried in the order the parser returned them, without
                    // offerOrder(), and at most seven of them.
                    if (tryOffered(category, iNaturalistCandidates(latin), entryKind))
                        result_.warnings.append(QStringLiteral("iNaturalist observation selected for whole plant; "
                                                               "review the photograph before accepting."));
                } catch (const HttpError& error) {
                    if (error.kind() == HttpError::Kind::Cancelled)
                        throw;
                    result_.warnings.append(QStringLiteral("iNaturalist fallback unavailable: ") + error.sentence());
                } catch (const AppError& error) {
                    result_.warnings.append(QStringLiteral("iNaturalist fallback unavailable: ") + error.sentence());
                }
            }
            if (!accepted(category))
                result_.warnings.append(QStringLiteral("No suitable ") + category +
                                        QStringLiteral(" photograph found. Add one manually if available."));
        }
        // Counts a category as done whether or not a photograph was found, so progress follows the
        // work and not the successes.
        ++done;
        if (onProgress)
            onProgress(done, total);
    }
}
