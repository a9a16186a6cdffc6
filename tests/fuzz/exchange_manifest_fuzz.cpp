// The manifest of an exchange bundle: the input becomes manifest.json of an otherwise sound archive
// holding one photograph entry, written with the bundle's own ZIP layer.
#include "core/errors.h"
#include "core/json.h"
#include "exchange/bundle_format.h"
#include "exchange/bundle_reader.h"
#include "exchange/zip_archive.h"
#include "fuzz/fuzz_target.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>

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
    // The streamed parse the decoder uses agrees with the whole-tree parse: the same error, or the
    // same document once the streamed elements are put back.
    const QByteArray text = fuzzBytes(data, size);
    QString wholeError, streamedError;
    Json whole, streamed;
    std::map<std::string, Json> elements;
    try {
        whole = json::parse(text);
    } catch (const FormatError& e) {
        wholeError = e.sentence();
    }
    json::ElementStream stream;
    stream.members = {"plants", "photos"};
    stream.restart = [&](const std::string& member) { elements[member] = Json::array(); };
    stream.sink = [&](const std::string& member, Json&& element) { elements[member].push_back(std::move(element)); };
    try {
        streamed = json::parseStreaming(text, QStringLiteral("JSON data"), stream);
    } catch (const FormatError& e) {
        streamedError = e.sentence();
    }
    FUZZ_CHECK(wholeError == streamedError);
    if (wholeError.isEmpty() && streamed.is_object()) {
        for (auto& [member, list] : elements)
            if (streamed.contains(member) && streamed[member].is_array())
                streamed[member] = list;
    }
    FUZZ_CHECK(wholeError.isEmpty() ? streamed == whole : true);
    // Checking the entries without keeping them refuses exactly what a full decode refuses.
    QString fullOutcome, checkedOutcome;
    try {
        fullOutcome = QString::number(decodeBundleManifest(text).photos.size());
    } catch (const AppError& e) {
        fullOutcome = e.sentence();
    }
    try {
        checkedOutcome = QString::number(decodeBundleManifest(text, ManifestRecords::CheckEntriesOnly).photos.size());
    } catch (const AppError& e) {
        checkedOutcome = e.sentence();
    }
    FUZZ_CHECK(fullOutcome == checkedOutcome);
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
