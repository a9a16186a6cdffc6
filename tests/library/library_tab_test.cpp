/*
 * Drives one LibraryTab through its widgets, list model and signals, with real mouse and key
 * events. A fixture builds a fresh tab for each test; the tests then show it at a width that
 * selects the wide or narrow form, hand it plants and thumbnails, and read the resulting rows back
 * as a flat list of titles. Group headings, subgroup headings and entries share that list, so row
 * numbers move whenever a section opens or a search filters. Thumbnails are decoded in the
 * background, so those tests wait for the cache to settle before judging it.
 */
#include "library/library_list_model.h"
#include "library/library_tab.h"
#include "library/thumbnail_cache.h"
#include "sample_library.h"
#include "storage/entry_types.h"
#include "support/sideways_photo.h"
#include "support/test_support.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// The id is derived from the Latin name, so "Pinus taeda" gets "id-Pinus taeda", which the signal
// and role checks rely on. Names must therefore differ within one list. An empty foliage leaves
// field 6 unset rather than storing an empty text.
Plant entry(const QString& latin, const QString& habit, const QString& foliage = QString(),
            const QString& kind = EntryTypes::Plant)
{
    Plant p;
    p.id = QStringLiteral("id-") + latin;
    p.setField(2, latin);
    p.setField(5, habit);
    if (!foliage.isEmpty())
        p.setField(6, foliage);
    EntryTypes::setKind(p, kind);
    return p;
}

class LibraryTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tab = std::make_unique<LibraryTab>();
        // Attached before any data arrives, so each later insertion, removal or reset is checked
        // for consistency. In Fatal mode the first violation ends the test process instead of
        // adding a failure.
        tester = std::make_unique<QAbstractItemModelTester>(tab->listModel(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    // Waits until the window is really on screen, because visibility checks, clicks and painting
    // depend on it. The width decides the form: 1000 gives the wide one, 500 the narrow one.
    void show(int width, int height = 700)
    {
        tab->resize(width, height);
        tab->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
    }

    void setPlants(const QList<Plant>& plants, const QHash<QString, Photo>& thumbs = {})
    {
        // The lambda reads photoDir when the tab asks for a path, not when the data is set. A test
        // with photographs still has to fill photoDir first, as painting may ask at any time
        // afterwards.
        tab->setData(plants, thumbs, [this](const Photo& p) -> QString { return photoDir + u'/' + p.fileName; });
    }

    QStringList rowTitles() const
    {
        QStringList out;
        const auto* model = tab->listModel();
        for (int r = 0; r < model->rowCount(); ++r)
            out.append(model->index(r).data().toString());
        return out;
    }

    // Gives -1 for a missing title and the first match for a repeated one. In the wide form of
    // fewPlants(), "Evergreen" stands in rows 3 and 6, and this returns 3.
    int rowOf(const QString& title) const { return int(rowTitles().indexOf(title)); }

    void clickRow(int row)
    {
        auto* view = tab->findChild<QListView*>("libraryListView");
        const QModelIndex index = tab->listModel()->index(row);
        // Scrolling comes first because visualRect() is in viewport coordinates: for a row outside
        // the view, the click would land outside the visible area.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }

    QString text(const char* name) const { return tab->findChild<QLabel*>(name)->text(); }

    QList<Plant> fewPlants() const
    {
        Plant maple = entry("Acer rubrum", "Deciduous tree", "Deciduous");
        maple.common = QStringLiteral("Red Maple");
        // This word occurs in no name, habit or foliage, so a search that finds it proves that the
        // research sources are searched too.
        maple.fields.insert(QStringLiteral("_research_sources"),
                            QStringLiteral("[\"https://hortarchive.example/acer\"]"));
        // Each entry covers a different grouping case: a weed without a habit, trees with two
        // kinds of foliage, a habit naming both groundcover and shrub that must land in Ground
        // Covers, and an entry with nothing to group by.
        return {entry("Crabgrass", "", "", EntryTypes::Weed), entry("Pinus taeda", "Tree", "Evergreen"), maple,
                entry("Liriope muscari", "Evergreen groundcover shrub", "Evergreen"), entry("Mystery", "")};
    }

    QString photoDir;
    std::unique_ptr<LibraryTab> tab;
    // Declared last and so destroyed first, while the model it watches still exists.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

} // namespace

TEST_F(LibraryTabTest, WideLayoutShowsGroupsSubgroupsAndCounts)
{
    show(1000);
    setPlants(fewPlants());
    EXPECT_FALSE(tab->isNarrow());
    // Five entries become 13 rows: four group headings, four subgroup headings and the entries.
    // Mystery has no subgroup, so it follows its group heading directly.
    EXPECT_EQ(rowTitles(), QStringList({"Trees (2)", "Deciduous", "Acer rubrum", "Evergreen", "Pinus taeda",
                                        "Ground Covers (1)", "Evergreen", "Liriope muscari", "Other (1)", "Weeds",
                                        "Crabgrass", "Uncategorized (1)", "Mystery"}));
    EXPECT_EQ(text("entryCountLabel"), QStringLiteral("5 library entries - Local search only"));
    EXPECT_TRUE(tab->findChild<QWidget*>("columnHeaderWidget")->isVisible());
    EXPECT_EQ(text("latinColumnLabel"), QStringLiteral("Latin name"));
    const auto* model = tab->listModel();
    EXPECT_EQ(model->index(2).data(LibraryListModel::CommonRole).toString(), QStringLiteral("Red Maple"));
    EXPECT_EQ(model->index(2).data(LibraryListModel::IdRole).toString(), QStringLiteral("id-Acer rubrum"));
}

TEST_F(LibraryTabTest, SearchFiltersEveryTextAndShowsEmptyStates)
{
    show(1000);
    setPlants({});
    EXPECT_EQ(text("emptyStateLabel"), QStringLiteral("No entries yet. Use + to add your first plant."));
    EXPECT_TRUE(tab->findChild<QLabel*>("emptyStateLabel")->isVisible());

    setPlants(fewPlants());
    QSignalSpy changed(tab.get(), &LibraryTab::searchTextChanged);
    auto* search = tab->findChild<QLineEdit*>("searchEdit");
    EXPECT_EQ(search->placeholderText(), QStringLiteral("Search names, descriptions and traits"));
    QTest::keyClicks(search, "HORTARCHIVE");
    EXPECT_EQ(rowTitles(), QStringList({"Trees (1)", "Deciduous", "Acer rubrum"}));
    // The count follows the matches, not the five stored entries, and switches to the singular.
    EXPECT_EQ(text("entryCountLabel"), QStringLiteral("1 library entry - Local search only"));
    // One signal per typed letter, 11 in all, so the search reacts to every keystroke without
    // waiting for a pause.
    EXPECT_EQ(changed.size(), 11);
    EXPECT_EQ(changed.last().first().toString(), QStringLiteral("HORTARCHIVE"));
    EXPECT_EQ(tab->searchText(), QStringLiteral("HORTARCHIVE"));

    // Typing appends, so the query is now "HORTARCHIVEzzz". The library still has entries, which
    // is why the message differs from the one for an empty library.
    QTest::keyClicks(search, "zzz");
    EXPECT_EQ(text("emptyStateLabel"), QStringLiteral("No matching plants."));
    EXPECT_TRUE(tab->findChild<QLabel*>("emptyStateLabel")->isVisible());

    // The home screen restores its text without hearing it back.
    changed.clear();
    // Matches the common name "Red Maple" although case differs and spaces surround the text.
    tab->setSearchText(QStringLiteral("  red MAPLE "));
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(rowTitles().last(), QStringLiteral("Acer rubrum"));
}

// Escape empties the search and shows every entry again; with the field empty it goes on to the page.
TEST_F(LibraryTabTest, EscapeClearsTheSearch)
{
    show(1000);
    setPlants(fewPlants());
    const QStringList all = rowTitles();
    auto* search = tab->findChild<QLineEdit*>("searchEdit");
    search->setFocus();
    QTest::keyClicks(search, "HORTARCHIVE");
    // Without a search that really narrowed the list, the comparison after Escape would prove
    // nothing.
    ASSERT_NE(rowTitles(), all);
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(search->text(), QString());
    EXPECT_EQ(tab->searchText(), QString());
    EXPECT_EQ(rowTitles(), all);
    bool passedOn = false;
    // A local class cannot use the function's local variables, hence the pointer to the flag. The
    // filter sits on the tab, so it sees the key only if the search field leaves it unhandled and
    // Qt passes it to the parent. Returning false lets the event continue.
    struct Watcher : QObject {
        bool* seen;
        explicit Watcher(bool* s) : seen(s) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape)
                *seen = true;
            return false;
        }
    } watcher(&passedOn);
    tab->installEventFilter(&watcher);
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(passedOn);
    tab->removeEventFilter(&watcher);
}

