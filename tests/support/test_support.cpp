#include "support/test_support.h"

#include "core/hashing.h"
#include "core/ids.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "storage/nc_cpp_batches.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>

TempLibrary::TempLibrary()
{
    dir_.setAutoRemove(true);
}

TempLibrary::~TempLibrary()
{
    if (storage_ && !storage_->isClosed() && storage_->activeOperations() == 0)
        storage_->close();
}

PlantStorage& TempLibrary::storage()
{
    if (!storage_) {
        storage_ = std::make_unique<PlantStorage>(root());
        storage_->open();
    }
    return *storage_;
}

void TempLibrary::reopen()
{
    if (storage_ && !storage_->isClosed())
        storage_->close();
    storage_.reset();
}

Plant makePlant(PlantStorage& storage, const QString& latin, const QString& kind)
{
    Plant p = Plant::empty(randomId(), storage.deviceId());
    p.setField(2, latin);
    EntryTypes::setKind(p, kind);
    return p;
}

QByteArray pngBytes(int width, int height, unsigned rgb)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(QRgb(rgb)));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray jpegPhoto(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * y) % 256, (x ^ y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

void loadReferenceAssets()
{
    static bool loaded = [] {
        Catalog::load();
        NcCppBatches::load();
        return true;
    }();
    (void)loaded;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QMap<QString, QString> treeFingerprint(const QString& folder)
{
    QMap<QString, QString> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(base.relativeFilePath(path), sha256Hex(readAll(path)));
    }
    return out;
}

OutsideReader::OutsideReader(const QString& databasePath, int holdMs)
    : feeder_(std::make_unique<QProcess>()), shell_(std::make_unique<QProcess>())
{
    // The feeder opens the transaction, waits, and ends it by closing the shell's input.
    feeder_->setStandardOutputProcess(shell_.get());
    shell_->start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), databasePath});
    feeder_->start(QStringLiteral("sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("printf \"BEGIN; SELECT 'held', count(*) FROM sqlite_master;\\n\"; sleep %1; "
                                   "printf \"COMMIT;\\n\"")
                        .arg(double(holdMs) / 1000.0, 0, 'f', 3)});
    if (!shell_->waitForStarted(10000) || !feeder_->waitForStarted(10000))
        return;
    // The line is printed only once the shell has read the schema, so its lock is held from then on.
    QByteArray seen;
    while (!seen.contains("held") && shell_->waitForReadyRead(10000))
        seen += shell_->readAllStandardOutput();
    holding_ = seen.contains("held");
}

OutsideReader::~OutsideReader()
{
    release();
}

void OutsideReader::release()
{
    if (feeder_->state() != QProcess::NotRunning) {
        feeder_->kill();
        feeder_->waitForFinished(5000);
    }
    if (shell_->state() != QProcess::NotRunning && !shell_->waitForFinished(10000)) {
        shell_->kill();
        shell_->waitForFinished(5000);
    }
    holding_ = false;
}
