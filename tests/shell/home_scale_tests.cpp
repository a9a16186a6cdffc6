#include "core/background_disposal.h"
#include "entry/entry_restore.h"
#include "entry/plant_detail_page.h"
#include "library/library_list_model.h"
#include "library/library_row_delegate.h"
#include "library/library_tab.h"
#include "library/thumbnail_cache.h"
#include "shell/home.h"
#include "shell/tarnwick_app.h"
#include "storage/storage.h"
#include "support/test_support.h"
#include "ui/page_stack.h"
#include "ui/theme.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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

// Counts the row sizes a list view asks for: all of them whenever it lays every row out again.
class CountingRowDelegate : public LibraryRowDelegate {
public:
    using LibraryRowDelegate::LibraryRowDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++asked;
        return LibraryRowDelegate::sizeHint(option, index);
    }
    mutable int asked = 0;
};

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

// In a library of more rows than a screen shows, a detail page opened from a row and left after a
// change leaves the list in order, the search right and that row chosen: a save in place repaints the
// row alone (the rows are not laid out again), a rename moves the row, a deletion takes it out and a
// restore puts it back.
TEST(HomeUpdates, ChangesFromADetailPageKeepOrderSearchAndTheChosenRow)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    QList<Plant> entries;
    for (int i = 0; i < 300; ++i) {
        Plant p = makePlant(s, QStringLiteral("Species %1").arg(i, 3, 10, QChar(u'0')));
        s.save(p, "create");
        entries.append(p);
    }
    Home home(s, {});
    home.resize(1100, 700);
    home.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.hasLoaded() && !home.isLoading(); }));
    auto* list = home.findChild<LibraryTab*>();
    auto* view = list->findChild<QListView*>("libraryListView");
    LibraryListModel* model = list->listModel();
    auto* rows = new CountingRowDelegate(list->thumbnailCache(), view);
    view->setItemDelegate(rows);
    int refreshes = 0;
    QObject::connect(&home, &Home::refreshed, [&] { ++refreshes; });

    const auto rowOf = [&](const QString& id) {
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row).data(LibraryListModel::IdRole).toString() == id)
                return model->index(row);
        return QModelIndex();
    };
    const auto listed = [&] {
        QStringList names;
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row).data(LibraryListModel::KindRole).toInt() == int(LibraryListModel::RowKind::Entry))
                names.append(model->index(row).data(LibraryListModel::LatinRole).toString());
        return names;
    };
    const auto sortedNames = [&] {
        QStringList names;
        for (const Plant& p : home.plants())
            names.append(p.latin);
        std::sort(names.begin(), names.end(),
                  [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
        return names;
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
    const auto chosen = [&] { return view->currentIndex().data(LibraryListModel::IdRole).toString(); };
    // The user clicks the entry's row; its detail page opens; the change is made; the user goes back.
    const auto openChangeAndLeave = [&](const Plant& shown, const std::function<void()>& change) {
        const QModelIndex row = rowOf(shown.id);
        if (!row.isValid())
            return false;
        view->scrollTo(row);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
        auto* page = qobject_cast<PlantDetailPage*>(home.pageStack()->top());
        if (!page)
            return false;
        change();
        const int before = refreshes;
        home.grab(); // nothing left to lay out from before
        rows->asked = 0;
        page->leave();
        return QTest::qWaitFor([&] { return refreshes > before && !home.isLoading(); });
    };

    // A longer common name, saved in place.
    Plant& kept = entries[150];
    ASSERT_TRUE(openChangeAndLeave(kept, [&] {
        kept.common = "A much longer common name than before";
        s.save(kept, "update");
    }));
    home.grab();
    EXPECT_LT(rows->asked, 60) << "the rows were laid out again for one changed row";
    EXPECT_EQ(chosen(), kept.id);
    EXPECT_EQ(rowOf(kept.id).data(LibraryListModel::CommonRole).toString(), kept.common);
    EXPECT_EQ(listed(), sortedNames());
    EXPECT_EQ(found("much longer"), QStringList{kept.id});
    EXPECT_EQ(found("species 151"), QStringList{entries[151].id}) << "the texts after the changed one moved along";

    // Renamed to the end of the order.
    Plant& renamed = entries[10];
    ASSERT_TRUE(openChangeAndLeave(renamed, [&] {
        renamed.latin = "Zzz renamed";
        s.save(renamed, "update");
    }));
    EXPECT_EQ(chosen(), renamed.id) << "the chosen row stays chosen where it went";
    EXPECT_EQ(listed(), sortedNames());
    EXPECT_EQ(listed().last(), "Zzz renamed");
    home.grab();
    EXPECT_LT(rows->asked, 60) << "the rows were laid out again for a row moved within its group";
    EXPECT_EQ(found("zzz renamed"), QStringList{renamed.id});
    EXPECT_TRUE(found("species 010").isEmpty());

    // Renamed to the start of the order, and one renamed before moved back near it.
    Plant& first = entries[200];
    ASSERT_TRUE(openChangeAndLeave(first, [&] {
        first.latin = "Aaa renamed";
        s.save(first, "update");
    }));
    home.grab();
    EXPECT_LT(rows->asked, 60);
    EXPECT_EQ(chosen(), first.id);
    EXPECT_EQ(listed(), sortedNames());
    EXPECT_EQ(listed().first(), "Aaa renamed");
    EXPECT_EQ(rowOf(entries[199].id).data(LibraryListModel::LatinRole).toString(), entries[199].latin);
    ASSERT_TRUE(openChangeAndLeave(renamed, [&] {
        renamed.latin = "Bbb renamed";
        s.save(renamed, "update");
    }));
    EXPECT_EQ(listed(), sortedNames());
    EXPECT_EQ(listed()[1], "Bbb renamed");
    EXPECT_EQ(found("bbb renamed"), QStringList{renamed.id});

    // Deleted on its page, then restored.
    Plant& gone = entries[20];
    ASSERT_TRUE(openChangeAndLeave(gone, [&] { s.erase(gone); }));
    EXPECT_FALSE(rowOf(gone.id).isValid());
    EXPECT_EQ(list->findChild<QLabel*>("entryCountLabel")->text(), "299 library entries - Local search only");
    EXPECT_EQ(listed(), sortedNames());
    EXPECT_TRUE(found("species 020").isEmpty());
    ASSERT_TRUE(openChangeAndLeave(entries[30], [&] { EntryRestore::restore(s, gone.id); }));
    EXPECT_EQ(chosen(), entries[30].id);
    EXPECT_EQ(list->findChild<QLabel*>("entryCountLabel")->text(), "300 library entries - Local search only");
    EXPECT_EQ(listed(), sortedNames());
    EXPECT_EQ(found("species 020"), QStringList{gone.id});
    EXPECT_EQ(found("species 021"), QStringList{entries[21].id});
    EXPECT_EQ(home.fullReloadCount(), 1);
}