TEST_F(LibraryTabTest, NarrowSectionsCollapseAndRememberTheirStatePerQuery)
{
    show(500);
    setPlants(fewPlants());
    ASSERT_TRUE(tab->isNarrow());
    EXPECT_EQ(rowTitles(), QStringList({"Trees", "Ground Covers", "Other", "Uncategorized"}));
    EXPECT_EQ(tab->listModel()->index(0).data(LibraryListModel::SubtitleRole).toString(), QStringLiteral("2 entries"));

    // Rows are looked up again before each click, since opening a section shifts those below:
    // Uncategorized starts at row 3 and stands at row 6 once Trees and Deciduous are open.
    clickRow(rowOf("Trees"));
    EXPECT_EQ(rowTitles(), QStringList({"Trees", "Deciduous", "Evergreen", "Ground Covers", "Other", "Uncategorized"}));
    clickRow(rowOf("Deciduous"));
    EXPECT_EQ(rowTitles().mid(0, 4), QStringList({"Trees", "Deciduous", "Acer rubrum", "Evergreen"}));
    clickRow(rowOf("Uncategorized")); // an unnamed subgroup shows its rows directly
    EXPECT_EQ(rowTitles().last(), QStringLiteral("Mystery"));

    // A query starts with everything expanded; clearing it brings back the remembered collapsed state.
    auto* search = tab->findChild<QLineEdit*>("searchEdit");
    QTest::keyClicks(search, "e");
    EXPECT_TRUE(rowTitles().contains("Pinus taeda"));
    // "Crabgrass" contains no "e", so it is found through something other than its name.
    EXPECT_TRUE(rowTitles().contains("Crabgrass"));
    search->clear();
    EXPECT_EQ(rowTitles(), QStringList({"Trees", "Deciduous", "Acer rubrum", "Evergreen", "Ground Covers", "Other",
                                        "Uncategorized", "Mystery"}));

    // A refresh of the home screen keeps it as well.
    setPlants(fewPlants());
    EXPECT_EQ(rowTitles().size(), 8);

    // Widening switches to the wide form, where nothing is collapsible.
    tab->resize(900, 700);
    EXPECT_FALSE(tab->isNarrow());
    EXPECT_EQ(rowTitles().size(), 13);
}

