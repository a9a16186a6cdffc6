/*
 * Turns the downloaded answers of three photograph services, one an HTML page and two JSON, into
 * lists of PhotoCandidate without fetching anything itself. Each parser first checks the shape or
 * title of what it was given and returns an empty list when that does not fit. It then tests the
 * taxon name with exactTaxon and the image address with safePhotoUrl, and only then fills in a
 * candidate, using fixed texts where the author or licence is blank. The parsers share no changing
 * state, so they can be called in any order.
 */
#include "research/photo_sources.h"

#include "core/errors.h"
#include "core/html.h"
#include "core/json.h"
#include "research/caption_scoring.h"
#include "research/html_text.h"
#include "research/research_hosts.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <algorithm>

namespace PhotoSources {

namespace {

using CaptionScoring::exactTaxon;

const QString NcOrigin = QStringLiteral("NC State");
const QString CommonsOrigin = QStringLiteral("Wikimedia Commons");
const QString INatOrigin = QStringLiteral("iNaturalist");

// Lets two names be compared without regard to case, punctuation or spacing: "Acer  Rubrum." and
// "acer rubrum" both become "acer rubrum". Anything outside a-z and 0-9 counts as a separator, so
// a hybrid sign between two words vanishes into the single space.
QString squashed(const QString& text)
{
    static const QRegularExpression other(QStringLiteral("[^a-z0-9]+"));
    return text.toLower().replace(other, QStringLiteral(" ")).trimmed();
}

// Reads the "value" inside one metadata entry and reduces any markup in it to visible text. A
// missing entry, a wrong shape or a null all give an empty string, so callers need only test
// isEmpty() before using their fallback text.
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
    return HtmlText::visibleText(json::textForm(*value).toUtf8()).trimmed();
}

// Absent and null members both give an empty string, as does an object of the wrong type, so the
// callers' fallbacks need a single test.
QString jsonText(const Json& object, const char* name)
{
    if (!object.is_object())
        return QString();
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return QString();
    return json::textForm(*it);
}

} // namespace

bool safePhotoUrl(const QString& text)
{
    // Strict parsing refuses a malformed address instead of repairing it. Port -1 means that none
    // was written, so even an explicit ":443" is refused.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty() || url.port() != -1)
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    using namespace ResearchHosts;
    // The dot put before the domain makes the suffix match whole labels: for a domain
    // "example.org", "img.example.org" passes but "myexample.org" does not, nor does the bare
    // domain by this test.
    return host == Toolbox || host == ToolboxImages || host.endsWith(QLatin1Char('.') + NcsuDomain) ||
           host == CommonsUpload || host.endsWith(QLatin1Char('.') + WikimediaDomain) || host == INaturalistStatic ||
           host == INaturalistOpenData;
}

