#include "research/photo_research.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/file_tree.h"
#include "core/html.h"
#include "photos/image_acceptance.h"
#include "research/research_hosts.h"
#include "storage/entry_types.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrlQuery>
#include <algorithm>

namespace {

void removeFolder(const QString& folder)
{
    try {
        fileops::removeTree(folder);
    } catch (const std::exception&) {
        // A folder that cannot be removed now stays; it holds nothing anyone relies on.
    }
}

const QString NcOrigin = QStringLiteral("NC State");
const QString CommonsOrigin = QStringLiteral("Wikimedia Commons");
const QString INatOrigin = QStringLiteral("iNaturalist");
constexpr int MaxOffered = 7;
constexpr int MaxToolboxPages = 3;
// Toolbox image URLs expire soon after the page is read, so they are fetched at once; this bounds that work.
constexpr int MaxPrefetched = 24;
constexpr qint64 MaxPrefetchedBytes = 48 * 1024 * 1024;

QString normalise(const QString& text)
{
    static const QRegularExpression other(QStringLiteral("[^a-z0-9 ]"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString out = text.toLower();
    out.replace(other, QStringLiteral(" "));
    out.replace(spaces, QStringLiteral(" "));
    return out;
}

QString squashed(const QString& text)
{
    static const QRegularExpression other(QStringLiteral("[^a-z0-9]+"));
    return text.toLower().replace(other, QStringLiteral(" ")).trimmed();
}

QString metadataText(const Json& extmetadata, const char* name)
{
    if (!extmetadata.is_object())
        return QString();
    const auto entry = extmetadata.find(name);
    if (entry == extmetadata.end() || !entry->is_object())
        return QString();
    const auto value = entry->find("value");
    if (value == entry->end() || value->is_null())
        return QString();
    return PhotoResearch::htmlText(json::textForm(*value).toUtf8()).trimmed();
}

QString jsonText(const Json& object, const char* name)
{
    if (!object.is_object())
        return QString();
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return QString();
    return json::textForm(*it);
}

const QHash<QString, QHash<QString, QStringList>>& captionWords()
{
    static const QHash<QString, QHash<QString, QStringList>> words = {
        {EntryTypes::Plant,
         {{"whole", {"whole plant", "overall", "habit", "specimen", "shrub", "tree", "landscape", "vine", " form "}},
          {"leaf", {"leaf", "leaves", "foliage"}},
          {"bark_stem", {"bark", "stem", "branch", "trunk", "twig", "shoot"}},
          {"flower", {"flower", "bloom", "blossom", "inflorescence"}},
          {"fruit", {"fruit", "berry", "berries", "seed pod", "capsule", "cone", "drupe"}},
          {"propagation",
           {"cutting", "seedling", "rooting", "rooted", "germinat", "sowing", "propagat", "layering", "division",
            "transplant"}}}},
        {EntryTypes::Disease,
         {{"whole", {"disease", "infected", "symptom", "blight"}},
          {"leaf", {"leaf", "leaves", "foliar"}},
          {"bark_stem", {"stem", "root", "canker", "bark"}},
          {"flower", {"spore", "fungus", "mold", "pathogen"}},
          {"fruit", {"fruit", "fruiting", "rot"}},
          {"propagation", {"progression", "stage", "spread"}}}},
        {EntryTypes::Insect,
         {{"whole", {"adult", "insect", "beetle", "moth", "fly"}},
          {"leaf", {"larva", "larvae", "nymph", "caterpillar"}},
          {"bark_stem", {"egg", "eggs"}},
          {"flower", {"damage", "feeding", "chewing", "stippling"}},
          {"fruit", {"host", "infestation", "colony"}},
          {"propagation", {"life cycle", "life stage", "pupa"}}}},
        {EntryTypes::Weed,
         {{"whole", {"whole", "plant", "weed", "habit", " form "}},
          {"leaf", {"leaf", "leaves"}},
          {"bark_stem", {"stem", "root", "rhizome"}},
          {"flower", {"flower", "bloom"}},
          {"fruit", {"seed", "fruit"}},
          {"propagation", {"seedling", "growth", "spread"}}}},
    };
    return words;
}

QString searchWords(const QString& kind, const QString& category)
{
    static const QHash<QString, QHash<QString, QString>> words = {
        {EntryTypes::Plant,
         {{"whole", "plant habit"},
          {"leaf", "leaf leaves"},
          {"bark_stem", "bark stem"},
          {"flower", "flowers"},
          {"fruit", "fruit berries"},
          {"propagation", "cuttings seedlings"}}},
        {EntryTypes::Disease,
         {{"whole", "disease symptoms plant"},
          {"leaf", "leaf symptoms"},
          {"bark_stem", "stem canker root"},
          {"flower", "pathogen signs"},
          {"fruit", "fruit disease"},
          {"propagation", "disease progression"}}},
        {EntryTypes::Insect,
         {{"whole", "adult insect"},
          {"leaf", "larva nymph"},
          {"bark_stem", "insect eggs"},
          {"flower", "feeding damage"},
          {"fruit", "infestation"},
          {"propagation", "life cycle"}}},
        {EntryTypes::Weed,
         {{"whole", "whole weed"},
          {"leaf", "leaf foliage"},
          {"bark_stem", "stem root"},
          {"flower", "flowers"},
          {"fruit", "seeds fruit"},
          {"propagation", "seedlings"}}},
    };
    const auto kindWords = words.constFind(kind);
    return (kindWords == words.constEnd() ? words[EntryTypes::Plant] : *kindWords).value(category);
}

// The caption's score for each category of the kind's table.
using Scores = QHash<QString, int>;
Scores captionScores(const QString& caption, const QString& kind)
{
    const auto& tables = captionWords();
    const auto table = tables.constFind(kind);
    const QHash<QString, QStringList>& words = table == tables.constEnd() ? tables[EntryTypes::Plant] : *table;
    const QString lower = caption.toLower();
    // Words listed between spaces count only as whole words ("Form" is the toolbox's own caption for the
    // plant's shape, but "information" is no such caption).
    const QString spaced = QLatin1Char(' ') + normalise(caption) + QLatin1Char(' ');
    Scores scores;
    for (auto it = words.constBegin(); it != words.constEnd(); ++it) {
        int score = 0;
        for (const QString& word : it.value()) {
            const bool whole = word.startsWith(QLatin1Char(' '));
            if (whole ? spaced.contains(word) : lower.contains(word))
                score += word.trimmed().contains(QLatin1Char(' ')) ? 5 : 2;
        }
        scores.insert(it.key(), score);
    }
    return scores;
}

QList<Scores> captionScores(const QList<PhotoCandidate>& candidates, const QString& kind)
{
    QList<Scores> out;
    out.reserve(candidates.size());
    for (const PhotoCandidate& c : candidates)
        out.append(captionScores(c.caption, kind));
    return out;
}

// The candidates to offer for `category`, highest score first (those scoring 0 only when `keepUnscored`).
// Among equal scores an image described as no other part comes before one that is (a leaf close-up is no
// whole-plant picture); ties keep their order.
QList<PhotoCandidate> offerOrder(const QList<PhotoCandidate>& candidates, const QList<Scores>& scores,
                                 const QString& category, bool keepUnscored)
{
    struct Ranked {
        int score;
        bool elsewhere;
        qsizetype index;
    };
    QList<Ranked> ranked;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const int score = scores[i].value(category);
        if (score == 0 && !keepUnscored)
            continue;
        bool elsewhere = false;
        for (auto it = scores[i].constBegin(); it != scores[i].constEnd() && !elsewhere; ++it)
            elsewhere = it.key() != category && it.value() > 0;
        ranked.append({score, elsewhere, i});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.score != b.score ? a.score > b.score : (!a.elsewhere && b.elsewhere);
    });
    QList<PhotoCandidate> out;
    out.reserve(ranked.size());
    for (const Ranked& r : ranked)
        out.append(candidates[r.index]);
    return out;
}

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

PhotoResearch::PhotoResearch(std::shared_ptr<HttpClient> http, const std::atomic_bool* cancel)
    : http_(std::move(http)), cancel_(cancel)
{
}

bool PhotoResearch::isGenusName(const QString& latin)
{
    static const QRegularExpression genus(QStringLiteral("\\s+spp\\.?$"), QRegularExpression::CaseInsensitiveOption);
    return genus.match(latin.trimmed()).hasMatch();
}

QString PhotoResearch::queryName(const QString& latin)
{
    static const QRegularExpression genus(QStringLiteral("\\s+spp\\.?$"), QRegularExpression::CaseInsensitiveOption);
    return latin.trimmed().remove(genus);
}

QString PhotoResearch::toolboxSlug(const QString& latin)
{
    static const QRegularExpression other(QStringLiteral("[^a-z0-9]+"));
    QString slug = queryName(latin).toLower().replace(other, QStringLiteral("-"));
    while (slug.startsWith(QLatin1Char('-')))
        slug.remove(0, 1);
    while (slug.endsWith(QLatin1Char('-')))
        slug.chop(1);
    return slug;
}

bool PhotoResearch::exactTaxon(const QString& name, const QString& text)
{
    const QString n = normalise(name).trimmed();
    if (n.isEmpty())
        return false;
    // Whole words only: "Aphid" must not match "Aphidius".
    const QString t = QLatin1Char(' ') + normalise(text) + QLatin1Char(' ');
    if (n.endsWith(QLatin1String(" spp"))) {
        const QString genus = n.section(QLatin1Char(' '), 0, 0);
        return t.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(genus);
    }
    return t.contains(QLatin1Char(' ') + n + QLatin1Char(' '));
}

int PhotoResearch::captionScore(const QString& category, const QString& caption, const QString& entryKind)
{
    return captionScores(caption, entryKind).value(category);
}

bool PhotoResearch::safePhotoUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty() || url.port() != -1)
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    using namespace ResearchHosts;
    return host == Toolbox || host == ToolboxImages || host.endsWith(QLatin1Char('.') + NcsuDomain) ||
           host == CommonsUpload || host.endsWith(QLatin1Char('.') + WikimediaDomain) || host == INaturalistStatic ||
           host == INaturalistOpenData;
}

