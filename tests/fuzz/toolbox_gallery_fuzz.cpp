// A toolbox plant page: the gallery parser and the HTML helpers it uses. A page fails only with a clear
// error (one nested too deeply to parse in bounded time); every candidate offered is a safe photograph
// address.
#include "core/errors.h"
#include "fuzz/fuzz_target.h"
#include "research/photo_research.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray html = fuzzBytes(data, size);
    const QString latin = QStringLiteral("Acer rubrum");
    try {
        const QList<PhotoCandidate> found =
            PhotoResearch::parseNC(latin, QStringLiteral("https://plants.ces.ncsu.edu/plants/acer-rubrum/"), html);
        for (const PhotoCandidate& c : found)
            FUZZ_CHECK(PhotoResearch::safePhotoUrl(c.url));
        PhotoResearch::htmlText(html);
        PhotoResearch::firstLinkHref(html);
    } catch (const AppError&) {
    }
    return 0;
}