TEST_F(LibraryTabTest, RowsAndButtonEmitTheirRequests)
{
    show(1000);
    setPlants(fewPlants());
    QSignalSpy activated(tab.get(), &LibraryTab::plantActivated);
    clickRow(rowOf("Pinus taeda"));
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.first().first().toString(), QStringLiteral("id-Pinus taeda"));
    clickRow(rowOf("Trees (2)")); // headings are not entries
    EXPECT_EQ(activated.size(), 1);

    auto* view = tab->findChild<QListView*>("libraryListView");
    view->setFocus();
    // Makes the row current without a click, so the second activation can come only from the
    // Return key.
    view->setCurrentIndex(tab->listModel()->index(rowOf("Mystery")));
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_EQ(activated.size(), 2);
    EXPECT_EQ(activated.last().first().toString(), QStringLiteral("id-Mystery"));

    QSignalSpy add(tab.get(), &LibraryTab::addRequested);
    auto* button = tab->findChild<QToolButton*>("addResearchButton");
    EXPECT_EQ(button->toolTip(), QStringLiteral("Add / Research"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(add.size(), 1);
    tab->setAddButtonVisible(false);
    EXPECT_FALSE(button->isVisible());
}

TEST_F(LibraryTabTest, ThumbnailsLoadOnlyForVisibleRowsAndBadFilesShowThePlaceholder)
{
    loadReferenceAssets();
    TempLibrary library;
    PlantStorage& storage = library.storage();
    photoDir = storage.photoDir();
    generateSampleLibrary(storage, 60, 1, 5);
    QList<Plant> plants = storage.allPlants();
    QHash<QString, Photo> thumbs;
    // Keyed by plant, so an entry with several photographs keeps the last one inserted.
    for (const Photo& photo : storage.everyPhoto())
        thumbs.insert(photo.plantId, photo);
    // One photograph file gone, one overwritten with bytes that are no image, and one entry with a
    // thumbnail row whose file never existed.
    auto it = thumbs.begin();
    QFile::remove(storage.photoFile(it.value()));
    // Copied out because the later insert may rehash the table and invalidate the iterator.
    const QString goneId = it.key();
    ++it;
    {
        QFile f(storage.photoFile(it.value()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("garbage");
    }
    Photo ghost;
    ghost.plantId = plants.last().id;
    ghost.fileName = QStringLiteral("never-written.jpg");
    thumbs.insert(ghost.plantId, ghost);

    show(1000, 600);
    setPlants(plants, thumbs);
    ThumbnailCache* cache = tab->thumbnailCache();
    // Nothing is pending before the first request either, so the wait also requires at least one
    // decode.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache->decodeCount() > 0 && cache->pendingCount() == 0; }, 5000));
    // About seven rows fit in 600 units; far fewer than the 60 entries were decoded.
    EXPECT_LT(cache->decodeCount(), 20);

    auto* view = tab->findChild<QListView*>("libraryListView");
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    view->viewport()->repaint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache->pendingCount() == 0; }, 5000));
    for (const QString& id : {goneId, ghost.plantId}) {
        for (int r = 0; r < tab->listModel()->rowCount(); ++r) {
            const QModelIndex index = tab->listModel()->index(r);
            if (index.data(LibraryListModel::IdRole).toString() == id)
                view->scrollTo(index);
        }
        // repaint() paints at once, so requests made while painting are already pending when the
        // wait begins.
        view->viewport()->repaint();
        ASSERT_TRUE(QTest::qWaitFor([&] { return cache->pendingCount() == 0; }, 5000));
    }
    EXPECT_TRUE(cache->hasFailed(storage.photoFile(thumbs.value(goneId))));
    EXPECT_TRUE(cache->hasFailed(photoDir + QStringLiteral("/never-written.jpg")));
    EXPECT_FALSE(tab->grab().isNull());
}

TEST_F(LibraryTabTest, APhotographTaggedAsTurnedShowsUprightAtTheFullThumbnailSize)
{
    QTemporaryDir dir;
    photoDir = dir.path();
    {
        QFile f(photoDir + QStringLiteral("/side.jpg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(sideways::jpeg(480, 240));
    }
    // The decoded square is cut from the upright picture (240 × 480) at the full thumbnail width.
    const QImage square = ThumbnailCache::decode(photoDir + QStringLiteral("/side.jpg"));
    EXPECT_EQ(square.size(), QSize(ThumbnailCache::DecodeWidth, ThumbnailCache::DecodeWidth));
    EXPECT_TRUE(sideways::redAboveBlue(square, square.rect()));

    const Plant maple = entry("Acer rubrum", "Deciduous tree");
    Photo photo;
    photo.plantId = maple.id;
    photo.fileName = QStringLiteral("side.jpg");
    show(1000, 600);
    // With a single entry, the screenshot holds one photograph for paintedArea() to find.
    setPlants({maple}, {{maple.id, photo}});
    ThumbnailCache* cache = tab->thumbnailCache();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache->decodeCount() > 0 && cache->pendingCount() == 0; }, 5000));
    auto* view = tab->findChild<QListView*>("libraryListView");
    const QImage shot = view->viewport()->grab().toImage();
    const QRect tile = sideways::paintedArea(shot);
    EXPECT_NEAR(tile.width(), tile.height(), 2) << "the tile shows a square";
    EXPECT_TRUE(sideways::redAboveBlue(shot, tile)) << "the photograph is shown upright";
}

TEST_F(LibraryTabTest, RefreshKeepsTheScrollPosition)
{
    loadReferenceAssets();
    const QList<Plant> plants = generateSamplePlants(400, 9);
    show(1000, 600);
    setPlants(plants);
    auto* bar = tab->findChild<QListView*>("libraryListView")->verticalScrollBar();
    // The scroll bar clamps its value to the maximum, so the range must exceed 4321 for that
    // position to be reachable.
    ASSERT_GT(bar->maximum(), 5000);
    bar->setValue(4321);
    setPlants(plants);
    // Read without returning to the event loop, so the position has to be restored within
    // setPlants() itself.
    EXPECT_EQ(bar->value(), 4321);
}