QList<PhotoCandidate> parseNC(const QString& latin, const QString& pageUrl, const QByteArray& page)
{
    QList<PhotoCandidate> out;
    const Html::Document doc(page);
    const Html::Node root = doc.root();
    const Html::Node title = Html::findFirst(root, "title");
    // The title decides for the whole page: if it does not name the taxon, no image is looked at.
    if (!title || !exactTaxon(latin, Html::textOf(title)))
        return out;
    // Only the gallery figures show this plant; banners, logos and sidebar thumbnails of other species do not.
    QSet<QString> seenIds, seenUrls;
    // Images sharing a parent share its caption: each parent is searched once, however many images it holds.
    QHash<const void*, QString> captions;
    // Toolbox pages repeat one licence for most images; each distinct one is parsed once.
    QHash<QString, std::pair<QString, QString>> licenses;
    const QUrl base(pageUrl);
    auto takeImage = [&](const Html::Node& img) {
        QString address;
        // Lazily loaded images often keep a placeholder in src and the real address in a data
        // attribute, so src is tried last. The first attribute that is not blank wins.
        for (const char* name : {"data-src", "data-original", "data-lazy-src", "src"}) {
            address = img.attribute(name).trimmed();
            if (!address.isEmpty())
                break;
        }
        if (address.isEmpty())
            return;
        const QString url = base.resolved(QUrl(address)).toString(QUrl::FullyEncoded);
        const QString imageId = img.attribute("data-image-id").trimmed();
        // An image is a repeat if either its address or its id was seen before. Both are recorded
        // only after this test, so an image refused for its address does not block a later one
        // with the same id.
        if (!safePhotoUrl(url) || seenUrls.contains(url) || (!imageId.isEmpty() && seenIds.contains(imageId)))
            return;
        seenUrls.insert(url);
        if (!imageId.isEmpty())
            seenIds.insert(imageId);
        QString figcaption;
        if (const Html::Node parent = img.parent(); parent.isElement()) {
            // A parent without a figcaption is cached with an empty string, so that it is not
            // searched again either. The node keys stay usable because the document lives until
            // the function returns.
            auto cached = captions.find(parent.key());
            if (cached == captions.end()) {
                const Html::Node fc = Html::findFirst(parent, "figcaption");
                cached = captions.insert(parent.key(), fc ? Html::textOf(fc) : QString());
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
            // The attribute holds a piece of HTML: its text becomes the licence name and the href
            // of its first link the licence address. The raw attribute is the cache key.
            const Html::Document fragment(license.toUtf8());
            const Html::Node link = Html::findFirst(fragment.root(), "a");
            parsed = licenses.insert(
                license, {Html::textOf(fragment.root()), link ? link.attribute("href").trimmed() : QString()});
        }
        c.license = parsed->first;
        if (c.license.isEmpty())
            c.license = QStringLiteral("Rights not specified");
        c.licenseUrl = parsed->second;
        c.origin = NcOrigin;
        out.append(c);
    };
    // Three nested walks narrow the page to images within a figure within a gallery. After
    // handling a match a callback returns false, so the same walk does not go into that element
    // again and handle nested ones twice.
    Html::walk(root, [&](const Html::Node& gallery) {
        if (!(gallery.is("div") && gallery.hasClass(QStringLiteral("gallery"))))
            return true;
        Html::walk(gallery, [&](const Html::Node& figure) {
            if (!figure.is("figure"))
                return true;
            Html::walk(figure, [&](const Html::Node& img) {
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

QList<PhotoCandidate> parseCommons(const QString& latin, const QByteArray& body, const QString& requestUrl)
{
    QList<PhotoCandidate> out;
    // This parse stands outside the try block below, so a malformed body fails the whole call,
    // while a bad page costs only itself.
    const Json data = json::parse(body, QStringLiteral("Commons answer"));
    if (!data.is_object() || !data.contains("query") || !data["query"].is_object())
        return out;
    // value() returns a copy whose life this reference extends to the end of the function. The
    // pointers collected in `ordered` point into it and depend on that.
    const Json& pages = data["query"].value("pages", Json::object());
    if (!pages.is_object() && !pages.is_array())
        return out;
    // Pages are keyed by page id; the search order is each page's index.
    QList<QPair<double, const Json*>> ordered;
    for (const Json& page : pages) {
        if (!page.is_object())
            continue;
        const auto index = page.find("index");
        // A page without a numeric index gets 1e18 and so sorts last. Indexes 3, none, 1 come out
        // as 1, 3, none, and the stable sort keeps pages with equal keys in their given order.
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
            // Title and description are tested as one text, so the taxon may be named in either.
            const QString caption =
                QString(jsonText(page, "title") + QLatin1Char(' ') + metadataText(meta, "ImageDescription")).trimmed();
            if (!exactTaxon(latin, caption))
                continue;
            PhotoCandidate c;
            // The scaled image is preferred; the full-size address serves when the answer has no
            // thumbnail.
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

QList<PhotoCandidate> parseINaturalist(const QString& latin, const QByteArray& body, const QString& requestUrl)
{
    QList<PhotoCandidate> out;
    const Json data = json::parse(body, QStringLiteral("iNaturalist answer"));
    if (!data.is_object() || !data.contains("results") || !data["results"].is_array())
        return out;
    // A name such as "Quercus spp." stands for a whole genus, which relaxes the name test in the
    // loop below.
    const bool genus = latin.toLower().contains(QLatin1String("spp"));
    for (const Json& result : data["results"]) {
        if (!result.is_object() || !result.contains("taxon") || !result["taxon"].is_object())
            continue;
        const QString taxonName = jsonText(result["taxon"], "name");
        // For a species, the squashed names must also be equal: a search for "Acer rubrum" skips
        // "Acer rubrum var. trilobum" whatever exactTaxon says. For a genus, exactTaxon alone
        // decides.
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
            // Counted before the address test, so no more than the first two photo objects of an
            // observation are considered, even if their addresses are refused.
            ++taken;
            QString url = jsonText(photo, "url");
            // The size is part of the file name: "12/square.jpg" becomes "12/medium.jpg". The 8 is
            // the length of "/square.", both delimiters included.
            const int square = url.indexOf(QLatin1String("/square."));
            if (square >= 0)
                url.replace(square, 8, QStringLiteral("/medium."));
            if (!safePhotoUrl(url))
                continue;
            PhotoCandidate c;
            c.url = url;
            c.pageUrl = pageUrl;
            // Built from the name searched for, not from anything the observer wrote, hence the
            // reminder to look at the picture.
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

} // namespace PhotoSources
