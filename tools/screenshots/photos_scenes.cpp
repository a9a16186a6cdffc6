/*
 * Captures the photo viewer with images painted at run time. makeScene creates a real library
 * holding one plant and three leaf photos and opens a host window, then openViewer shows the
 * gallery over that window at a chosen photo. The scenes differ in window size, starting photo and
 * zoom. They rely on the order in which makeScene adds the photos: 0 is fully credited, 1 has a
 * source alone, and 2 has lost its file.
 */
#include "screenshot_registry.h"

#include "core/file_ops.h"
#include "core/ids.h"
#include "photos/photo_gallery_viewer.h"
#include "storage/entry_types.h"
#include "storage/storage.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QWidget>

namespace {

// A large painted "photograph" of a leaf, so the viewer shows a decoded JPEG scaled to fit.
QByteArray leafPhotograph(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient ground(width * 0.4, height * 0.35, width * 0.8);
    ground.setColorAt(0, QColor(0xc9, 0xd8, 0xb0));
    ground.setColorAt(1, QColor(0x55, 0x6b, 0x3a));
    p.fillRect(image.rect(), ground);
    // Moves the origin to the centre of the image and tilts it, so from here on x runs along the
    // midrib and y across the blade.
    p.translate(width / 2.0, height / 2.0);
    p.rotate(-28);
    // Sizes the leaf from the height: an image 2000 pixels high gives a length of 1800, with the
    // blade running from -900 to 900.
    const qreal len = height * 0.9;
    QPainterPath blade;
    blade.moveTo(-len / 2, 0);
    blade.cubicTo(-len / 4, -len * 0.32, len / 4, -len * 0.3, len / 2, 0);
    blade.cubicTo(len / 4, len * 0.3, -len / 4, len * 0.32, -len / 2, 0);
    QLinearGradient green(0, -len * 0.3, 0, len * 0.3);
    green.setColorAt(0, QColor(0x3f, 0x8a, 0x2e));
    green.setColorAt(1, QColor(0x1f, 0x55, 0x1c));
    p.fillPath(blade, green);
    // Pen widths follow the height too, 12.5 pixels for the midrib at 2000, so the leaf looks
    // alike at different resolutions.
    p.setPen(QPen(QColor(0xd6, 0xe8, 0xa8), height / 160.0));
    // Starts 8 % of the length before the blade, which draws a short stalk.
    p.drawLine(QPointF(-len / 2 - len * 0.08, 0), QPointF(len / 2, 0));
    p.setPen(QPen(QColor(0xb8, 0xd6, 0x8c), height / 320.0));
    // Nine pairs of side veins, shorter towards both ends. With a length of 1800 they rise 360 at
    // the middle, where the factor is 1, and 120 at i = ±4, where it is one third.
    for (int i = -4; i <= 4; ++i) {
        const qreal x = i * len / 10;
        p.drawLine(QPointF(x, 0), QPointF(x + len / 9, -len * 0.2 * (1 - std::abs(i) / 6.0)));
        p.drawLine(QPointF(x, 0), QPointF(x + len / 9, len * 0.2 * (1 - std::abs(i) / 6.0)));
    }
    // The painter has to finish before the image is saved.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 88);
    return bytes;
}

// Owns the storage that the photos' files belong to, so the scene must stay alive while a viewer
// reads from it.
struct ViewerScene {
    std::unique_ptr<PlantStorage> storage;
    QList<Photo> photos;
    QWidget* host = nullptr;
};

// A library entry with three leaf photographs (the second credited only by its source, the third's file
// gone) and a window for the viewer to open over.
ViewerScene makeScene(ScreenshotContext& ctx, QSize window)
{
    ViewerScene scene;
    scene.storage = std::make_unique<PlantStorage>(ctx.appDir + QStringLiteral("/Library"));
    scene.storage->open();
    Plant plant = Plant::empty(randomId(), scene.storage->deviceId());
    plant.setField(2, QStringLiteral("Magnolia grandiflora"));
    EntryTypes::setKind(plant, QStringLiteral("Plant"));
    // The plant is saved before photos are added to it.
    scene.storage->save(plant, QStringLiteral("create"));
    scene.photos.append(scene.storage->addPhoto(
        plant, "leaf", leafPhotograph(3000, 2000), "jpg",
        QStringLiteral("Photo: Jordan Ellery, Horticulture 201 (CC BY 4.0)"),
        QStringLiteral("https://commons.example.org/wiki/File:Magnolia_grandiflora_leaf_upper_surface.jpg")));
    scene.photos.append(scene.storage->addPhoto(plant, "leaf", leafPhotograph(1200, 1600), "jpg", QString(),
                                                QStringLiteral("Campus arboretum, north bed")));
    scene.photos.append(
        scene.storage->addPhoto(plant, "leaf", leafPhotograph(64, 48), "jpg", QStringLiteral("Lost file")));
    // Deletes the file after the photo has been added, so the record stays while its path leads
    // nowhere.
    FileOps::removeFile(scene.storage->photoFile(scene.photos[2]));
    scene.host = new QWidget;
    scene.host->setObjectName(QStringLiteral("viewerHostWidget"));
    scene.host->resize(window);
    scene.host->show();
    ScreenshotContext::settle(100);
    return scene;
}

// `index` must be from 0 to 2. The lambda holds the storage pointer itself, which remains valid
// for as long as the scene owns the storage.
PhotoGalleryViewer* openViewer(ViewerScene& scene, int index)
{
    PlantStorage* storage = scene.storage.get();
    return showPhotoGallery(
        scene.host, QStringLiteral("Leaf"), [storage](const Photo& p) { return storage->photoFile(p); }, scene.photos,
        {scene.photos[0].id}, scene.photos[index].id);
}

} // namespace

SORRELANE_SCREENSHOT("photo-viewer")
{
    ViewerScene scene = makeScene(ctx, QSize(1280, 900));
    PhotoGalleryViewer* viewer = openViewer(scene, 0);
    ctx.capture(viewer, viewer->size());
    // Steps from photo 0 to photo 1 in the open viewer, the one without a credit line.
    viewer->move(1);
    ctx.capture(viewer, viewer->size(), QStringLiteral("source-only"));
}

SORRELANE_SCREENSHOT("photo-viewer-narrow")
{
    ViewerScene scene = makeScene(ctx, QSize(640, 560));
    // Photo 1 is upright, 1200 × 1600, so in this low window the height limits its scale.
    PhotoGalleryViewer* viewer = openViewer(scene, 1);
    ctx.capture(viewer, viewer->size());
}

SORRELANE_SCREENSHOT("photo-viewer-missing")
{
    ViewerScene scene = makeScene(ctx, QSize(1280, 900));
    PhotoGalleryViewer* viewer = openViewer(scene, 2);
    ctx.capture(viewer, viewer->size());
}

SORRELANE_SCREENSHOT("photo-viewer-zoomed")
{
    ViewerScene scene = makeScene(ctx, QSize(1280, 900));
    PhotoGalleryViewer* viewer = openViewer(scene, 0);
    // Lets the photo load and take its fitted size before zooming; the three steps multiply the
    // scale by 1.25³, about 1.95.
    ScreenshotContext::settle(300);
    for (int i = 0; i < 3; ++i)
        viewer->changeZoom(1.25);
    ctx.capture(viewer, viewer->size());
}
