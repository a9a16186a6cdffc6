/*
 * Captures the library and identify tabs as standalone widgets, without the app or a database.
 * sceneLibrary generates one set of plants and photo files on first use, and the scenes share it
 * read-only. libraryTab fills a tab from that set and captureTab waits for its thumbnails before
 * the picture is taken. The identify scenes hand the same plants to an IdentifyTab directly.
 */
#include "screenshot_registry.h"

#include "library/identify_tab.h"
#include "library/library_list_model.h"
#include "library/library_tab.h"
#include "library/thumbnail_cache.h"
#include "sample_library.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"
#include "storage/photo.h"

#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

namespace {

// One generated library shared by every scene of this file: entries in memory, whole-plant
// photographs written once to a folder of their own. A few entries have no photograph, one has a
// file that is not an image, so the placeholders show too.
struct SceneLibrary {
    QTemporaryDir folder;
    QList<Plant> plants;
    // Keyed by plant id; a plant without a photograph has no key here.
    QHash<QString, Photo> thumbnails;
};

// The static initialiser runs on the first call, so the images are generated and written once and
// later calls return the same object.
const SceneLibrary& sceneLibrary()
{
    static SceneLibrary* lib = [] {
        auto* out = new SceneLibrary;
        // The batches are loaded before the plants are generated, and skipped if something has
        // loaded them already.
        if (NcCppBatches::entries().isEmpty())
            NcCppBatches::load();
        out->plants = generateSamplePlants(90, 2025);
        for (int i = 0; i < out->plants.size(); ++i) {
            const Plant& plant = out->plants[i];
            // Leaves out indexes 4, 13 and so on up to 85, which makes ten of the 90 plants
            // without a photograph.
            if (i % 9 == 4)
                continue;
            Photo photo;
            photo.id = plant.id;
            photo.plantId = plant.id;
            photo.category = QStringLiteral("whole");
            photo.fileName = plant.id + QStringLiteral(".jpg");
            QFile file(out->folder.path() + u'/' + photo.fileName);
            // Indexes 7, 16 and so on up to 88 get plain text under a .jpg name, so decoding them
            // fails. The others get an image whose last argument, 100 + i, differs from plant to
            // plant.
            if (file.open(QIODevice::WriteOnly))
                file.write(i % 9 == 7 ? QByteArray("not an image")
                                      : generateSamplePhoto(plant, photo.category, 100 + i));
            out->thumbnails.insert(plant.id, photo);
        }
        return out;
    }();
    return *lib;
}

// Builds a new tab over the shared library. `empty` drops the plants but still passes the
// thumbnails. The path function holds its own copy of the folder name, because the tab may call it
// after this function has returned.
LibraryTab* libraryTab(const QString& search = QString(), bool empty = false)
{
    const SceneLibrary& lib = sceneLibrary();
    auto* tab = new LibraryTab;
    const QString dir = lib.folder.path();
    tab->setData(empty ? QList<Plant>() : lib.plants, lib.thumbnails,
                 [dir](const Photo& p) -> QString { return dir + u'/' + p.fileName; });
    tab->setSearchText(search);
    return tab;
}

// Thumbnails are loaded after the tab is shown, so this waits until none are pending, for up to
// three seconds, before capturing.
void captureTab(ScreenshotContext& ctx, LibraryTab* tab, QSize size, const QString& suffix = QString())
{
    tab->resize(size);
    tab->show();
    ScreenshotContext::settle(3000, [tab] { return tab->thumbnailCache()->pendingCount() == 0; });
    ctx.capture(tab, size, suffix);
}

// Three traits with one value each, shared by the scenes that show matches.
Traits exampleSelection()
{
    Traits t = Traits::empty();
    t.set(QStringLiteral("Leaf arrangement"), {QStringLiteral("Opposite")});
    t.set(QStringLiteral("Light"), {QStringLiteral("Full sun")});
    t.set(QStringLiteral("Leaf margin"), {QStringLiteral("Serrated")});
    return t;
}

} // namespace

SORRELANE_SCREENSHOT("library-wide")
{
    captureTab(ctx, libraryTab(), QSize(1160, 760));
}

SORRELANE_SCREENSHOT("library-narrow")
{
    LibraryTab* tab = libraryTab();
    captureTab(ctx, tab, QSize(420, 760));
    // Open the first group and its first subgroup, as a user would.
    tab->listModel()->toggle(0);
    // Rows are numbered as currently displayed: opening row 0 places its first subgroup at row 1.
    // The two calls therefore cannot be swapped.
    tab->listModel()->toggle(1);
    captureTab(ctx, tab, QSize(420, 760), QStringLiteral("expanded"));
}

SORRELANE_SCREENSHOT("library-search")
{
    captureTab(ctx, libraryTab(QStringLiteral("evergreen")), QSize(1160, 760), QStringLiteral("wide"));
    captureTab(ctx, libraryTab(QStringLiteral("missouribotanicalgarden")), QSize(420, 760), QStringLiteral("narrow"));
    captureTab(ctx, libraryTab(QStringLiteral("no such plant")), QSize(900, 400), QStringLiteral("nomatch"));
}

SORRELANE_SCREENSHOT("library-empty")
{
    captureTab(ctx, libraryTab(QString(), true), QSize(900, 500));
}

SORRELANE_SCREENSHOT("identify-results")
{
    auto* tab = new IdentifyTab;
    tab->setPlants(sceneLibrary().plants);
    tab->setSelection(exampleSelection());
    ctx.capture(tab, QSize(1160, 1500), QStringLiteral("wide"));
    // The tab is resized and settled before scrolling, since the scroll bar's maximum depends on
    // the layout at the narrow width.
    tab->resize(420, 900);
    ScreenshotContext::settle(200);
    if (auto* scroll = tab->findChild<QScrollArea*>(QStringLiteral("identifyScrollArea")))
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ctx.capture(tab, QSize(420, 900), QStringLiteral("narrow"));
}

// The identify tab's share of an 800 × 600 window: the best match stays in sight at the foot while the matches
// are below the trait cards.
SORRELANE_SCREENSHOT("identify-small-window")
{
    auto* tab = new IdentifyTab;
    tab->setPlants(sceneLibrary().plants);
    // Captured before the selection is set, so the same tab provides both the empty and the
    // matched picture.
    ctx.capture(tab, QSize(752, 420), QStringLiteral("empty"));
    tab->setSelection(exampleSelection());
    ctx.capture(tab, QSize(752, 420));
}

SORRELANE_SCREENSHOT("identify-empty")
{
    auto* tab = new IdentifyTab;
    tab->setPlants(sceneLibrary().plants);
    ctx.capture(tab, QSize(1160, 900));
}