std::optional<QString> PhotoResearch::extensionForBytes(const QByteArray& b)
{
    if (b.size() < 12)
        return std::nullopt;
    const auto u = [&](int i) { return quint8(b[i]); };
    if (u(0) == 0xFF && u(1) == 0xD8 && u(2) == 0xFF)
        return QStringLiteral("jpg");
    if (u(0) == 0x89 && b.mid(1, 3) == "PNG")
        return QStringLiteral("png");
    if (b.left(4) == "RIFF" && b.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    return std::nullopt;
}

QString PhotoResearch::htmlText(const QByteArray& html)
{
    const html::Document doc(html);
    return html::textOf(doc.root());
}

QString PhotoResearch::firstLinkHref(const QByteArray& html)
{
    const html::Document doc(html);
    const html::Node a = html::findFirst(doc.root(), "a");
    return a ? a.attribute("href").trimmed() : QString();
}

QList<PhotoCandidate> PhotoResearch::parseNC(const QString& latin, const QString& pageUrl, const QByteArray& page)
{
    QList<PhotoCandidate> out;
    const html::Document doc(page);
    const html::Node root = doc.root();
    const html::Node title = html::findFirst(root, "title");
    if (!title || !exactTaxon(latin, html::textOf(title)))
        return out;
    // Only the gallery figures show this plant; banners, logos and sidebar thumbnails of other species do not.
    QSet<QString> seenIds, seenUrls;
    // Images sharing a parent share its caption: each parent is searched once, however many images it holds.
    QHash<const void*, QString> captions;
    // Toolbox pages repeat one licence for most images; each distinct one is parsed once.
    QHash<QString, std::pair<QString, QString>> licenses;
    const QUrl base(pageUrl);
    auto takeImage = [&](const html::Node& img) {
        QString address;
        for (const char* name : {"data-src", "data-original", "data-lazy-src", "src"}) {
            address = img.attribute(name).trimmed();
            if (!address.isEmpty())
                break;
        }
        if (address.isEmpty())
            return;
        const QString url = base.resolved(QUrl(address)).toString(QUrl::FullyEncoded);
        const QString imageId = img.attribute("data-image-id").trimmed();
        if (!safePhotoUrl(url) || seenUrls.contains(url) || (!imageId.isEmpty() && seenIds.contains(imageId)))
            return;
        seenUrls.insert(url);
        if (!imageId.isEmpty())
            seenIds.insert(imageId);
        QString figcaption;
        if (const html::Node parent = img.parent(); parent.isElement()) {
            auto cached = captions.find(parent.key());
            if (cached == captions.end()) {
                const html::Node fc = html::findFirst(parent, "figcaption");
                cached = captions.insert(parent.key(), fc ? html::textOf(fc) : QString());
            }
            figcaption = *cached;
        }
        PhotoCandidate c;
        c.url = url;
        c.pageUrl = pageUrl;
        c.caption = QStringList{img.attribute("data-caption"), img.attribute("alt"), img.attribute("title"), figcaption}
                        .join(QLatin1Char(' '))
                        .trimmed();
        c.author = img.attribute("data-attrib").simplified();
        if (c.author.isEmpty())
            c.author = QStringLiteral("Unknown");
        const QString license = img.attribute("data-license");
        auto parsed = licenses.find(license);
        if (parsed == licenses.end()) {
            const html::Document fragment(license.toUtf8());
            const html::Node link = html::findFirst(fragment.root(), "a");
            parsed = licenses.insert(
                license, {html::textOf(fragment.root()), link ? link.attribute("href").trimmed() : QString()});
        }
        c.license = parsed->first;
        if (c.license.isEmpty())
            c.license = QStringLiteral("Rights not specified");
        c.licenseUrl = parsed->second;
        c.origin = NcOrigin;
        out.append(c);
    };
    html::walk(root, [&](const html::Node& gallery) {
        if (!(gallery.is("div") && gallery.hasClass(QStringLiteral("gallery"))))
            return true;
        html::walk(gallery, [&](const html::Node& figure) {
            if (!figure.is("figure"))
                return true;
            html::walk(figure, [&](const html::Node& img) {
                if (!img.is("img"))
                    return true;
                takeImage(img);
                return false;
            });
            return false;
        });
        return false;
    });
    return out;
}

QList<PhotoCandidate> PhotoResearch::parseCommons(const QString& latin, const QByteArray& body,
                                                  const QString& requestUrl)
{
    QList<PhotoCandidate> out;
    const Json data = json::parse(body, QStringLiteral("Commons answer"));
    if (!data.is_object() || !data.contains("query") || !data["query"].is_object())
        return out;
    const Json& pages = data["query"].value("pages", Json::object());
    if (!pages.is_object() && !pages.is_array())
        return out;
    // Pages are keyed by page id; the search order is each page's index.
    QList<QPair<double, const Json*>> ordered;
    for (const Json& page : pages) {
        if (!page.is_object())
            continue;
        const auto index = page.find("index");
        ordered.append({index != page.end() && index->is_number() ? index->get<double>() : 1e18, &page});
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [index, pagePtr] : ordered) {
        // A page whose description or credit cannot be read is passed over; the others still count.
        try {
            const Json& page = *pagePtr;
            const auto info = page.find("imageinfo");
            if (info == page.end() || !info->is_array() || info->empty() || !(*info)[0].is_object())
                continue;
            const Json& first = (*info)[0];
            const Json meta = first.value("extmetadata", Json::object());
            const QString caption =
                QString(jsonText(page, "title") + QLatin1Char(' ') + metadataText(meta, "ImageDescription")).trimmed();
            if (!exactTaxon(latin, caption))
                continue;
            PhotoCandidate c;
            c.url = jsonText(first, "thumburl");
            if (c.url.isEmpty())
                c.url = jsonText(first, "url");
            if (!safePhotoUrl(c.url))
                continue;
            c.pageUrl = jsonText(first, "descriptionurl");
            if (c.pageUrl.isEmpty())
                c.pageUrl = requestUrl;
            c.caption = caption;
            c.author = metadataText(meta, "Artist");
            if (c.author.isEmpty())
                c.author = QStringLiteral("Unknown");
            c.license = metadataText(meta, "LicenseShortName");
            if (c.license.isEmpty())
                c.license = QStringLiteral("Rights not specified");
            c.licenseUrl = metadataText(meta, "LicenseUrl");
            c.origin = CommonsOrigin;
            out.append(c);
        } catch (const FormatError&) {
        }
    }
    return out;
}

QList<PhotoCandidate> PhotoResearch::parseINaturalist(const QString& latin, const QByteArray& body,
                                                      const QString& requestUrl)
{
    QList<PhotoCandidate> out;
    const Json data = json::parse(body, QStringLiteral("iNaturalist answer"));
    if (!data.is_object() || !data.contains("results") || !data["results"].is_array())
        return out;
    const bool genus = latin.toLower().contains(QLatin1String("spp"));
    for (const Json& result : data["results"]) {
        if (!result.is_object() || !result.contains("taxon") || !result["taxon"].is_object())
            continue;
        const QString taxonName = jsonText(result["taxon"], "name");
        if (!exactTaxon(latin, taxonName) || (!genus && squashed(taxonName) != squashed(latin)))
            continue;
        const QString id = jsonText(result, "id");
        const QString pageUrl = id.isEmpty() ? requestUrl
                                             : QStringLiteral("https://") + ResearchHosts::INaturalistWeb +
                                                   QStringLiteral("/observations/") + id;
        int taken = 0;
        for (const Json& photo : result.value("photos", Json::array())) {
            if (taken >= 2)
                break;
            if (!photo.is_object())
                continue;
            ++taken;
            QString url = jsonText(photo, "url");
            const int square = url.indexOf(QLatin1String("/square."));
            if (square >= 0)
                url.replace(square, 8, QStringLiteral("/medium."));
            if (!safePhotoUrl(url))
                continue;
            PhotoCandidate c;
            c.url = url;
            c.pageUrl = pageUrl;
            c.caption = latin + QStringLiteral(" observation photo — whole plant must be verified visually");
            c.author = jsonText(photo, "attribution");
            if (c.author.isEmpty())
                c.author = QStringLiteral("Unknown");
            // Codes come in lower case ("cc-by-nc"); the credit shows them as they are usually written.
            c.license = jsonText(photo, "license_code").trimmed().toUpper();
            if (c.license.isEmpty())
                c.license = QStringLiteral("All rights reserved / not specified");
            c.origin = INatOrigin;
            out.append(c);
        }
    }
    return out;
}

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
    if (response.status != 200)
        throw HttpError(HttpError::Kind::Status, QStringLiteral("HTTP ") + QString::number(response.status) + u'.',
                        response.status);
    return response;
}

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

