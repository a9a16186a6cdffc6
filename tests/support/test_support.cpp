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

TempLibrary::TempLibrary() { dir_.setAutoRemove(true); }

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
