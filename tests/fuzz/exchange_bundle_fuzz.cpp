// A whole exchange bundle: the input is written as the archive file and read as an import would read it.
// Whatever is accepted keeps the limits every reader enforces; anything else is a FormatError.
#include "core/errors.h"
#include "exchange/bundle_format.h"
#include "exchange/bundle_reader.h"
#include "fuzz/fuzz_target.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    static const QString path = folder.path() + QStringLiteral("/bundle.zip");
    {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(f.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    try {
        const BundleContents bundle = readBundle(path, (size & 1) == 0);
        FUZZ_CHECK(bundle.plants.size() <= BundleFormat::MaxPlants);
        FUZZ_CHECK(bundle.photos.size() <= BundleFormat::MaxPhotos);
        FUZZ_CHECK(bundle.manifestSize <= BundleFormat::MaxManifestBytes);
        for (const Photo& photo : bundle.photos) {
            FUZZ_CHECK(BundleFormat::isValidPhotoFileName(photo.fileName));
            FUZZ_CHECK(bundle.photoEntries.contains(BundleFormat::PhotoPrefix + photo.fileName));
        }
    } catch (const AppError&) {
    }
    return 0;
}
