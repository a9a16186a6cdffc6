// A Wikimedia Commons or iNaturalist search answer (the first byte picks which). The parsers never
// fail with anything but a clear error; every candidate they offer is a safe photograph address.
#include "core/errors.h"
#include "fuzz/fuzz_target.h"
#include "research/photo_sources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool commons = size == 0 || (data[0] & 1) == 0;
    const QByteArray json = size > 0 ? fuzzBytes(data + 1, size - 1) : QByteArray();
    const QString latin = QStringLiteral("Acer rubrum");
    try {
        const QList<PhotoCandidate> found =
            commons ? PhotoSources::parseCommons(latin, json, QStringLiteral("https://commons.wikimedia.org/w/api.php"))
                    : PhotoSources::parseINaturalist(latin, json,
                                                     QStringLiteral("https://api.inaturalist.org/v1/observations"));
        for (const PhotoCandidate& c : found)
            FUZZ_CHECK(PhotoSources::safePhotoUrl(c.url));
    } catch (const AppError&) {
    }
    return 0;
}
