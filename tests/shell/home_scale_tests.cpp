#include "core/background_disposal.h"
#include "library/library_list_model.h"
#include "library/library_tab.h"
#include "shell/home.h"
#include "shell/tarnwick_app.h"
#include "storage/storage.h"
#include "support/test_support.h"
#include "ui/page_stack.h"
#include "ui/theme.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Holds every whole-library read of a storage in the middle until released.
struct HeldReads {
    explicit HeldReads(PlantStorage& storage) : storage_(storage)
    {
        storage_.setLibraryReadHook([this] {
            entered.release();
            release.tryAcquire(1, 30000);
        });
    }
    ~HeldReads()
    {
        release.release(100);
        storage_.setLibraryReadHook({});
    }
    QSemaphore entered, release;

private:
    PlantStorage& storage_;
};

bool visible(QWidget* root, const char* name)
{
    auto* w = root->findChild<QWidget*>(QString::fromLatin1(name));
    return w && w->isVisible();
}

QStringList listedNames(Home& home)
{
    QStringList names;
    for (const Plant& p : home.plants())
        names.append(p.latin);
    return names;
}
} // namespace

// The window shows before the library is read: the list says it is loading (never that the library
// is empty), the stored appearance is already applied, and the entries fill in once read.
TEST(HomeStartup, TheFirstFrameComesBeforeTheLibraryIsRead)
{
    TempLibrary lib;
    Plant p = makePlant(lib.storage(), "Acer rubrum");
    lib.storage().save(p, "create");
    lib.storage().putSetting("theme", "dark");
    lib.storage().putSetting("accent", "Teal");
    lib.reopen();
    auto storage = std::make_unique<PlantStorage>(lib.root());
    storage->open();
    PlantStorage& s = *storage;
    HeldReads held(s);
    TarnwickApp app(std::move(storage));
    app.resize(1100, 760);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    ASSERT_TRUE(held.entered.tryAcquire(1, 10000));
    EXPECT_EQ(app.themeMode(), ThemeMode::Dark);
    EXPECT_EQ(app.accent(), "Teal");
    Home& home = *app.home();
    EXPECT_FALSE(app.grab().isNull());
    EXPECT_TRUE(home.isLoading());
    EXPECT_TRUE(visible(&home, "libraryLoadingPanel"));
    EXPECT_TRUE(visible(&home, "libraryLoadingIndicator"));
    EXPECT_EQ(home.findChild<QLabel*>("libraryLoadingLabel")->text(), LibraryTab::loadingText());
    EXPECT_FALSE(visible(&home, "emptyStateLabel")) << "not \"No entries yet\" while loading";
    EXPECT_FALSE(home.findChild<LibraryTab*>()->findChild<QLabel*>("entryCountLabel")->isVisible())
        << "no \"0 library entries\" while loading";

    // A setting read and a save from the UI thread do not wait for the held read.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(s.setting("accent"), "Teal");
    app.setTheme(ThemeMode::Light);
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(s.setting("theme"), "light");

    held.release.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded() && !home.isLoading(); }, 10000));
    EXPECT_FALSE(visible(&home, "libraryLoadingPanel"));
    EXPECT_TRUE(visible(&home, "libraryListView"));
    EXPECT_EQ(listedNames(home), QStringList{"Acer rubrum"});
    s.close();
    applyTheme(ThemeMode::Light, "Green");
}

// Back from a page that changed one entry, only that entry is read again: the list, the index and the
// thumbnails follow a save, a new photograph, a deletion and a reported change without a whole-library
// read. A write the storage cannot attribute reads everything again, with the old list shown meanwhile.
TEST(HomeUpdates, ChangedEntriesUpdateTheListWithoutAFullReload)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant a = makePlant(s, "Acer rubrum");
    Plant b = makePlant(s, "Betula nigra");
    Plant c = makePlant(s, "Cornus florida");
    for (Plant* p : {&a, &b, &c})
        s.save(*p, "create");
    Home home(s, {});
    home.resize(1100, 700);
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded() && !home.isLoading(); }));
    ASSERT_EQ(home.fullReloadCount(), 1);
    int refreshes = 0;
    QObject::connect(&home, &Home::refreshed, [&] { ++refreshes; });

    // A page over the frame changes entries the way the detail page and the editor do.
    const auto throughAPage = [&](const std::function<void()>& change) {
        auto* page = new QWidget;
        home.pageStack()->push(page);
        change();
        const int before = refreshes;
        home.pageStack()->closePage(page);
        return QTest::qWaitFor([&] { return refreshes > before && !home.isLoading(); });
    };

    ASSERT_TRUE(throughAPage([&] {
        b.latin = "Zelkova serrata";
        s.save(b, "update");
        s.addPhoto(a, "whole", pngBytes(), "png", "");
    }));
    EXPECT_EQ(listedNames(home), (QStringList{"Acer rubrum", "Cornus florida", "Zelkova serrata"}));
    EXPECT_TRUE(home.thumbnails().contains(a.id));
    auto* list = home.findChild<LibraryTab*>();
    EXPECT_EQ(list->findChild<QLabel*>("entryCountLabel")->text(), "3 library entries - Local search only");
    list->setSearchText("zelkova");
    EXPECT_EQ(list->listModel()->rowCount() > 0, true) << "the search index knows the new name";
    list->setSearchText("");

    ASSERT_TRUE(throughAPage([&] { s.erase(c); }));
    EXPECT_EQ(listedNames(home), (QStringList{"Acer rubrum", "Zelkova serrata"}));

    // A change made outside the storage's own operations, reported by the page.
    ASSERT_TRUE(throughAPage([&] {
        s.withDatabase([&](SqliteDb& db) {
            const qint64 before = PlantStorage::writeCount(db);
            db.exec(
                QByteArray("UPDATE plants SET deleted = 0, latin = 'Cornus kousa' WHERE id = '" + c.id.toUtf8() + "'")
                    .constData());
            s.recordEntryChange(db, c.id, before);
        });
        home.noteEntriesChanged({c.id});
    }));
    EXPECT_EQ(listedNames(home), (QStringList{"Acer rubrum", "Cornus kousa", "Zelkova serrata"}));
    EXPECT_EQ(home.fullReloadCount(), 1) << "no whole-library read for single entries";

    // Many entries changed behind the storage's back: a background reload, the old list meanwhile.
    HeldReads held(s);
    auto* page = new QWidget;
    home.pageStack()->push(page);
    s.withDatabase([](SqliteDb& db) { db.exec("UPDATE plants SET common = 'Tree'"); });
    home.pageStack()->closePage(page);
    ASSERT_TRUE(held.entered.tryAcquire(1, 10000));
    EXPECT_EQ(home.fullReloadCount(), 2);
    EXPECT_EQ(home.plants().size(), 3) << "the old list stays on screen during the reload";
    EXPECT_FALSE(visible(&home, "libraryLoadingPanel"));
    held.release.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !home.isLoading(); }));
    EXPECT_EQ(home.plants()[0].common, "Tree");
}

