// The presentation snapshot of an exchange manifest, decoded against a fixed set of photographs.
#include "core/errors.h"
#include "core/json.h"
#include "fuzz/fuzz_target.h"
#include "photos/photo_presentation_transfer.h"

namespace {
// Six photographs in three groups: a and b are p1 whole, c to e are p1 leaf, f is p2 whole.
// Manifests are thus decoded against groups of two, three and one, and against two plants.
QList<Photo> photographs()
{
    QList<Photo> out;
    // The three arrays are read with one index, so a photograph added to one must be added to all,
    // and to the loop bound.
    const char* ids[] = {"a", "b", "c", "d", "e", "f"};
    const char* categories[] = {"whole", "whole", "leaf", "leaf", "leaf", "whole"};
    const char* plants[] = {"p1", "p1", "p1", "p1", "p1", "p2"};
    for (int i = 0; i < 6; ++i) {
        Photo p;
        p.id = QString::fromLatin1(ids[i]);
        p.plantId = QString::fromLatin1(plants[i]);
        p.category = QString::fromLatin1(categories[i]);
        p.fileName = p.id + QStringLiteral(".png");
        p.updatedAt = i;
        out.append(p);
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QList<Photo> photos = photographs();
    try {
        const Json manifest = json::parse(fuzzBytes(data, size), QStringLiteral("backup manifest"));
        const auto decoded = PhotoPresentationTransfer::decode(manifest, photos);
        // No value is an accepted outcome and leaves nothing to check.
        if (decoded) {
            // Whatever decodes is a complete, normalised inventory: validating it again changes nothing.
            FUZZ_CHECK(decoded->size() == photos.size());
            const QList<PhotoPresentation> again = PhotoPresentationTransfer::validate(photos, *decoded);
            FUZZ_CHECK(PhotoPresentationTransfer::sameLayout(again, *decoded));
            // Also the way back: a snapshot taken from the decoded list must describe the same
            // layout.
            FUZZ_CHECK(
                PhotoPresentationTransfer::sameLayout(PhotoPresentationTransfer::snapshot(*decoded, photos), *decoded));
        }
    } catch (const AppError&) {
    }
    return 0;
}
