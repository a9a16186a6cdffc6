#include "exchange/bundle_reader.h"

#include "core/errors.h"
#include "core/hashing.h"
#include "core/json.h"
#include "core/parallel_for.h"
#include "core/platform_files.h"
#include "exchange/bundle_format.h"
#include "exchange/zip_archive.h"
#include "photos/photo_presentation_transfer.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

using namespace BundleFormat;

// Three outcomes: read is -1 with failed unset when nobody tried the entry, failed is set when
// reading threw, and otherwise read is the byte count. Only the first case is read again by
// readBundle().
struct EntryRead {
    qint64 read = -1; // -1: not read
    bool failed = false;
    QString sha256;
};

// Reading the photograph entries ahead of the checks, shared by a few workers that take the next
// entries in turn. Each result slot is written by one worker only.
// Reading entries is bound by memory bandwidth (copy and CRC) more than by the processor: past two
// readers they only slow each other down.
constexpr qsizetype MaxReadWorkers = 2;
constexpr size_t EntriesPerTake = 8;

struct Prefetch {
    std::atomic<bool> cancel{false};
    std::atomic<size_t> next{0};
    std::atomic<qint64> total{0};
    std::vector<std::pair<qsizetype, qint64>> candidates; // (position in the entry list, archive index)
    // One slot per archive entry, sized before the workers start: it must not grow while they
    // write to it.
    std::vector<EntryRead> results;

    void work(const QString& path, bool digests)
    {
        try {
            const ZipReader own(path);
            for (;;) {
                const size_t first = next.fetch_add(EntriesPerTake);
                if (first >= candidates.size())
                    return;
                for (size_t c = first; c < std::min(first + EntriesPerTake, candidates.size()); ++c) {
                    // Past the total limit the checks refuse the bundle; there is no point reading on.
                    if (cancel || total > MaxTotalPhotoBytes)
                        return;
                    const auto [position, index] = candidates[c];
                    Sha256 hash;
                    EntryRead result;
                    try {
                        result.read = own.read(index, MaxPhotoBytes, [&](const char* bytes, qint64 n) {
                            if (digests)
                                hash.update(bytes, n);
                        });
                        result.sha256 = digests ? hash.finalHex() : QString();
                    } catch (const std::exception&) {
                        // The error is only recorded here: readBundle() refuses the bundle when
                        // its own walk reaches this entry, so an earlier faulty entry is reported
                        // first.
                        result.failed = true;
                    }
                    results[size_t(position)] = result;
                    total += std::max<qint64>(result.read, 0);
                }
            }
        } catch (...) {
            // Whatever was not read is read again by the checks.
        }
    }
};

[[noreturn]] void refuse(const char* sentence)
{
    throw FormatError(QString::fromUtf8(sentence));
}

// Folds A to Z only ('A' is 65, and 65 + 32 is 'a'); bytes of 128 and above stay as they are, so
// multi-byte UTF-8 names are not damaged.
QByteArray asciiLower(QByteArray bytes)
{
    for (char& c : bytes)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return bytes;
}

// Holds the whole manifest in memory, which is why the declared size is checked before the buffer
// is reserved. The real count is checked again after reading, because the declared size is only a
// claim.
QByteArray readManifest(const ZipReader& zip, const ZipEntryInfo& entry)
{
    if (entry.declaredSize > MaxManifestBytes)
        refuse("Manifest too large.");
    QByteArray data;
    data.reserve(qsizetype(std::max<qint64>(entry.declaredSize, 0)));
    qint64 read = 0;
    try {
        read = zip.read(entry.index, MaxManifestBytes, [&](const char* bytes, qint64 n) { data.append(bytes, n); });
    } catch (const ZipDataError&) {
        refuse("The manifest of the synchronization package cannot be read.");
    }
    if (read > MaxManifestBytes)
        refuse("Manifest too large.");
    if (read != entry.declaredSize)
        refuse("The manifest of the synchronization package cannot be read.");
    return data;
}

const Json& arrayMember(const Json& manifest, const char* key)
{
    const auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_array())
        refuse("Unsupported synchronization package.");
    return *it;
}

