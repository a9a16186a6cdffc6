/*
 * Serves one student's bundle to the per-entry check page. Entries, photograph records and sizes
 * are copied from the StudentBundle when the source is made, so lookups and checks work from
 * memory. Only photographs need the bundle file again: photos() extracts those of the requested
 * entry into a temporary folder, and photoFile() gives the paths there. The page should therefore
 * call photos() before it opens a path from photoFile().
 */
#include "review/bundle_check_source.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "exchange/bundle_format.h"
#include "review/grade_marks.h"

#include <QDir>

BundleCheckSource::BundleCheckSource(const StudentBundle& bundle, const QString& instructorRoot)
    : path_(bundle.path), marksFolder_(ClassGrading::marksFolder(instructorRoot, bundle.deviceId, bundle.fileName)),
      plants_(bundle.plants), photos_(bundle.photos), sizes_(bundle.photoSizes), entries_(bundle.photoEntries),
      folder_(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/sorrelane-bundle-XXXXXX")))
{
    note_ = QStringLiteral("From the bundle ") + bundle.fileName +
            (bundle.studentName.isEmpty() ? QString() : QStringLiteral(" of ") + bundle.studentName) +
            QStringLiteral(". Read-only: only your marks are saved, in your own library.");
}

// An entry marked deleted is treated as absent, even though its record is still in the list.
std::optional<Plant> BundleCheckSource::entry(const QString& id) const
{
    for (const Plant& p : plants_)
        if (p.id == id && !p.deleted)
            return p;
    return std::nullopt;
}

AuditResult BundleCheckSource::inspect(const Plant& entry, const GradeMarks& marks, bool withMarks) const
{
    // A photograph counts as there when the bundle recorded more than 0 bytes for it; a name
    // without a record gives 0. Passing false to photos() below keeps a check from extracting
    // files.
    const QHash<QString, qint64>& sizes = sizes_;
    const QList<AuditResult> results = CompletenessService(marks).inspectEntries(
        {entry}, photos(entry.id, false), [&sizes](const QString& name) { return sizes.value(name, 0) > 0; },
        withMarks);
    if (results.isEmpty())
        throw StateError(QStringLiteral("Plant no longer exists."));
    return results.first();
}

QList<Photo> BundleCheckSource::photos(const QString& entryId) const
{
    return photos(entryId, true);
}

// With `copyOut` false this is a plain filter over the records, without lock or disk access. The
// returned list is the same either way: a photograph that fails to copy keeps its record.
QList<Photo> BundleCheckSource::photos(const QString& entryId, bool copyOut) const
{
    QList<Photo> out;
    for (const Photo& p : photos_)
        if (p.plantId == entryId)
            out.append(p);
    if (!copyOut || out.isEmpty())
        return out;
    // Held for the whole loop, so a second thread asking for the same photographs waits and then
    // finds them in copied_ instead of writing the same files again.
    QMutexLocker lock(&mutex_);
    std::unique_ptr<BundleEntryReader> reader;
    for (const Photo& p : out) {
        // Failed copies are recorded too, with false, so a broken photograph is tried once and not
        // at every visit to the page.
        if (copied_.contains(p.fileName))
            continue;
        const QString name = BundleFormat::PhotoPrefix + p.fileName;
        const auto found = entries_.constFind(name);
        bool ok = false;
        if (found != entries_.constEnd() && folder_->isValid()) {
            try {
                // Opened at the first photograph that needs copying and shared by the rest of this
                // call; when everything has been copied before, the bundle is not opened at all.
                if (!reader)
                    reader = std::make_unique<BundleEntryReader>(path_);
                QByteArray bytes;
                bytes.reserve(qsizetype(found->size));
                reader->copy(name, *found, [&bytes](const char* data, qint64 n) { bytes.append(data, qsizetype(n)); });
                FileOps::writeAtomic(photoFile(p), bytes);
                ok = true;
            } catch (const AppError&) {
                // Shown as a photograph that cannot be decoded; the checks were made when the bundle was read.
            }
        }
        // Reached after success and after an AppError alike. Any other exception leaves the loop
        // before this line, so that photograph is tried again by the next call.
        copied_.insert(p.fileName, ok);
    }
    return out;
}

QString BundleCheckSource::photoFile(const Photo& photo) const
{
    // Names were checked by the reader (letters, digits, "_", "-" and an image extension), so each is a
    // plain file name inside the folder. Without the folder, no file: the photograph shows as broken.
    return folder_->isValid() ? folder_->path() + u'/' + photo.fileName : QString();
}

void BundleCheckSource::setMark(GradeMarks& marks, const QString& entryId, const QString& checkKey,
                                const QString& mark) const
{
    FileOps::makeDirectories(marksFolder_);
    marks.set(entryId, checkKey, mark);
}
