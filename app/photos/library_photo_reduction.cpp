#include "photos/library_photo_reduction.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/parallel_for.h"
#include "photos/photo_intake.h"
#include "storage/storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QSet>

namespace LibraryPhotoReduction {

namespace {

// Frozen: the audit event of a replaced photograph file.
const QString ReduceEvent = QStringLiteral("photo-reduce:");

void replace(PlantStorage& storage, const Photo& photo, const PhotoIntake::Prepared& prepared)
{
    const QString oldPath = storage.photoFile(photo);
    Photo updated = photo;
    updated.fileName = photo.id + u'.' + prepared.extension;
    const QString newPath = storage.photoFile(updated);
    FileOps::removeStaleAtomicTemporaries(newPath);
    FileOps::writeAtomic(newPath, prepared.bytes);
    try {
        storage.withDatabase([&](SqliteDb& db) {
            db.transaction([&] {
                auto update = db.prepare("UPDATE photos SET file_name = ? WHERE id = ? AND file_name = ?");
                update.bind(1, updated.fileName).bind(2, photo.id).bind(3, photo.fileName).run();
                if (db.changes() != 1)
                    throw StateError(QStringLiteral("The photograph changed while it was being reduced."));
                auto audit = db.prepare("INSERT INTO audit(plant_id, event, at, details) VALUES(?, ?, ?, ?)");
                audit.bind(1, photo.plantId)
                    .bind(2, ReduceEvent + photo.category)
                    .bind(3, nowMicros())
                    .bind(4, updated.fileName)
                    .run();
            });
        });
    } catch (...) {
        // A new name is no one's file yet; the same name already holds the reduced bytes, which is the
        // photograph's new state whatever the record says, so it stays.
        if (newPath != oldPath)
            FileOps::discardFile(newPath);
        throw;
    }
    if (newPath != oldPath) {
        try {
            FileOps::removeFile(oldPath);
        } catch (const std::exception&) {
            // No record names it any more; the next run's sweep removes it.
        }
    }
}

} // namespace

Survey survey(PlantStorage& storage)
{
    Survey out;
    for (const Photo& photo : storage.everyPhoto()) {
        QFile file(storage.photoFile(photo));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const qint64 bytes = file.size();
        QImageReader reader(&file);
        const QSize size = reader.size();
        if (!size.isValid() || size.isEmpty())
            continue;
        const int longSide = qMax(size.width(), size.height());
        if (longSide <= PhotoIntake::MaxLongSide && bytes <= PhotoIntake::MaxKeptBytes)
            continue;
        const bool jpeg = reader.format() == "jpeg";
        if (longSide <= PhotoIntake::MaxLongSide && jpeg) {
            // Only the bytes are over: worth it unless the JPEG is already at about the reduced quality.
            file.seek(0);
            if (!PhotoIntake::worthReencoding(file.read(64 * 1024)))
                continue;
        }
        // A JPEG keeps about its bytes per pixel (and loses about a third re-encoded at the same size); other
        // types are estimated as a phone JPEG, 0.3 bytes a pixel.
        const double scale = longSide > PhotoIntake::MaxLongSide ? double(PhotoIntake::MaxLongSide) / longSide : 1.0;
        const double pixels = double(size.width()) * size.height() * scale * scale;
        double estimate = pixels * 0.3;
        if (jpeg)
            estimate = scale < 1.0 ? double(bytes) * scale * scale : double(bytes) * 0.7;
        const qint64 estimated = qMin(bytes, qint64(estimate));
        out.candidates.append({photo, bytes, estimated});
        out.bytes += bytes;
        out.estimatedBytes += estimated;
    }
    return out;
}

Outcome reduce(PlantStorage& storage, const QList<Candidate>& candidates, const std::atomic<bool>& cancel,
               const std::function<void(int, int)>& progress, int threads)
{
    sweepReplaced(storage);
    Outcome out;
    QMutex mutex;
    std::atomic<int> done{0};
    const int total = int(candidates.size());
    parallelFor(candidates.size(), threads > 0 ? threads : defaultParallelism(), [&](qsizetype i) {
        if (cancel.load())
            return;
        const Candidate& candidate = candidates.at(i);
        try {
            const QString path = storage.photoFile(candidate.photo);
            const QByteArray bytes = FileOps::readFile(path, 26214400);
            const PhotoIntake::Prepared prepared =
                PhotoIntake::prepare(bytes, candidate.photo.fileName.section(u'.', -1), true);
            if (prepared.reduced) {
                replace(storage, candidate.photo, prepared);
                QMutexLocker lock(&mutex);
                ++out.reduced;
                out.bytesBefore += bytes.size();
                out.bytesAfter += prepared.bytes.size();
            }
        } catch (const std::exception& error) {
            QMutexLocker lock(&mutex);
            out.failures.append(candidate.photo.fileName + QStringLiteral(": ") + errorDisplayText(error));
        }
        const int count = ++done;
        if (progress)
            progress(count, total);
    });
    out.cancelled = cancel.load() && done.load() < total;
    return out;
}

int sweepReplaced(PlantStorage& storage)
{
    QHash<QString, QString> named; // id → the file its record names
    for (const Photo& photo : storage.everyPhoto())
        named.insert(photo.id, photo.fileName);
    int removed = 0;
    const QDir dir(storage.photoDir());
    for (const QString& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot)) {
        const QString id = name.section(u'.', 0, 0);
        const auto it = named.constFind(id);
        if (it == named.constEnd() || *it == name || name.count(u'.') != 1)
            continue;
        try {
            FileOps::removeFile(dir.filePath(name));
            ++removed;
        } catch (const std::exception&) {
            // Stays for the next sweep.
        }
    }
    return removed;
}

} // namespace LibraryPhotoReduction
