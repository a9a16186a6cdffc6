// The manifest of an exchange bundle: the input becomes manifest.json of an otherwise sound archive
// holding one photograph entry, written with the bundle's own ZIP layer.
#include "core/errors.h"
#include "exchange/bundle_format.h"
#include "exchange/bundle_reader.h"
#include "exchange/zip_archive.h"
#include "fuzz/fuzz_target.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    static const QString photo = [] {
        const QString p = folder.path() + QStringLiteral("/photo.jpg");
        QFile f(p);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\xff\xd8\xff\xe0 photograph bytes", 21));
        return p;
    }();
    const QString path = folder.path() + QStringLiteral("/bundle.zip");
    QFile::remove(path);
    {
        ZipWriter writer(path);
        writer.addData(BundleFormat::ManifestName, fuzzBytes(data, size));
        writer.addFile(BundleFormat::PhotoPrefix + QStringLiteral("photo.jpg"), photo);
        writer.close();
    }
    try {
        const BundleContents bundle = readBundle(path);
        FUZZ_CHECK(bundle.manifestSize == qint64(size));
        FUZZ_CHECK(bundle.photos.size() <= 1);
        for (const Photo& p : bundle.photos)
            FUZZ_CHECK(p.fileName == QStringLiteral("photo.jpg"));
    } catch (const AppError&) {
    }
    return 0;
}
