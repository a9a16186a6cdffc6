/*
 * Drives the list of deleted entries, and the detail page of one such entry, through real clicks
 * against a temporary library, then checks both the widgets and what storage holds. The tests
 * build entries through EditorHarness, erase some, and push the page only afterwards, so its first
 * load already sees the tombstones. Loading, thumbnails and restoring finish later than the call
 * that starts them, so the helpers and tests poll with waitFor or noticeShown before reading
 * results. Two tests replace the process-wide clock, because they compare or order time stamps.
 * The last ones carry a restore into a second library and load a list of thousands of rows.
 */
#include "core/clock.h"
#include "editor_ui_support.h"
#include "entry/deleted_entries_model.h"
#include "entry/plant_detail_page.h"
#include "entry/recently_deleted_page.h"
#include "exchange/sync_service.h"
#include "library/thumbnail_cache.h"
#include "storage/entry_types.h"
#include "support/sideways_photo.h"
#include "ui/dialogs.h"

#include <QAbstractItemModelTester>
#include <QListView>
#include <QTemporaryDir>

namespace {
// A clock that moves one second per reading, so deletions made one after another are ordered.
struct SteppingClock {
    // The start value counts microseconds, so the step of 1'000'000 is one second.
    explicit SteppingClock(qint64 start = 1'700'000'000'000'000)
    {
        // The counter is shared with the lambda because the installed clock outlives this
        // constructor, and copies of the lambda must advance the same value.
        auto now = std::make_shared<qint64>(start);
        // The step is added before the value is returned: with the default start the first reading
        // is 1'700'000'001'000'000, the next 1'700'000'002'000'000. No two readings are equal, so
        // equal stamps prove a single reading.
        setClockForTesting([now] { return *now += 1'000'000; });
    }
    // The clock is global state, so it has to be put back or later tests in the same process would
    // go on reading this counter.
    ~SteppingClock() { resetClockForTesting(); }
};

// Returns the page once its first reload has completed. The wait is an EXPECT, so on a timeout the
// failure is recorded and the page is still returned.
RecentlyDeletedPage* openRecentlyDeleted(EditorHarness& h)
{
    auto* page = new RecentlyDeletedPage(h.storage(), h.stack);
    // The tester watches the model through every later change and logs broken model rules as
    // warnings. The page is its parent and deletes it.
    new QAbstractItemModelTester(page->model(), QAbstractItemModelTester::FailureReportingMode::Warning, page);
    h.stack->push(page);
    EXPECT_TRUE(waitFor([page] { return page->completedReloads() > 0; }));
    return page;
}

// Reads the model in row order, so comparing the result with a list checks the sorting as well as
// the contents.
QStringList listedNames(RecentlyDeletedPage* page)
{
    QStringList names;
    for (int row = 0; row < page->model()->rowCount(); ++row)
        names.append(page->model()->index(row).data(DeletedEntriesModel::LatinRole).toString());
    return names;
}

// Selects by a real mouse click, so the view's own selection handling runs. An ASSERT here leaves
// only this helper; the calling test carries on.
void chooseRow(RecentlyDeletedPage* page, int row)
{
    auto* list = child<QListView>(page, "deletedEntriesListView");
    ASSERT_NE(list, nullptr);
    // visualRect gives viewport coordinates, which is why the click goes to the viewport and not
    // to the list widget. A row that doesn't exist yields an invalid rectangle and stops here.
    const QRect rect = list->visualRect(page->model()->index(row));
    ASSERT_TRUE(rect.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_EQ(list->currentIndex().row(), row);
}

// Clicks Restore and answers the shared confirmation with its own button.
void restoreChosen(QWidget* page, const QString& buttonName)
{
    // The button name is a parameter because the list page and the detail page name their restore
    // buttons differently, while both lead to the same dialog.
    click(child<QAbstractButton>(page, buttonName));
    QDialog* dialog = dialogNamed("confirmDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(child<QLabel>(dialog, "confirmTitleLabel")->text(), "Restore entry?");
    click(child<QAbstractButton>(dialog, "confirmAcceptButton"));
}

// Counts over the whole library, not one entry, so a result of 0 shows that no entry at all got
// such a row.
int auditCount(PlantStorage& storage, const QString& event)
{
    return storage.withDatabase([&](SqliteDb& db) {
        auto st = db.prepare("SELECT count(*) FROM audit WHERE event = ?");
        st.bind(1, event);
        // A count(*) without grouping gives exactly one row, even when nothing matches, so one
        // step is enough.
        st.step();
        return int(st.int64(0));
    });
}

// Event and time of one entry's audit rows, ordered by seq, so that last() is the most recently
// written one.
QList<std::pair<QString, qint64>> auditRows(PlantStorage& storage, const QString& plantId)
{
    return storage.withDatabase([&](SqliteDb& db) {
        QList<std::pair<QString, qint64>> rows;
        auto st = db.prepare("SELECT event, at FROM audit WHERE plant_id = ? ORDER BY seq");
        st.bind(1, plantId);
        while (st.step())
            rows.append({st.text(0), st.int64(1)});
        return rows;
    });
}
} // namespace

TEST(RecentlyDeleted, ListsTombstonesNewestFirstAndRestoresOneWithItsPhotographs)
{
    // Declared before the harness so that it is destroyed after it, and the library lives entirely
    // under the stepping clock.
    SteppingClock clock;
    EditorHarness h;
    Plant maple = h.addEntry("Acer rubrum", "Plant", [](Plant& p) { p.common = "Red maple"; });
    const Photo leaf = h.addPhoto(maple, "leaf", "Leaf credit");
    const Photo whole = h.addPhoto(maple, "whole", "Whole credit");
    Plant weed = h.addEntry("Digitaria sanguinalis", EntryTypes::Weed);
    Plant oak = h.addEntry("Quercus alba");
    // The maple is erased first and the weed second, so the weed has the later stamp and must be
    // row 0, the maple row 1.
    h.storage().erase(maple);
    h.storage().erase(weed);

    RecentlyDeletedPage* page = openRecentlyDeleted(h);
    EXPECT_EQ(listedNames(page), QStringList({"Digitaria sanguinalis", "Acer rubrum"}));
    EXPECT_EQ(child<QLabel>(page, "deletedCountLabel")->text(), "2 deleted entries");
    const QModelIndex mapleRow = page->model()->index(1);
    EXPECT_EQ(mapleRow.data(DeletedEntriesModel::CommonRole).toString(), "Red maple");
    EXPECT_EQ(mapleRow.data(DeletedEntriesModel::KindRole).toString(), "Plant");
    EXPECT_EQ(page->model()->index(0).data(DeletedEntriesModel::KindRole).toString(), "Weed");
    // The expected value is read from the local object after erase, when its updatedAt must match
    // the time the row shows.
    EXPECT_EQ(mapleRow.data(DeletedEntriesModel::DeletedAtRole).toLongLong(), maple.updatedAt);
    // The first photograph goes by category order: the whole plant before the leaf added earlier.
    EXPECT_EQ(mapleRow.data(DeletedEntriesModel::ThumbnailRole).toString(), h.storage().photoFile(whole));
    EXPECT_TRUE(page->model()->index(0).data(DeletedEntriesModel::ThumbnailRole).toString().isEmpty());
    // The cache answers with a null image until the file has been decoded, so the request is
    // repeated until a picture comes back.
    EXPECT_TRUE(waitFor([page, &h, whole] {
        return !page->thumbnails()->image(h.storage().photoFile(whole)).isNull();
    })) << "the row's thumbnail decodes";
    EXPECT_FALSE(child<QAbstractButton>(page, "restoreDeletedButton")->isEnabled()) << "nothing chosen yet";

    chooseRow(page, 1);
    // Taken before the click, so that an earlier notice can't satisfy the wait that follows.
    const int before = DialogHooks::noticeCount();
    restoreChosen(page, "restoreDeletedButton");
    EXPECT_TRUE(noticeShown("Acer rubrum was restored.", before));
    ASSERT_TRUE(waitFor([page] { return page->model()->rowCount() == 1; }));
    EXPECT_EQ(listedNames(page), QStringList({"Digitaria sanguinalis"}));

    // Re-read from disk: live again, every photograph still attached, one "restore" row stamped with the save.
    h.lib.reopen();
    const std::optional<Plant> stored = h.storage().byId(maple.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->deleted);
    EXPECT_EQ(stored->common, "Red maple");
    EXPECT_GT(stored->updatedAt, maple.updatedAt);
    QStringList photoIds;
    for (const Photo& photo : h.storage().photos(maple.id))
        photoIds.append(photo.id);
    // Both lists of ids are sorted, since only the set of attached photographs matters here, not
    // their order.
    photoIds.sort();
    QStringList expected{leaf.id, whole.id};
    expected.sort();
    EXPECT_EQ(photoIds, expected);
    const auto audit = auditRows(h.storage(), maple.id);
    ASSERT_FALSE(audit.isEmpty());
    // The audit row and the entry must carry the very same stamp. Under the stepping clock two
    // separate readings would differ by at least 1'000'000, so this holds only if one reading
    // serves both.
    EXPECT_EQ(audit.last(), std::make_pair(QStringLiteral("restore"), stored->updatedAt));
    EXPECT_EQ(auditCount(h.storage(), "restore"), 1);
    EXPECT_FALSE(h.storage().byId(oak.id)->deleted);
}

TEST(RecentlyDeleted, APhotographTaggedAsTurnedShowsUprightAtTheFullThumbnailSize)
{
    EditorHarness h;
    Plant maple = h.addEntry("Acer rubrum");
    // Goes to storage directly because the harness helper takes no image bytes. The picture is 480
    // by 240, so a square thumbnail also shows that the shape is handled.
    const Photo side = h.storage().addPhoto(maple, "whole", sideways::jpeg(480, 240), "jpg", QString());
    h.storage().erase(maple);
    RecentlyDeletedPage* page = openRecentlyDeleted(h);
    const QString path = h.storage().photoFile(side);
    ASSERT_TRUE(waitFor([&] { return !page->thumbnails()->image(path).isNull(); }));
    const QImage square = page->thumbnails()->image(path);
    EXPECT_EQ(square.size(), QSize(ThumbnailCache::DecodeWidth, ThumbnailCache::DecodeWidth));
    EXPECT_TRUE(sideways::redAboveBlue(square, square.rect()));
    auto* list = child<QListView>(page, "deletedEntriesListView");
    ASSERT_NE(list, nullptr);
    // Grabbed only after the cache holds the image, since a row painted earlier would have no
    // picture to check.
    const QImage shot = list->viewport()->grab().toImage();
    EXPECT_TRUE(sideways::redAboveBlue(shot, sideways::paintedArea(shot))) << "the row shows it upright";
}

TEST(RecentlyDeleted, AClashingLiveNameIsRefusedAndNamesTheEntryThatHoldsIt)
{
    SteppingClock clock;
    EditorHarness h;
    Plant first = h.addEntry("Acer rubrum");
    // The erase has to come first: a tombstone doesn't hold its name, which lets the second "Acer
    // rubrum" of kind Plant be added below in other letter case.
    h.storage().erase(first);
    // The same name in another kind is no clash; the same name in another case of ASCII letters is.
    h.addEntry("Acer rubrum", EntryTypes::Weed);
    h.addEntry("ACER Rubrum", "Plant", [](Plant& p) { p.common = "Swamp maple"; });

    RecentlyDeletedPage* page = openRecentlyDeleted(h);
    chooseRow(page, 0);
    const int before = DialogHooks::noticeCount();
    restoreChosen(page, "restoreDeletedButton");
    EXPECT_TRUE(noticeShown("Unable to restore: Bad state: This name already exists within the selected entry "
                            "category: the live entry ACER Rubrum (Swamp maple) holds it.",
                            before));
    EXPECT_TRUE(child<QAbstractButton>(page, "restoreDeletedButton")->isEnabled()) << "another try is possible";
    EXPECT_EQ(listedNames(page), QStringList({"Acer rubrum"}));
    h.lib.reopen();
    // byId also finds tombstones, so the entry is present and its deleted flag tells whether the
    // refused restore changed anything.
    EXPECT_TRUE(h.storage().byId(first.id)->deleted);
    EXPECT_EQ(auditCount(h.storage(), "restore"), 0);
}

TEST(RecentlyDeleted, CancellingTheConfirmationLeavesTheTombstone)
{
    EditorHarness h;
    Plant plant = h.addEntry("Ilex opaca");
    h.storage().erase(plant);
    RecentlyDeletedPage* page = openRecentlyDeleted(h);
    chooseRow(page, 0);
    click(child<QAbstractButton>(page, "restoreDeletedButton"));
    QDialog* dialog = dialogNamed("confirmDialog");
    ASSERT_NE(dialog, nullptr);
    click(child<QAbstractButton>(dialog, "confirmCancelButton"));
    // The button being enabled again is the sign that the cancelled attempt is over; storage is
    // read only then.
    ASSERT_TRUE(waitFor([&] { return child<QAbstractButton>(page, "restoreDeletedButton")->isEnabled(); }));
    EXPECT_TRUE(h.storage().byId(plant.id)->deleted);
    EXPECT_EQ(auditCount(h.storage(), "restore"), 0);
}

TEST(RecentlyDeleted, EmptyLibraryShowsTheEmptyText)
{
    EditorHarness h;
    // A live entry is present, so the empty text must depend on there being no tombstones, not on
    // an empty library.
    h.addEntry("Quercus alba");
    RecentlyDeletedPage* page = openRecentlyDeleted(h);
    EXPECT_TRUE(child<QLabel>(page, "deletedEmptyLabel")->isVisible());
    EXPECT_FALSE(child<QLabel>(page, "deletedCountLabel")->isVisible());
    EXPECT_FALSE(child<QAbstractButton>(page, "restoreDeletedButton")->isEnabled());
}

TEST(RecentlyDeleted, TheDetailPageOfATombstoneRestoresItAndOffersEditingAgain)
{
    EditorHarness h;
    Plant plant = h.addEntry("Cornus florida");
    h.addPhoto(plant, "flower");
    h.storage().erase(plant);
    RecentlyDeletedPage* list = openRecentlyDeleted(h);
    chooseRow(list, 0);
    click(child<QAbstractButton>(list, "openDeletedButton"));
    auto* detail = qobject_cast<PlantDetailPage*>(h.top());
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(waitFor([detail] { return detail->completedReloads() > 0; }));
    EXPECT_TRUE(child<QLabel>(detail, "deletedEntryLabel")->isVisible());
    EXPECT_FALSE(child<QAbstractButton>(detail, "editButton")->isEnabled());

    // The page has already reloaded once, so the wait below compares with this number; testing for
    // more than zero would pass before the restore had reached the page.
    const int reloads = detail->completedReloads();
    const int before = DialogHooks::noticeCount();
    restoreChosen(detail, "restoreEntryButton");
    EXPECT_TRUE(noticeShown("Cornus florida was restored.", before));
    ASSERT_TRUE(waitFor([detail, reloads] { return detail->completedReloads() > reloads; }));
    EXPECT_FALSE(child<QLabel>(detail, "deletedEntryLabel")->isVisible());
    EXPECT_FALSE(child<QAbstractButton>(detail, "restoreEntryButton")->isVisible());
    EXPECT_TRUE(child<QAbstractButton>(detail, "editButton")->isEnabled());
    EXPECT_EQ(detail->orderedPhotos().size(), 1);
    EXPECT_FALSE(h.storage().byId(plant.id)->deleted);

    // Back on the list, the restored entry is gone from it.
    detail->leave();
    // The list page stayed on the stack beneath the detail page, so the pointer is still valid,
    // and it must refresh without the test asking for it.
    ASSERT_TRUE(waitFor([list] { return list->model()->rowCount() == 0; }));
}

TEST(RecentlyDeleted, ARestoreTravelsInABundleAsANewerChangeThatAnotherLibraryApplies)
{
    loadReferenceAssets();
    QTemporaryDir out;
    EditorHarness h;
    TempLibrary other;
    Plant plant = h.addEntry("Magnolia grandiflora", "Plant", [](Plant& p) { p.common = "Southern magnolia"; });
    h.addPhoto(plant, "whole", "Credit");
    h.storage().erase(plant);
    SyncService mine(h.storage()), theirs(other.storage());
    // The other library holds the tombstone already.
    const QString first = out.filePath("first.tarnwick.zip");
    mine.exportBundle(first);
    // No ids are chosen, yet the tombstone must arrive: the entry is new to the other library,
    // unlike the later change, which is applied by naming its id.
    theirs.apply(theirs.inspect(first), {});
    ASSERT_TRUE(other.storage().byId(plant.id)->deleted);

    RecentlyDeletedPage* page = openRecentlyDeleted(h);
    chooseRow(page, 0);
    const int before = DialogHooks::noticeCount();
    restoreChosen(page, "restoreDeletedButton");
    ASSERT_TRUE(noticeShown("Magnolia grandiflora was restored.", before));

    const QString second = out.filePath("second.tarnwick.zip");
    mine.exportBundle(second);
    const ImportPreview preview = theirs.inspect(second);
    // The other library already knows this id as a tombstone, so the restored entry counts as a
    // change and not as an addition.
    EXPECT_EQ(preview.additions, 0);
    ASSERT_EQ(preview.changes.size(), 1);
    EXPECT_EQ(preview.changes.first().id, plant.id);
    ASSERT_FALSE(preview.changes.first().differences.isEmpty());
    EXPECT_EQ(preview.changes.first().differences.first().label, "Deleted");
    // "local" is the receiving library's value, still deleted, and "shared" is the value from the
    // bundle.
    EXPECT_EQ(preview.changes.first().differences.first().local, "true");
    EXPECT_EQ(preview.changes.first().differences.first().shared, "false");
    const SyncService::ApplyResult applied = theirs.apply(preview, {plant.id});
    EXPECT_EQ(applied.written, 1);
    other.reopen();
    const std::optional<Plant> received = other.storage().byId(plant.id);
    ASSERT_TRUE(received.has_value());
    EXPECT_FALSE(received->deleted);
    // The receiver must keep the sender's stamp instead of making its own, so both libraries end
    // with the same version of the entry.
    EXPECT_EQ(received->updatedAt, h.storage().byId(plant.id)->updatedAt);
    EXPECT_EQ(other.storage().photos(plant.id).size(), 1);
}

TEST(RecentlyDeleted, ALargeTombstoneListIsOneViewWithoutAWidgetPerRow)
{
    EditorHarness h;
    const Plant model = h.addEntry("Quercus phellos");
    cloneEntries(h.storage(), model, 3000);
    // Sets the flag directly in the table with one statement instead of 3001 erase calls. The
    // total is the 3000 clones plus the model entry.
    h.storage().withDatabase([](SqliteDb& db) {
        db.exec("UPDATE plants SET deleted = 1");
        return 0;
    });
    RecentlyDeletedPage* page = openRecentlyDeleted(h);
    EXPECT_EQ(page->model()->rowCount(), 3001);
    EXPECT_EQ(child<QLabel>(page, "deletedCountLabel")->text(), "3001 deleted entries");
    // Counts all widgets below the page at any depth. One widget per row would give at least 3001,
    // so the limit of 60 leaves room only for the page's fixed controls.
    EXPECT_LT(page->findChildren<QWidget*>().size(), 60);
}
