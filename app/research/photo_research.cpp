#include "research/photo_research.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "research/research_hosts.h"
#include "storage/entry_types.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QRegularExpression>
#include <QUrlQuery>
#include <algorithm>
#include <gumbo.h>

namespace {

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

// Gumbo's time grows with the square of the nesting depth and its memory with it, and the tree
// walks below recurse: a page of 20,000 unclosed <div> (100 KB) takes seconds and gigabytes. Real
// pages nest a few dozen levels, so a cheap scan that follows start and end tags refuses deeper ones
// before they are parsed. The scan pops to a matching end tag, so a page is judged by about the
// nesting the parser builds from it.
constexpr int MaxHtmlNesting = 400;

// Elements without content, and those whose end tag may be left out because the next sibling closes
// them (<p>, <li>, <td>...): these never nest on their own, so the scan does not count them.
bool isUncountedElement(const QByteArray& name)
{
    static const QList<QByteArray> names = {
        "area",  "base",  "br",    "col",    "embed",    "hr", "img", "input", "link",     "meta",   "param", "source",
        "track", "wbr",   "html",  "head",   "body",     "p",  "li",  "dt",    "dd",       "tr",     "td",    "th",
        "thead", "tbody", "tfoot", "option", "optgroup", "rb", "rt",  "rp",    "colgroup", "caption"};
    return names.contains(name);
}

void checkHtmlNesting(const QByteArray& page)
{
    const QByteArray html = page.toLower();
    QList<QByteArray> open;
    const qsizetype n = html.size();
    auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
    qsizetype i = 0;
    while ((i = html.indexOf('<', i)) >= 0) {
        if (html.mid(i, 4) == "<!--") {
            const qsizetype end = html.indexOf("-->", i + 4);
            if (end < 0)
                return;
            i = end + 3;
            continue;
        }
        const bool closing = i + 1 < n && html[i + 1] == '/';
        qsizetype j = i + (closing ? 2 : 1);
        if (j >= n || !letter(html[j])) {
            ++i;
            continue;
        }
        const qsizetype nameStart = j;
        while (j < n && html[j] != '>' && html[j] != '/' && !QChar::isSpace(uchar(html[j])))
            ++j;
        const QByteArray name = html.mid(nameStart, j - nameStart);
        const qsizetype end = html.indexOf('>', j);
        if (end < 0)
            return;
        if (closing) {
            const qsizetype at = open.lastIndexOf(name);
            if (at >= 0)
                open.resize(at);
        } else if (name == "script" || name == "style" || name == "textarea" || name == "title") {
            // Their text is not markup: "a<b" in a script opens nothing.
            const QByteArray closeTag = QByteArray("</").append(name);
            const qsizetype close = html.indexOf(closeTag, end + 1);
            if (close < 0)
                return;
            i = close + 2;
            continue;
        } else if (!isUncountedElement(name) && html[end - 1] != '/') {
            open.append(name);
            if (open.size() > MaxHtmlNesting)
                throw FormatError(QStringLiteral("The page is nested too deeply to be read."));
        }
        i = end + 1;
    }
}

// Gumbo helpers. A parse owns its output until the guard goes.
struct Html {
    GumboOutput* output;
    explicit Html(const QByteArray& utf8)
        : output((checkHtmlNesting(utf8),
                  gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()))))
    {
    }
    ~Html() { gumbo_destroy_output(&kGumboDefaultOptions, output); }
    Html(const Html&) = delete;
    Html& operator=(const Html&) = delete;
};

QString attribute(const GumboNode* node, const char* name)
{
    if (node->type != GUMBO_NODE_ELEMENT)
        return QString();
    const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
    return a ? QString::fromUtf8(a->value) : QString();
}

bool isTag(const GumboNode* node, GumboTag tag)
{
    return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag;
}

bool hasClass(const GumboNode* node, const QString& name)
{
    return attribute(node, "class").split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(name);
}

void collectText(const GumboNode* node, QString& out)
{
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
        out += QString::fromUtf8(node->v.text.text);
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT)
        return;
    if (node->v.element.tag == GUMBO_TAG_SCRIPT || node->v.element.tag == GUMBO_TAG_STYLE)
        return;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        collectText(static_cast<const GumboNode*>(children.data[i]), out);
        out += QLatin1Char(' ');
    }
}

QString textOf(const GumboNode* node)
{
    QString out;
    collectText(node, out);
    return out.simplified();
}

template <typename Visit> void walk(const GumboNode* node, Visit&& visit)
{
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT)
        return;
    if (!visit(node))
        return;
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        walk(static_cast<const GumboNode*>(children.data[i]), visit);
}

