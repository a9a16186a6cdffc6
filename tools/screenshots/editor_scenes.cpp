/*
 * Captures the entry detail page, the entry editor and the list of deleted entries, filled with
 * sample entries and painted pictures. Scenes that show stored entries save the records and photos
 * through the storage first and only then build the page, which is given that storage. Where a
 * page loads its contents later, the scene waits with settle() for a finished reload. Sections
 * expanded between two captures stay expanded for the next, so the order within a scene matters.
 */
#include "screenshot_registry.h"

#include "entry/deleted_entries_model.h"
#include "entry/plant_detail_page.h"
#include "entry/plant_editor_page.h"
#include "entry/recently_deleted_page.h"
#include "library/thumbnail_cache.h"
#include "photos/photo_presentation.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "storage/nc_cpp_batches.h"
#include "storage/storage.h"
#include "ui/collapsible_section.h"
#include "ui/page_stack.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDragEnterEvent>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QRadialGradient>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

#include "sample_library.h"

namespace {

// A painted stand-in for a photograph: a soft background with a few shapes in the given hue.
QByteArray paintedPhoto(int width, int height, int hue, int seed)
{
    // JPEG has no transparency, so no alpha channel is needed. A new QImage is uninitialised; the
    // gradient fill below covers each pixel.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient ground(width * 0.35, height * 0.3, width);
    ground.setColorAt(0, QColor::fromHsl(hue, 90, 190));
    // Hues run from 0 to 359, so 350 + 40 wraps to 30.
    ground.setColorAt(1, QColor::fromHsl((hue + 40) % 360, 80, 60));
    p.fillRect(image.rect(), ground);
    for (int i = 0; i < 7; ++i) {
        // Positions depend only on size, seed and i, so a scene paints the same picture on each
        // run while another seed moves the shapes. Seed 1 at 900 by 600 starts at (37, 53) and
        // ends with i = 6 at (535, 419). The modulo keeps the centres inside the image.
        const int x = (seed * 37 + i * 83) % width;
        const int y = (seed * 53 + i * 61) % height;
        // Each ellipse shifts the hue by 12 and gets lighter, from 70 up to 142. Alpha 200 lets
        // what lies below show through.
        p.setBrush(QColor::fromHsl((hue + i * 12) % 360, 120, 70 + i * 12, 200));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(x, y), width / 7, height / 9);
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encoded into memory, since addPhoto() takes the bytes. The format matches the jpg extension
    // that the callers pass.
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

using Scene = PageStackScene;

// Saves a red maple with fields, traits and four photos in three categories, and returns it. Each
// call adds a new record, because the id is random.
Plant samplePlant(PlantStorage& storage)
{
    Plant plant = Plant::empty(PlantStorage::randomId(), storage.deviceId());
    plant.setField(2, QStringLiteral("Acer rubrum"));
    plant.setField(4, QStringLiteral("Red maple"));
    plant.setField(3, QStringLiteral("Sapindaceae"));
    plant.setField(5, QStringLiteral("Deciduous tree, 40-60 ft tall with a rounded crown"));
    plant.setField(12, QStringLiteral("Full sun to partial shade"));
    plant.setField(17, QStringLiteral("One of the most widespread trees of eastern North America; brilliant red fall "
                                      "colour, red flowers in late winter before the leaves."));
    plant.setField(22, QStringLiteral("Opposite"));
    plant.traits.set(QStringLiteral("Growth habit"), {QStringLiteral("Tree")});
    plant.traits.set(QStringLiteral("Leaf arrangement"), {QStringLiteral("Opposite")});
    plant.traits.set(QStringLiteral("Light"), {QStringLiteral("Full sun"), QStringLiteral("Partial shade")});
    plant.fields.insert(QStringLiteral("_photo_credit_whole"), QStringLiteral("Photo: J. Student, campus arboretum"));
    // A JSON array of addresses kept as one text. The second has a long last part without spaces,
    // to show how the page fits it.
    plant.fields.insert(
        QStringLiteral("_research_sources"),
        QStringLiteral(
            R"(["https://extension.example.edu/plants/acer-rubrum/","https://commons.example.org/wiki/Category:Acer_rubrum_in_autumn_at_the_state_arboretum_north_collection"])"));
    storage.save(plant, QStringLiteral("create"));
    storage.addPhoto(plant, QStringLiteral("whole"), paintedPhoto(900, 600, 10, 1), QStringLiteral("jpg"),
                     QStringLiteral("Photo: J. Student, campus arboretum"));
    // Kept for its id: with two leaf photos, the primary one is named explicitly below.
    const Photo leaf = storage.addPhoto(plant, QStringLiteral("leaf"), paintedPhoto(600, 800, 100, 2),
                                        QStringLiteral("jpg"), QStringLiteral("A. Author (CC BY 4.0)"));
    storage.addPhoto(plant, QStringLiteral("leaf"), paintedPhoto(800, 600, 120, 3), QStringLiteral("jpg"),
                     QStringLiteral("Own photograph"));
    storage.setPrimaryPhoto(plant.id, QStringLiteral("leaf"), leaf.id);
    storage.addPhoto(plant, QStringLiteral("flower"), paintedPhoto(700, 700, 350, 4), QStringLiteral("jpg"), QString());
    return plant;
}

// Expands the sections below page whose object name ends in nameSuffix. PhotoSection matches
// leafPhotoSection but not trait_lightSection, while Section matches both; an empty suffix matches
// all of them.
void expandAll(QWidget* page, const QString& nameSuffix)
{
    for (auto* section : page->findChildren<CollapsibleSection*>())
        if (section->objectName().endsWith(nameSuffix))
            section->setExpanded(true);
}

} // namespace

SORRELANE_SCREENSHOT("detail-plant-photos")
{
    Scene scene = openPageStackScene(ctx);
    const Plant plant = samplePlant(*scene.storage);
    auto* page = new PlantDetailPage(*scene.storage, plant.id, scene.stack);
    scene.stack->push(page);
    ctx.capture(scene.window, QSize(1280, 800));
    expandAll(page, QStringLiteral("Section"));
    ctx.capture(scene.window, QSize(1280, 1500), QStringLiteral("expanded"));
    ctx.capture(scene.window, QSize(420, 900), QStringLiteral("narrow"));
}

SORRELANE_SCREENSHOT("detail-weed")
{
    Scene scene = openPageStackScene(ctx);
    Plant weed = Plant::empty(PlantStorage::randomId(), scene.storage->deviceId());
    weed.setField(2, QStringLiteral("Digitaria sanguinalis"));
    weed.setField(4, QStringLiteral("Large crabgrass"));
    EntryTypes::setKind(weed, EntryTypes::Weed);
    // Field 5 holds only the choice Other; the family itself is stored under an _other_ key.
    weed.setField(5, QStringLiteral("Other"));
    weed.fields.insert(QStringLiteral("_other_plant_family"), QStringLiteral("Poaceae"));
    weed.fields.insert(QStringLiteral("_other_growth_habit_life_cycle"),
                       QStringLiteral("Summer annual grass; stems root at the lower nodes."));
    weed.fields.insert(QStringLiteral("_other_control_options_precautions"),
                       QStringLiteral("Pre-emergent herbicide before soil reaches 55 °F; hand-pull before seed set."));
    scene.storage->save(weed, QStringLiteral("create"));
    scene.stack->push(new PlantDetailPage(*scene.storage, weed.id, scene.stack));
    ctx.capture(scene.window, QSize(1280, 800));
}

SORRELANE_SCREENSHOT("editor-new-plant")
{
    Scene scene = openPageStackScene(ctx);
    auto* editor = new PlantEditorPage(*scene.storage, EntryTypes::Plant, {},
                                       EditorActions{[] { return true; }, [] { return true; }}, scene.stack);
    scene.stack->push(editor);
    ctx.capture(scene.window, QSize(1280, 900));
    ctx.capture(scene.window, QSize(1280, 2400), QStringLiteral("tall"));
    // Saving with an empty name shows the required-name message under the input.
    editor->save();
    ctx.capture(scene.window, QSize(1280, 900), QStringLiteral("validation"));
}

SORRELANE_SCREENSHOT("editor-disease-photos")
{
    Scene scene = openPageStackScene(ctx);
    Plant disease = Plant::empty(PlantStorage::randomId(), scene.storage->deviceId());
    disease.setField(2, QStringLiteral("Apple scab"));
    disease.setField(4, QStringLiteral("Scab"));
    EntryTypes::setKind(disease, EntryTypes::Disease);
    disease.setField(5, QStringLiteral("Other"));
    disease.fields.insert(QStringLiteral("_other_causal_organism_pathogen"), QStringLiteral("Venturia inaequalis"));
    disease.fields.insert(QStringLiteral("_other_diagnostic_symptoms"),
                          QStringLiteral("Olive-green to black velvety spots on leaves and fruit; leaves may yellow "
                                         "and drop early.\nFruit lesions become corky and cracked."));
    scene.storage->save(disease, QStringLiteral("create"));
    scene.storage->addPhoto(disease, QStringLiteral("leaf"), paintedPhoto(800, 600, 80, 5), QStringLiteral("jpg"),
                            QStringLiteral("Plant pathology lab, specimen 14"),
                            QStringLiteral("https://lab.example.edu/scab"));
    scene.storage->addPhoto(disease, QStringLiteral("leaf"), paintedPhoto(600, 800, 60, 6), QStringLiteral("jpg"),
                            QString());
    scene.storage->addPhoto(disease, QStringLiteral("fruit"), paintedPhoto(700, 700, 30, 7), QStringLiteral("jpg"),
                            QStringLiteral("Own photograph"));
    const QString pendingFile = ctx.appDir + QStringLiteral("/whole.jpg");
    {
        // The block closes the file, and so flushes it, before the editor is given its path.
        QFile f(pendingFile);
        f.open(QIODevice::WriteOnly);
        f.write(paintedPhoto(500, 400, 90, 8));
    }
    // A researched photo that this scene does not add to the storage: the editor gets its
    // category, origin, credit and licence along with a local file. Its category, whole, has no
    // stored photo here, unlike leaf and fruit.
    const QList<ResearchPhoto> pending = {{QStringLiteral("whole"), QStringLiteral("https://img.example/1.jpg"),
                                           QStringLiteral("https://commons.example.org/wiki/File:Apple_scab.jpg"),
                                           QStringLiteral("R. Grower"), QStringLiteral("CC BY-SA 4.0"), QString(),
                                           pendingFile, QStringLiteral("jpg")}};
    auto* editor = new PlantEditorPage(
        *scene.storage, disease, EditorOptions{true, pending, {[] { return true; }, [] { return true; }}}, scene.stack);
    scene.stack->push(editor);
    ScreenshotContext::settle(300);
    for (const char* key : {"leafPhotoSection", "fruitPhotoSection"})
        if (auto* section = editor->findChild<CollapsibleSection*>(QString::fromLatin1(key)))
            section->setExpanded(true);
    ctx.capture(scene.window, QSize(1280, 900));
    ctx.capture(scene.window, QSize(1280, 2000), QStringLiteral("tall"));
    ctx.capture(scene.window, QSize(420, 2000), QStringLiteral("narrow"));
}

SORRELANE_SCREENSHOT("editor-plant-traits")
{
    Scene scene = openPageStackScene(ctx);
    const Plant plant = samplePlant(*scene.storage);
    // Read back by id, so the editor starts from the stored record rather than from
    // samplePlant()'s local copy. The dereference relies on the record having just been saved.
    auto* editor =
        new PlantEditorPage(*scene.storage, *scene.storage->byId(plant.id),
                            EditorOptions{true, {}, {[] { return true; }, [] { return true; }}}, scene.stack);
    scene.stack->push(editor);
    // samplePlant() sets Growth habit and Light but no leaf shape, so the expanded sections
    // include two with a choice and one without.
    for (const char* key : {"trait_growth_habitSection", "trait_lightSection", "trait_leaf_shapeSection"})
        if (auto* section = editor->findChild<CollapsibleSection*>(QString::fromLatin1(key)))
            section->setExpanded(true);
    ctx.capture(scene.window, QSize(1280, 900));
    if (auto* scroll = editor->findChild<QScrollArea*>(QStringLiteral("editorScrollArea")))
        scroll->ensureWidgetVisible(editor->findChild<QWidget*>(QStringLiteral("editorTraitsWidget")), 0, 0);
    ctx.capture(scene.window, QSize(1280, 900), QStringLiteral("traits"));
    ctx.capture(scene.window, QSize(420, 900), QStringLiteral("narrow"));
}

SORRELANE_SCREENSHOT("detail-deleted")
{
    Scene scene = openPageStackScene(ctx);
    Plant plant = samplePlant(*scene.storage);
    scene.storage->erase(plant);
    scene.stack->push(new PlantDetailPage(*scene.storage, plant.id, scene.stack));
    ctx.capture(scene.window, QSize(1280, 800));
    ctx.capture(scene.window, QSize(420, 800), QStringLiteral("narrow"));
}

SORRELANE_SCREENSHOT("recently-deleted")
{
    Scene scene = openPageStackScene(ctx);
    PlantStorage& storage = *scene.storage;
    Plant maple = samplePlant(storage);
    storage.erase(maple);
    generateSampleLibrary(storage, 30, 1, 7);
    // A list of its own, so erasing records does not shift the indexes the loop uses. Of 30
    // entries it would erase 0, 3, 6 and so on up to 27, ten in all.
    QList<Plant> entries = storage.allPlants();
    for (int i = 0; i < entries.size(); i += 3)
        storage.erase(entries[i]);
    Plant weed = Plant::empty(PlantStorage::randomId(), storage.deviceId());
    weed.setField(2, QStringLiteral("Digitaria sanguinalis with a name long enough to be cut short on a row"));
    weed.setField(4, QStringLiteral("Large crabgrass"));
    weed.fields.insert(QStringLiteral("_entry_kind"), EntryTypes::Weed);
    storage.save(weed, QStringLiteral("create"));
    storage.erase(weed);
    auto* page = new RecentlyDeletedPage(storage, scene.stack);
    scene.stack->push(page);
    // Rows have to be loaded before one can be made current below.
    ScreenshotContext::settle(3000, [page] { return page->completedReloads() > 0; });
    auto* list = page->findChild<QListView*>(QStringLiteral("deletedEntriesListView"));
    list->setCurrentIndex(page->model()->index(1, 0));
    // Keeps the rows from being captured while pictures are still loading. It comes after the
    // reload, since before that the count could be zero simply because nothing had been requested
    // yet.
    ScreenshotContext::settle(800, [page] { return page->thumbnails()->pendingCount() == 0; });
    ctx.capture(scene.window, QSize(1280, 720));
    ctx.capture(scene.window, QSize(420, 800), QStringLiteral("narrow"));
    // A second library under another name, to which nothing is added here, gives the page without
    // rows.
    auto* empty = new RecentlyDeletedPage(*openSceneLibrary(ctx, QStringLiteral("Empty")).release(), scene.stack);
    scene.stack->push(empty);
    ScreenshotContext::settle(3000, [empty] { return empty->completedReloads() > 0; });
    ctx.capture(scene.window, QSize(800, 500), QStringLiteral("empty"));
}

SORRELANE_SCREENSHOT("detail-deleted")
{
    Scene scene = openPageStackScene(ctx);
    Plant plant = samplePlant(*scene.storage);
    scene.storage->erase(plant);
    auto* page = new PlantDetailPage(*scene.storage, plant.id, scene.stack);
    scene.stack->push(page);
    ScreenshotContext::settle(3000, [page] { return page->completedReloads() > 0; });
    ctx.capture(scene.window, QSize(1280, 800));
    ctx.capture(scene.window, QSize(420, 900), QStringLiteral("narrow"));
}

// Shows the leaf photo card while a file is held over it. The drag is simulated by sending the
// enter event straight to the card, and the leave event follows only after both captures, so that
// the drag does not end between them.
SORRELANE_SCREENSHOT("editor-photo-drop")
{
    Scene scene = openPageStackScene(ctx);
    const Plant plant = samplePlant(*scene.storage);
    auto* editor =
        new PlantEditorPage(*scene.storage, *scene.storage->byId(plant.id),
                            EditorOptions{true, {}, {[] { return true; }, [] { return true; }}}, scene.stack);
    scene.stack->push(editor);
    ScreenshotContext::settle(300);
    expandAll(editor, QStringLiteral("PhotoSection"));
    QWidget* card = editor->findChild<QWidget*>(QStringLiteral("leafPhotoCard"));
    // Brings the card into view. The first wait lets the editor's own focusing happen, the second
    // lets the focus change take effect, and only then is the scroll position set, with a vertical
    // margin of 200 pixels around the card.
    auto scrollToCard = [&] {
        ScreenshotContext::settle(700);
        if (auto* add = card->findChild<QWidget*>(QStringLiteral("addPhotoButton")))
            add->setFocus(); // the editor focuses the name when shown, which would scroll back up
        ScreenshotContext::settle(100);
        if (auto* scroll = editor->findChild<QScrollArea*>(QStringLiteral("editorScrollArea")))
            scroll->ensureWidgetVisible(card, 0, 200);
    };
    // A file dragged from the file manager over the leaf category.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(ctx.appDir + QStringLiteral("/IMG_2041.jpg"))});
    // The event keeps a pointer to mime, which therefore has to outlive it. sendEvent() delivers
    // at once and does not take ownership, so both can live on the stack.
    QDragEnterEvent enter(card->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(card, &enter);
    // Given its final size before scrolling, because the scroll position depends on the layout at
    // that width.
    scene.window->resize(1280, 900);
    scene.window->show();
    scrollToCard();
    ctx.capture(scene.window, QSize(1280, 900));
    scene.window->resize(420, 900);
    // The narrower layout can move the card, so the earlier scroll position no longer holds.
    scrollToCard();
    ctx.capture(scene.window, QSize(420, 900), QStringLiteral("narrow"));
    QDragLeaveEvent leave;
    QApplication::sendEvent(card, &leave);
}