void checkPhotoMetadata(const BundleContents& bundle, const QStringList& plantIdList)
{
    QSet<QString> plantIds;
    plantIds.reserve(plantIdList.size());
    for (const QString& id : plantIdList)
        plantIds.insert(id);
    QSet<QString> photoIds, lowerNames;
    for (const Photo& photo : bundle.photos) {
        const QString lowerName = photo.fileName.toLower();
        if (photo.id.isEmpty() || !plantIds.contains(photo.plantId) || !PhotoCategories::isValid(photo.category) ||
            !isValidPhotoFileName(photo.fileName) || photoIds.contains(photo.id) || lowerNames.contains(lowerName))
            refuse("Invalid or duplicate photo metadata.");
        photoIds.insert(photo.id);
        lowerNames.insert(lowerName);
    }
    if (plantIds.size() != plantIdList.size())
        refuse("Duplicate record IDs.");
}

} // namespace

BundleContents decodeBundleManifest(const QByteArray& bytes, ManifestRecords keep)
{
    BundleContents bundle;
    bundle.manifestSha256 = sha256Hex(bytes);
    bundle.manifestSize = bytes.size();
    // The records are decoded one by one as the parser reaches them, so the manifest's tree never
    // exists whole. The checks still run in the order of a whole-tree decode: the document first, then
    // the counts, then the first record that failed to decode, entries before photographs.
    struct Records {
        qsizetype count = 0;
        std::exception_ptr failure;
    } plantRecords, photoRecords;
    QStringList plantIds;
    json::ElementStream stream;
    stream.members = {"plants", "photos"};
    stream.restart = [&](const std::string& member) {
        if (member == "plants") {
            plantRecords = {};
            bundle.plants.clear();
            plantIds.clear();
        } else {
            photoRecords = {};
            bundle.photos.clear();
        }
    };
    stream.sink = [&](const std::string& member, Json&& element) {
        const bool plant = member == "plants";
        Records& records = plant ? plantRecords : photoRecords;
        // Past the limit the count alone decides; nothing more is decoded.
        if (++records.count > (plant ? MaxPlants : MaxPhotos) || records.failure)
            return;
        try {
            if (plant) {
                Plant record = Plant::fromJson(element);
                // Every record of a package names its entry; an empty identifier names none.
                if (record.id.isEmpty())
                    refuse("Unsupported synchronization package.");
                plantIds.append(record.id);
                if (keep == ManifestRecords::All)
                    bundle.plants.append(std::move(record));
            } else
                bundle.photos.append(photoFromJson(element));
        } catch (...) {
            records.failure = std::current_exception();
        }
    };
    Json manifest;
    try {
        manifest = json::parseStreaming(bytes, QStringLiteral("The manifest"), stream);
    } catch (const AppError&) {
        refuse("Unsupported synchronization package.");
    } catch (const std::exception&) {
        refuse("Unsupported synchronization package.");
    }
    if (!manifest.is_object())
        refuse("Unsupported synchronization package.");
    const auto format = manifest.find("format");
    const auto schema = manifest.find("schema");
    if (format == manifest.end() || !format->is_string() || json::toQString(*format) != FormatName ||
        schema == manifest.end() || !schema->is_number_integer() || (*schema != 1 && *schema != 2))
        refuse("Unsupported synchronization package.");
    bundle.schema = schema->get<int>();
    if (const auto device = manifest.find("from_device"); device != manifest.end() && device->is_string())
        bundle.fromDevice = json::toQString(*device);
    if (const auto student = manifest.find(StudentNameMember.toStdString());
        student != manifest.end() && student->is_string())
        bundle.studentName = cleanStudentName(json::toQString(*student));

    arrayMember(manifest, "plants");
    arrayMember(manifest, "photos");
    if (plantRecords.count > MaxPlants || photoRecords.count > MaxPhotos)
        refuse("Too many records.");
    if (plantRecords.failure)
        std::rethrow_exception(plantRecords.failure);
    if (photoRecords.failure)
        std::rethrow_exception(photoRecords.failure);
    bundle.presentation = PhotoPresentationTransfer::decode(manifest, bundle.photos);
    checkPhotoMetadata(bundle, plantIds);
    return bundle;
}