const GumboNode* findFirst(const GumboNode* root, GumboTag tag)
{
    const GumboNode* found = nullptr;
    walk(root, [&](const GumboNode* n) {
        if (found)
            return false;
        if (isTag(n, tag)) {
            found = n;
            return false;
        }
        return true;
    });
    return found;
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
         {{"whole", {"whole plant", "overall", "habit", "specimen", "shrub", "tree", "landscape", "vine"}},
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
         {{"whole", {"whole", "plant", "weed", "habit"}},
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

void sortByScore(QList<PhotoCandidate>& candidates, const QString& category, const QString& kind)
{
    std::stable_sort(candidates.begin(), candidates.end(), [&](const PhotoCandidate& a, const PhotoCandidate& b) {
        return PhotoResearch::captionScore(category, a.caption, kind) >
               PhotoResearch::captionScore(category, b.caption, kind);
    });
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
    const auto& tables = captionWords();
    const auto table = tables.constFind(entryKind);
    const QHash<QString, QStringList>& words = table == tables.constEnd() ? tables[EntryTypes::Plant] : *table;
    const QString lower = caption.toLower();
    int score = 0;
    for (const QString& word : words.value(category))
        if (lower.contains(word))
            score += word.contains(QLatin1Char(' ')) ? 5 : 2;
    return score;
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
    if (html.trimmed().isEmpty())
        return QString();
    const Html doc(html);
    return textOf(doc.output->root);
}

QString PhotoResearch::firstLinkHref(const QByteArray& html)
{
    if (html.trimmed().isEmpty())
        return QString();
    const Html doc(html);
    const GumboNode* a = findFirst(doc.output->root, GUMBO_TAG_A);
    return a ? attribute(a, "href").trimmed() : QString();
}

QList<PhotoCandidate> PhotoResearch::parseNC(const QString& latin, const QString& pageUrl, const QByteArray& html)
{
    QList<PhotoCandidate> out;
    const Html doc(html);
    const GumboNode* root = doc.output->root;
    const GumboNode* title = findFirst(root, GUMBO_TAG_TITLE);
    if (!title || !exactTaxon(latin, textOf(title)))
        return out;
    // Only the gallery figures show this plant; banners, logos and sidebar thumbnails of other species do not.
    QSet<QString> seenIds, seenUrls;
    const QUrl base(pageUrl);
    walk(root, [&](const GumboNode* gallery) {
        if (!(isTag(gallery, GUMBO_TAG_DIV) && hasClass(gallery, QStringLiteral("gallery"))))
            return true;
        walk(gallery, [&](const GumboNode* figure) {
            if (!isTag(figure, GUMBO_TAG_FIGURE))
                return true;
            walk(figure, [&](const GumboNode* img) {
                if (!isTag(img, GUMBO_TAG_IMG))
                    return true;
                QString address;
                for (const char* name : {"data-src", "data-original", "data-lazy-src", "src"}) {
                    address = attribute(img, name).trimmed();
                    if (!address.isEmpty())
                        break;
                }
                if (address.isEmpty())
                    return false;
                const QString url = base.resolved(QUrl(address)).toString(QUrl::FullyEncoded);
                const QString imageId = attribute(img, "data-image-id").trimmed();
                if (!safePhotoUrl(url) || seenUrls.contains(url) || (!imageId.isEmpty() && seenIds.contains(imageId)))
                    return false;
                seenUrls.insert(url);
                if (!imageId.isEmpty())
                    seenIds.insert(imageId);
                QString figcaption;
                if (const GumboNode* parent = img->parent; parent && parent->type == GUMBO_NODE_ELEMENT)
                    if (const GumboNode* fc = findFirst(parent, GUMBO_TAG_FIGCAPTION))
                        figcaption = textOf(fc);
                PhotoCandidate c;
                c.url = url;
                c.pageUrl = pageUrl;
                c.caption = QStringList{attribute(img, "data-caption"), attribute(img, "alt"), attribute(img, "title"),
                                        figcaption}
                                .join(QLatin1Char(' '))
                                .trimmed();
                c.author = attribute(img, "data-attrib").trimmed();
                if (c.author.isEmpty())
                    c.author = QStringLiteral("Unknown");
                const QByteArray license = attribute(img, "data-license").toUtf8();
                c.license = htmlText(license).trimmed();
                if (c.license.isEmpty())
                    c.license = QStringLiteral("Rights not specified");
                c.licenseUrl = firstLinkHref(license);
                c.origin = NcOrigin;
                out.append(c);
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

namespace {
// The bytes must be an image Qt can read, of sane dimensions, not only carry the right first bytes.
bool readableImage(const QByteArray& bytes, int maxSide)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return false;
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > maxSide || size.height() > maxSide)
        return false;
    return !reader.read().isNull();
}
} // namespace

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
        if (!extension || d.bytes.size() < 1000 || !readableImage(d.bytes, limits_.maxImageSide))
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
    for (int i = 0; i < pages.size() && i < MaxToolboxPages; ++i) {
        checkCancel();
        try {
            const HttpResponse page = _fetch(pages[i]);
            const QList<PhotoCandidate> found = parseNC(latin, pages[i], page.body);
            for (const PhotoCandidate& c : found) {
                if (std::any_of(out.begin(), out.end(), [&](const PhotoCandidate& o) { return o.url == c.url; }))
                    continue;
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
        QList<PhotoCandidate> offered;
        for (const PhotoCandidate& c : toolbox)
            if (category == QLatin1String("whole") || captionScore(category, c.caption, entryKind) > 0)
                offered.append(c);
        sortByScore(offered, category, entryKind);
        if (!tryOffered(category, offered, entryKind)) {
            try {
                QList<PhotoCandidate> commons = commonsCandidates(latin, category, entryKind);
                if (category != QLatin1String("whole"))
                    commons.removeIf(
                        [&](const PhotoCandidate& c) { return captionScore(category, c.caption, entryKind) == 0; });
                sortByScore(commons, category, entryKind);
                tryOffered(category, commons, entryKind);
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
    prefetched_.clear();
    return std::move(result_);
}