bool PhotoResearch::tryOffered(const QString& category, const QList<PhotoCandidate>& candidates, const QString& kind)
{
    for (int i = 0; i < candidates.size() && i < MaxOffered; ++i) {
        checkCancel();
        const PhotoCandidate& c = candidates[i];
        if (used_.contains(c.url))
            continue;
        const auto cached = prefetched_.constFind(c.url);
        const Download d = cached != prefetched_.constEnd() ? *cached : download(c.url);
        if (!d.error.isEmpty()) {
            result_.warnings.append(QStringLiteral("Unable to download ") + category +
                                    QStringLiteral(" candidate from ") + c.origin + QStringLiteral(": ") + d.error);
            continue;
        }
        const std::optional<QString> extension = extensionForBytes(d.bytes);
        // The bytes must be a whole image Qt can read, of sane dimensions, not only carry the right first bytes.
        if (!extension || d.bytes.size() < 1000 || !ImageAcceptance::isComplete(d.bytes) ||
            !ImageAcceptance::decodes(d.bytes, limits_.maxImageSide))
            continue;
        const QString file = result_.folder + u'/' + category + u'.' + *extension;
        try {
            fileops::writeAtomic(file, d.bytes);
        } catch (const AppError& error) {
            result_.warnings.append(QStringLiteral("Unable to download ") + category +
                                    QStringLiteral(" candidate from ") + c.origin + QStringLiteral(": ") +
                                    error.sentence());
            continue;
        }
        result_.photos.append({category, c.url, c.pageUrl, c.author, c.license, c.licenseUrl, file, *extension});
        used_.insert(c.url);
        if (captionScore(category, c.caption, kind) == 0)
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
    if (kind == EntryTypes::Plant)
        pages.append(prefix + toolboxSlug(latin) + u'/');
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const QString& source = sources[i];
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
    pages.removeDuplicates();
    QList<PhotoCandidate> out;
    QSet<QString> offered;
    for (int i = 0; i < pages.size() && i < MaxToolboxPages; ++i) {
        checkCancel();
        try {
            const HttpResponse page = _fetch(pages[i]);
            const QList<PhotoCandidate> found = parseNC(latin, pages[i], page.body);
            for (const PhotoCandidate& c : found) {
                if (offered.contains(c.url))
                    continue;
                offered.insert(c.url);
                out.append(c);
                if (prefetched_.size() < MaxPrefetched && prefetchedBytes_ < MaxPrefetchedBytes) {
                    const Download d = download(c.url);
                    prefetchedBytes_ += d.bytes.size();
                    prefetched_.insert(c.url, d);
                }
            }
        } catch (const HttpError& error) {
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
    query.addQueryItem(QStringLiteral("gsrsearch"),
                       u'"' + queryName(latin) + QStringLiteral("\" ") + searchWords(kind, category));
    query.addQueryItem(QStringLiteral("gsrnamespace"), QStringLiteral("6"));
    query.addQueryItem(QStringLiteral("gsrlimit"), QStringLiteral("12"));
    query.addQueryItem(QStringLiteral("prop"), QStringLiteral("imageinfo"));
    query.addQueryItem(QStringLiteral("iiprop"), QStringLiteral("url|extmetadata"));
    query.addQueryItem(QStringLiteral("iiurlwidth"), QStringLiteral("1200"));
    url.setQuery(query);
    const QString address = url.toString(QUrl::FullyEncoded);
    const HttpResponse response = _fetch(address, [](const QUrl& u) { return hostIs(u, ResearchHosts::CommonsApi); });
    return parseCommons(latin, response.body, address);
}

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
    return parseINaturalist(latin, response.body, address);
}

PhotoResearchResult PhotoResearch::collect(const QString& latin, const QStringList& sources, const QString& folder,
                                           std::optional<QStringList> categories, const QString& entryKind,
                                           const Progress& onProgress)
{
    result_ = PhotoResearchResult();
    used_.clear();
    prefetched_.clear();
    prefetchedBytes_ = 0;
    fileops::makeDirectories(folder);
    // Created exclusively: a second job started in the same microsecond gets a folder of its own.
    QDir parent(folder);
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
        prefetched_.clear();
        removeFolder(result_.folder);
        throw;
    }
    prefetched_.clear();
    if (result_.photos.isEmpty())
        removeFolder(result_.folder);
    return std::move(result_);
}

void PhotoResearch::gather(const QString& latin, const QStringList& sources, std::optional<QStringList> categories,
                           const QString& entryKind, const Progress& onProgress)
{
    if (isGenusName(latin))
        result_.warnings.append(QStringLiteral("This is a genus-level name. Photographs may depict different species "
                                               "within the genus and must be checked individually."));
    const OrderedMap<QString> labels = EntryTypes::photoLabels(entryKind);
    QStringList requested;
    if (categories) {
        requested = *categories;
    } else {
        for (const auto& entry : labels)
            requested.append(entry.first);
    }
    const QList<PhotoCandidate> toolbox = toolboxCandidates(latin, sources, entryKind);
    const QList<Scores> toolboxScores = captionScores(toolbox, entryKind);
    const int total = int(requested.size());
    int done = 0;
    bool iNatTried = false;
    for (const QString& category : requested) {
        if (!labels.contains(category))
            continue;
        checkCancel();
        auto accepted = [&](const QString& c) {
            return std::any_of(result_.photos.begin(), result_.photos.end(),
                               [&](const ResearchPhoto& p) { return p.category == c; });
        };
        const bool whole = category == QLatin1String("whole");
        if (!tryOffered(category, offerOrder(toolbox, toolboxScores, category, whole), entryKind)) {
            try {
                const QList<PhotoCandidate> commons = commonsCandidates(latin, category, entryKind);
                tryOffered(category, offerOrder(commons, captionScores(commons, entryKind), category, whole),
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
            if (category == QLatin1String("whole") && !accepted(category) && fallbackKind && !iNatTried) {
                iNatTried = true;
                try {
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
        ++done;
        if (onProgress)
            onProgress(done, total);
    }
}