// The list a reload replaces is freed on a worker thread, never on the UI thread.
TEST(HomeUpdates, TheReplacedListIsFreedOffTheUiThread)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    for (int i = 0; i < 50; ++i) {
        Plant p = makePlant(s, QStringLiteral("Species %1").arg(i));
        s.save(p, "create");
    }
    Home home(s, {});
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded() && !home.isLoading(); }));
    const int doneBefore = BackgroundDisposal::counts().done;
    const int onUiBefore = BackgroundDisposal::counts().onCallerThread;
    home.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !home.isLoading(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return BackgroundDisposal::counts().done >= doneBefore + 2; }));
    EXPECT_EQ(BackgroundDisposal::counts().onCallerThread, onUiBefore);
    EXPECT_EQ(home.plants().size(), 50);
}

// A save that leaves the entry where it stands in the list updates that one row: no reset, no rows
// removed or inserted, one row reported changed, and the search finds the new text of that entry and
// still finds the entries after it (their search texts moved along). A rename that moves the entry
// lays the rows out again in the new order.
TEST(HomeUpdates, ASaveInPlaceUpdatesOneRowAndTheSearch)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant a = makePlant(s, "Acer rubrum");
    Plant b = makePlant(s, "Betula nigra");
    Plant c = makePlant(s, "Cornus florida");
    c.common = "Flowering dogwood";
    for (Plant* p : {&a, &b, &c})
        s.save(*p, "create");
    Home home(s, {});
    home.resize(1100, 700);
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded() && !home.isLoading(); }));
    int refreshes = 0;
    QObject::connect(&home, &Home::refreshed, [&] { ++refreshes; });
    const auto throughAPage = [&](const std::function<void()>& change) {
        auto* page = new QWidget;
        home.pageStack()->push(page);
        change();
        const int before = refreshes;
        home.pageStack()->closePage(page);
        return QTest::qWaitFor([&] { return refreshes > before && !home.isLoading(); });
    };
    auto* list = home.findChild<LibraryTab*>();
    LibraryListModel* model = list->listModel();
    const auto rowOf = [&](const QString& id) {
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row).data(LibraryListModel::IdRole).toString() == id)
                return row;
        return -1;
    };
    const auto found = [&](const QString& query) {
        list->setSearchText(query);
        QStringList ids;
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row).data(LibraryListModel::KindRole).toInt() == int(LibraryListModel::RowKind::Entry))
                ids.append(model->index(row).data(LibraryListModel::IdRole).toString());
        list->setSearchText("");
        return ids;
    };
    const int rowB = rowOf(b.id);
    ASSERT_GE(rowB, 0);

    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(throughAPage([&] {
        b.common = "River birch with a much longer common name than before";
        s.save(b, "update");
    }));
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(removed.size(), 0);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), rowB);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), rowB);
    EXPECT_EQ(rowOf(b.id), rowB);
    EXPECT_EQ(model->index(rowB).data(LibraryListModel::CommonRole).toString(), b.common);
    EXPECT_EQ(home.fullReloadCount(), 1);
    EXPECT_EQ(found("river birch"), QStringList{b.id});
    EXPECT_EQ(found("flowering dogwood"), QStringList{c.id}) << "the texts after the changed one moved along";
    EXPECT_EQ(found("acer"), QStringList{a.id});

    // Renamed to the end of the order: the list is laid out again and the search follows.
    ASSERT_TRUE(throughAPage([&] {
        a.latin = "Tilia cordata";
        s.save(a, "update");
    }));
    EXPECT_EQ(listedNames(home), (QStringList{"Betula nigra", "Cornus florida", "Tilia cordata"}));
    EXPECT_GE(rowOf(a.id), 0);
    EXPECT_EQ(found("tilia"), QStringList{a.id});
    EXPECT_TRUE(found("acer").isEmpty());
    EXPECT_EQ(found("flowering dogwood"), QStringList{c.id});
    EXPECT_EQ(home.fullReloadCount(), 1);
}
