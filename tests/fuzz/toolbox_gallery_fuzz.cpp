// A toolbox plant page: the HTML reader, the gallery parser and the HTML helpers it uses. A page fails
// only with a clear error (one nested too deeply to read whole); a tree that is read never nests deeper
// than the reader's bound; every candidate offered is a safe photograph address.
#include "core/errors.h"
#include "core/html.h"
#include "fuzz/fuzz_target.h"
#include "research/html_text.h"
#include "research/photo_sources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray html = fuzzBytes(data, size);
    const QString latin = QStringLiteral("Acer rubrum");
    try {
        const Html::Document doc(html);
        int depth = 0;
        Html::walk(
            doc.root(),
            [&](Html::Node n) {
                depth += n.isElement();
                FUZZ_CHECK(depth <= Html::MaxNesting);
                return true;
            },
            [&](Html::Node n) { depth -= n.isElement(); });
    } catch (const AppError&) {
    }
    try {
        const QList<PhotoCandidate> found =
            PhotoSources::parseNC(latin, QStringLiteral("https://plants.ces.ncsu.edu/plants/acer-rubrum/"), html);
        for (const PhotoCandidate& c : found)
            FUZZ_CHECK(PhotoSources::safePhotoUrl(c.url));
        HtmlText::visibleText(html);
        HtmlText::firstLinkHref(html);
    } catch (const AppError&) {
    }
    return 0;
}