BundleContents readBundle(const QString& path, bool digests, const BundleContents* known)
{
    if (entryType(path) != EntryType::File)
        throw FormatError(QStringLiteral("The chosen bundle is missing or is not an ordinary file."));
    // The size is checked before anything is read, on the file as libzip will see it.
    if (QFileInfo(path).size() > MaxBundleBytes)
        refuse("Bundle exceeds 300 MB.");
    const ZipReader zip(path);
    if (zip.fileSize() > MaxBundleBytes)
        refuse("Bundle exceeds 300 MB.");
    const qint64 count = zip.entryCount();
    if (count < 0 || count > MaxArchiveEntries)
        refuse("Too many entries in synchronization package.");

    QList<ZipEntryInfo> entries;
    entries.reserve(qsizetype(count));
    QList<qsizetype> manifests;
    bool manifestLookalike = false;
    for (qint64 i = 0; i < count; ++i) {
        ZipEntryInfo info = zip.entry(i);
        if (asciiLower(info.name) == ManifestName.toLatin1()) {
            if (info.name == ManifestName.toLatin1() && info.kind == ZipEntryInfo::Kind::File)
                manifests.append(entries.size());
            else
                manifestLookalike = true;
        }
        entries.append(std::move(info));
    }
    if (manifests.size() != 1 || manifestLookalike)
        refuse("Missing or duplicate manifest.");
    const ZipEntryInfo& manifestEntry = entries.at(manifests.first());

    // The photograph entries are read through (CRCs, sizes, digests) by workers, each with its own
    // handle, while the manifest is decoded here; the checks below still run in archive order and read
    // anything the workers left out themselves.
    auto prefetch = std::make_shared<Prefetch>();
    prefetch->results.resize(size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ZipEntryInfo& e = entries.at(i);
        if (i != manifests.first() && e.kind == ZipEntryInfo::Kind::File && e.declaredSize >= 0 &&
            e.declaredSize <= MaxPhotoBytes)
            prefetch->candidates.push_back({i, e.index});
    }
    const int workers = int(std::clamp<qsizetype>(qsizetype(prefetch->candidates.size() / 64), 1, MaxReadWorkers));
    // The workers are threads of this read, never the shared pool's: the reader runs inside pooled
    // work, and waiting there for more pooled work can starve the pool. A look-ahead thread that
    // cannot be started only leaves more for the checks below.
    std::vector<std::unique_ptr<ThreadBeside>> reading;
    for (int w = 0; w < workers; ++w) {
        try {
            reading.push_back(
                std::make_unique<ThreadBeside>([prefetch, path, digests] { prefetch->work(path, digests); }));
        } catch (const StateError&) {
            break;
        }
    }
    struct StopReading {
        std::shared_ptr<Prefetch> prefetch;
        std::vector<std::unique_ptr<ThreadBeside>>& reading;
        void wait()
        {
            for (auto& worker : reading)
                worker->wait();
        }
        ~StopReading()
        {
            prefetch->cancel = true;
            reading.clear();
        }
    } stopReading{prefetch, reading};

    const QByteArray manifestBytes = readManifest(zip, manifestEntry);

    BundleContents bundle;
    if (known && known->manifestSize == manifestBytes.size() && known->manifestSha256 == sha256Hex(manifestBytes)) {
        // The same bytes decode to the same records: the caller already decoded them.
        bundle = *known;
        bundle.photoBytes = 0;
        bundle.photoEntries.clear();
    } else {
        bundle = decodeBundleManifest(manifestBytes);
    }

    QHash<QString, const Photo*> byEntryName;
    for (const Photo& photo : bundle.photos)
        byEntryName.insert(PhotoPrefix + photo.fileName, &photo);
    QSet<QByteArray> seen;
    // Every record has data of its own, under its own name: a record may not point at another's data
    // (the manifest's included).
    QSet<qint64> dataOffsets;
    for (const ZipEntryInfo& entry : std::as_const(entries)) {
        if (!entry.localNameMatches || entry.localHeaderOffset < 0 || dataOffsets.contains(entry.localHeaderOffset))
            refuse("Invalid photo entry in synchronization package.");
        dataOffsets.insert(entry.localHeaderOffset);
    }
    stopReading.wait();
    for (qsizetype position = 0; position < entries.size(); ++position) {
        const ZipEntryInfo& entry = entries.at(position);
        if (entry.index == manifestEntry.index ||
            (entry.kind == ZipEntryInfo::Kind::Directory && entry.declaredSize == 0))
            continue;
        const QString name = QString::fromUtf8(entry.name);
        const QByteArray folded = asciiLower(entry.name);
        if (entry.kind != ZipEntryInfo::Kind::File || entry.name.contains('\0') || !byEntryName.contains(name) ||
            seen.contains(folded) || name.contains(QLatin1String("..")) || name.contains(QLatin1Char('\\')) ||
            name.indexOf(QLatin1Char('/'), PhotoPrefix.size()) >= 0 || entry.declaredSize < 0 ||
            entry.declaredSize > MaxPhotoBytes)
            refuse("Invalid photo entry in synchronization package.");
        seen.insert(folded);
        EntryRead result = prefetch->results.at(size_t(position));
        if (result.read < 0 && !result.failed) {
            Sha256 hash;
            try {
                result.read = zip.read(entry.index, MaxPhotoBytes, [&](const char* bytes, qint64 n) {
                    if (digests)
                        hash.update(bytes, n);
                });
                result.sha256 = digests ? hash.finalHex() : QString();
            } catch (const ZipDataError&) {
                result.failed = true;
            }
        }
        if (result.failed)
            refuse("Missing photo bytes.");
        const qint64 read = result.read;
        if (read == 0)
            refuse("Empty photograph in synchronization package.");
        if (read != entry.declaredSize)
            refuse("Invalid photo entry in synchronization package.");
        bundle.photoBytes += read;
        if (bundle.photoBytes > MaxTotalPhotoBytes)
            refuse("Package photos exceed size limit.");
        bundle.photoEntries.insert(name, BundlePhotoEntry{entry.index, read, result.sha256});
    }
    for (const Photo& photo : std::as_const(bundle.photos))
        if (!bundle.photoEntries.contains(PhotoPrefix + photo.fileName))
            throw FormatError(QStringLiteral("Incomplete package: the %1 photograph for %2 is missing.")
                                  .arg(photo.category, photo.plantId));
    return bundle;
}

struct BundleEntryReader::Impl {
    QString path;
    std::unique_ptr<ZipReader> zip;
};

BundleEntryReader::BundleEntryReader(QString path) : impl_(std::make_unique<Impl>())
{
    impl_->path = std::move(path);
}

BundleEntryReader::~BundleEntryReader() = default;

void BundleEntryReader::copy(const QString& entryName, const BundlePhotoEntry& entry,
                             const std::function<void(const char*, qint64)>& sink)
{
    const QString failure = QStringLiteral("Missing or invalid photograph bytes.");
    Sha256 hash;
    qint64 read = 0;
    try {
        if (!impl_->zip)
            impl_->zip = std::make_unique<ZipReader>(impl_->path);
        if (entry.index >= impl_->zip->entryCount() ||
            QString::fromUtf8(impl_->zip->entry(entry.index).name) != entryName)
            throw FormatError(failure);
        read = impl_->zip->read(entry.index, entry.size, [&](const char* bytes, qint64 n) {
            hash.update(bytes, n);
            sink(bytes, n);
        });
    } catch (const FormatError&) {
        throw FormatError(failure);
    } catch (const StateError& error) {
        // The bundle file vanished; a failure of the sink itself keeps its own message.
        if (entryType(impl_->path) != EntryType::File)
            throw FormatError(failure);
        throw;
    }
    if (read != entry.size || (!entry.sha256.isEmpty() && hash.finalHex() != entry.sha256))
        throw FormatError(failure);
}
