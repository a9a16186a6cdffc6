/*
 * Drives the plant detail page inside a harness window: a test stores entries and photographs,
 * pushes the page on the stack, waits for a finished reload and then reads the widgets by object
 * name. Loading runs beside the test, so one that changes the storage later notes
 * completedReloads() and waits for the count to rise before it looks again. Other tests go on from
 * the page to the photo viewer or the editor, and check which page is on top of the stack after a
 * save, a deletion, a refusal or a way back.
 */
#include "audit/audit_report_card_widget.h"
#include "audit/library_audit.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "editor_ui_support.h"
#include "entry/detail_photo_strip_widget.h"
#include "entry/editor_launch.h"
#include "entry/plant_detail_page.h"
#include "entry/plant_editor_page.h"
#include "photos/photo_gallery_viewer.h"
#include "photos/photo_presentation.h"
#include "photos/photo_thumbnail_widget.h"
#include "storage/catalog.h"
#include "support/sideways_photo.h"
#include "ui/collapsible_section.h"
#include "ui/dialogs.h"
#include "ui/theme.h"

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QToolButton>

namespace {
// Returns once the first reload is complete, so callers can read the widgets at once. The wait is
// an EXPECT because a fatal assertion cannot be used in a function that returns a value: after a
// timeout the test is marked failed but still goes on with the page as it is.
PlantDetailPage* openDetail(EditorHarness& h, const QString& id)
{
    auto* page = new PlantDetailPage(h.storage(), id, nullptr, AuditReportCardWidget::forDetailPage(h.storage()));
    h.stack->push(page);
    EXPECT_TRUE(waitFor([page] { return page->completedReloads() > 0; }));
    return page;
}

// Null when the page has no section of that name, which the tests use to check that a section
// without content is left out.
CollapsibleSection* section(QWidget* page, const QString& name)
{
    return child<CollapsibleSection>(page, name);
}

// Titles, like the bodies below, are compared as whole lists, so a missing, extra or misplaced row
// fails the test.
QStringList rowTitles(QWidget* section)
{
    return texts(section, "detailRowTitleLabel");
}
QStringList rowBodies(QWidget* section)
{
    return texts(section, "detailRowBodyLabel");
}
} // namespace

TEST(PlantDetail, PlantWithPhotographsShowsStripSectionsAndLinks)
{
    EditorHarness h;
    UrlRecorder browser;
    const Plant plant = h.addEntry("Acer rubrum", "Plant", [](Plant& p) {
        p.setField(4, "Red maple");
        // Blanks only, so no row is expected: the general section lists fields 2, 4 and 12 but not
        // 3. The spaces around field 12 are expected back unchanged, so blanks decide whether a
        // row exists, not how its text is shown.
        p.setField(3, "   ");
        p.setField(12, "  Full sun  ");
        p.setField(22, "Opposite");
        p.traits.set("Light", {"Full sun", "Partial shade"});
        p.fields.insert("_photo_credit_whole", "J. Student");
        // Paired with the origin "ai" on the next line, this credit must stay out of the user
        // citations, where J. Student alone is expected.
        p.fields.insert("_photo_credit_leaf", "Research robot");
        p.fields.insert("_photo_origin_leaf", "ai");
        // Three sources of which one may become a link: the https address is kept, while the plain
        // http address and the number are passed over without spoiling the rest of the list.
        p.fields.insert("_research_sources", R"(["https://extension.example/acer","http://plain.example",7])");
    });
    const Photo whole = h.addPhoto(plant, "whole", "Photo by J. Student");
    const Photo leaf1 = h.addPhoto(plant, "leaf");
    const Photo leaf2 = h.addPhoto(plant, "leaf", "Second leaf");
    // The second leaf becomes the primary one but must not move forward: the cards below are still
    // expected as leaf1, leaf2, with the primary mark on the latter.
    h.storage().setPrimaryPhoto(plant.id, "leaf", leaf2.id);

    PlantDetailPage* page = openDetail(h, plant.id);
    EXPECT_EQ(child<QLabel>(page, "detailTitleLabel")->text(), "Acer rubrum");
    EXPECT_TRUE(child<QLabel>(page, "latinNameLabel")->font().italic());
    EXPECT_EQ(child<QLabel>(page, "commonNameLabel")->text(), "Red maple");
    EXPECT_FALSE(child(page, "kindChip")->isVisible());
    EXPECT_EQ(child<QAbstractButton>(page, "editButton")->toolTip(), "Edit (password required)");

    // Cards come in category order, each category in display order, then placeholders for the empty ones.
    const QList<DetailPhotoCard*> cards = children<DetailPhotoCard>(page, "photoCard");
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0]->photo().id, whole.id);
    EXPECT_EQ(cards[1]->photo().id, leaf1.id);
    EXPECT_EQ(cards[2]->photo().id, leaf2.id);
    EXPECT_EQ(texts(cards[1], "photoCategoryLabel"), QStringList{"Leaves"});
    EXPECT_EQ(child(cards[1], "photoPrimaryWidget"), nullptr);
    EXPECT_NE(child(cards[2], "photoPrimaryWidget"), nullptr);
    EXPECT_EQ(child<QLabel>(cards[0], "photoCreditLabel")->text(), "Photo by J. Student");
    // The label follows the photograph's own credit: leaf1 was added without one, and the entry's
    // _photo_credit_leaf does not fill the gap.
    EXPECT_EQ(child(cards[1], "photoCreditLabel"), nullptr);
    // Whole plant and leaves have photographs, so the other four categories are the ones left with
    // a placeholder and a count of zero.
    EXPECT_EQ(texts(page, "photoPlaceholderLabel"),
              (QStringList{"Bark / stems (0)", "Flowers (0)", "Fruit (0)", "Propagation (0)"}));
    EXPECT_EQ(child<QScrollArea>(page, "photoStripScrollArea")->height(), 205);

    CollapsibleSection* general = section(page, "generalSection");
    ASSERT_NE(general, nullptr);
    EXPECT_TRUE(general->isExpanded());
    EXPECT_EQ(rowTitles(general), (QStringList{Catalog::label(2), Catalog::label(4), Catalog::label(12)}));
    EXPECT_EQ(rowBodies(general), (QStringList{"Acer rubrum", "Red maple", "  Full sun  "}));
    // The rows of a collapsed section exist already, so the next line can read them without
    // opening it.
    EXPECT_FALSE(section(page, "leavesSection")->isExpanded());
    EXPECT_EQ(rowBodies(section(page, "leavesSection")), QStringList{"Opposite"});
    EXPECT_EQ(rowBodies(section(page, "user_photograph_citationsSection")), QStringList{"J. Student"});
    EXPECT_EQ(rowBodies(section(page, "identification_traitsSection")),
              QStringList{QString::fromUtf8("Full sun · Partial shade")});

    CollapsibleSection* sources = section(page, "research_sources_separate_from_plant_informationSection");
    ASSERT_NE(sources, nullptr);
    // Opened explicitly, so the click on the link does not depend on the state the section starts
    // in.
    sources->setExpanded(true);
    const QList<QWidget*> links = children(sources, "researchSourceLink");
    ASSERT_EQ(links.size(), 1);
    click(links[0]);
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened[0], QUrl("https://extension.example/acer"));

    // A photograph opens the viewer on its own category.
    click(cards[2]);
    // The cast does not check the type, but a null result stays null through it, so the assertion
    // below still catches a viewer that did not open.
    auto* viewer = static_cast<PhotoGalleryViewer*>(dialogNamed("photoGalleryViewerDialog"));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->photo().id, leaf2.id);
    // The index counts within the category: leaf1 is 0 and leaf2 is 1. Counted over all three
    // cards it would be 2.
    EXPECT_EQ(viewer->index(), 1);
    EXPECT_EQ(child<QLabel>(viewer, "photoViewerTitleLabel")->text(), "Leaves");
    viewer->close();
}

TEST(PlantDetail, WeedWithoutPhotographsShowsItsKindLabels)
{
    EditorHarness h;
    const Plant weed = h.addEntry("Digitaria sanguinalis", "Weed", [](Plant& p) {
        p.fields.insert("_other_plant_family", "Poaceae");
        // Blanks count as no value here too: the details section is expected to hold the plant
        // family row and nothing else.
        p.fields.insert("_other_similar_species", "  ");
        p.traits.set("Light", {"Full sun"});
    });
    PlantDetailPage* page = openDetail(h, weed.id);
    EXPECT_TRUE(child(page, "kindChip")->isVisible());
    EXPECT_EQ(child<QAbstractButton>(page, "kindChip")->text(), QString::fromUtf8("Other · Weed"));
    EXPECT_TRUE(children(page, "photoCard").isEmpty());
    // A weed has its own set of six category labels, and without photographs each of them shows as
    // a placeholder.
    EXPECT_EQ(texts(page, "photoPlaceholderLabel"),
              (QStringList{"Whole weed (0)", "Leaves (0)", "Stems / roots (0)", "Flowers (0)", "Seeds / fruit (0)",
                           "Spread / growth stage (0)"}));
    CollapsibleSection* details = section(page, "weed_detailsSection");
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(details->isExpanded());
    EXPECT_EQ(rowTitles(details), QStringList{"Plant family"});
    EXPECT_EQ(section(page, "generalSection"), nullptr);
    EXPECT_EQ(section(page, "user_photograph_citationsSection"), nullptr);
    EXPECT_EQ(section(page, "research_sources_separate_from_plant_informationSection"), nullptr);
    EXPECT_TRUE(rowTitles(section(page, "identification_traitsSection")).isEmpty());
}

TEST(PlantDetail, MissingPhotographFileShowsTheBrokenImageAndTheRestWorks)
{
    EditorHarness h;
    const Plant plant = h.addEntry("Cornus florida");
    const Photo gone = h.addPhoto(plant, "flower", "Lost");
    h.addPhoto(plant, "fruit");
    // The file goes but the stored record stays, so the page still makes a card for it and shows
    // its credit, "Lost".
    FileOps::removeFile(h.storage().photoFile(gone), false);
    PlantDetailPage* page = openDetail(h, plant.id);
    QList<PhotoThumbnailWidget*> thumbs = children<PhotoThumbnailWidget>(page, "photoThumbnailWidget");
    ASSERT_EQ(thumbs.size(), 2);
    // Thumbnails may still be loading when the page's reload is complete. Waiting for "no longer
    // Loading" accepts either ending, and the checks below then tell Broken from Shown.
    EXPECT_TRUE(waitFor([&] {
        return thumbs[0]->state() != PhotoThumbnailWidget::State::Loading &&
               thumbs[1]->state() != PhotoThumbnailWidget::State::Loading;
    }));
    // Flowers come before fruit in category order, so the first thumbnail is the one whose file
    // was removed.
    EXPECT_EQ(thumbs[0]->state(), PhotoThumbnailWidget::State::Broken);
    EXPECT_EQ(thumbs[1]->state(), PhotoThumbnailWidget::State::Shown);
    EXPECT_EQ(texts(page, "photoCreditLabel"), QStringList{"Lost"});
    EXPECT_NE(section(page, "generalSection"), nullptr);
}

TEST(PlantDetail, APhotographTaggedAsTurnedShowsUpright)
{
    EditorHarness h;
    const Plant plant = h.addEntry("Acer rubrum");
    // Added through the storage directly because the test needs these very bytes: a picture whose
    // colours stand red above blue only once its turn is applied.
    h.storage().addPhoto(plant, "whole", sideways::jpeg(480, 240), "jpg", QString());
    PlantDetailPage* page = openDetail(h, plant.id);
    auto* thumb = child<PhotoThumbnailWidget>(page, "photoThumbnailWidget");
    ASSERT_NE(thumb, nullptr);
    ASSERT_TRUE(waitFor([&] { return thumb->state() == PhotoThumbnailWidget::State::Shown; }));
    // Grabs the widget as painted, so the check covers what the user sees and not just the decoded
    // image.
    const QImage shot = thumb->grab().toImage();
    EXPECT_TRUE(sideways::redAboveBlue(shot, shot.rect()));
}

TEST(PlantDetail, EditingReloadsThePageAndASecondEditStartsFromTheSavedValues)
{
    EditorHarness h;
    const Plant plant = h.addEntry("Ilex opaca");
    PlantDetailPage* page = openDetail(h, plant.id);
    click(child<QAbstractButton>(page, "editButton"));
    auto* editor = qobject_cast<PlantEditorPage*>(h.top());
    ASSERT_NE(editor, nullptr);
    auto* common = child<QPlainTextEdit>(editor, "field4Edit");
    ASSERT_NE(common, nullptr);
    common->setFocus();
    QTest::keyClicks(common, "American holly");
    // Noted before the click on save: taken afterwards, the count could already include the reload
    // that the save causes, and the wait would run out.
    const int reloads = page->completedReloads();
    click(child<QAbstractButton>(editor, "saveButton"));
    // Both conditions are needed: the page can be back on top before its reload is complete, with
    // the old common name still in the label.
    ASSERT_TRUE(waitFor([&] { return h.top() == page && page->completedReloads() > reloads; }));
    EXPECT_EQ(child<QLabel>(page, "commonNameLabel")->text(), "American holly");
    // What was typed into field 4 is read back as the entry's common name, from the storage and
    // not from the page.
    EXPECT_EQ(h.storage().byId(plant.id)->common, "American holly");

    click(child<QAbstractButton>(page, "editButton"));
    auto* second = qobject_cast<PlantEditorPage*>(h.top());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(child<QPlainTextEdit>(second, "field4Edit")->toPlainText(), "American holly");
    // Going back without saving changes nothing and still returns to the detail page.
    click(child<QAbstractButton>(second, "backButton"));
    EXPECT_TRUE(waitFor([&] { return h.top() == page; }));
    // Escape leaves the detail page as its back button does.
    child(page, "detailScrollArea")->setFocus();
    // The key goes to the widget with the focus, inside the page, so the test also covers Escape
    // reaching the page from there.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return h.top() == h.home; }));
}

TEST(PlantDetail, AnEntryDeletedElsewhereStillShows)
{
    EditorHarness h;
    Plant plant = h.addEntry("Quercus alba");
    PlantDetailPage* page = openDetail(h, plant.id);
    // Erasing keeps the record and marks it deleted, so the reload below still finds the entry and
    // its name.
    h.storage().erase(plant);
    const int reloads = page->completedReloads();
    page->reload();
    ASSERT_TRUE(waitFor([&] { return page->completedReloads() > reloads; }));
    EXPECT_EQ(child<QLabel>(page, "detailTitleLabel")->text(), "Quercus alba");
    EXPECT_TRUE(page->entry().deleted);
    // Shown as deleted, and not offered for editing.
    EXPECT_TRUE(child(page, "deletedEntryLabel")->isVisible());
    EXPECT_FALSE(child<QAbstractButton>(page, "editButton")->isEnabled());
}

TEST(PlantDetail, DeletingFromTheEditorClosesThePageAndNoEditorOpensOnADeletedEntry)
{
    EditorHarness h;
    const Plant plant = h.addEntry("Quercus alba");
    PlantDetailPage* page = openDetail(h, plant.id);
    click(child<QAbstractButton>(page, "editButton"));
    auto* editor = qobject_cast<PlantEditorPage*>(h.top());
    ASSERT_NE(editor, nullptr);
    // Queued before the click because the delete button asks for confirmation while the click is
    // being handled.
    DialogHooks::queueConfirmAnswer(true);
    click(child<QAbstractButton>(editor, "deleteEntryButton"));
    // Two pages have to go, the editor and the detail page under it, before the home page is on
    // top.
    ASSERT_TRUE(waitFor([&] { return h.top() == h.home; }));
    EXPECT_EQ(DialogHooks::lastNotice(), "Quercus alba was deleted.");
    EXPECT_TRUE(h.storage().byId(plant.id)->deleted);

    // A caller still holding the live copy cannot open an editor on the tombstone.
    int closed = 0;
    // The copy held here was made before the deletion and is not marked deleted, so the refusal
    // has to come from the stored state. The callback must still run, once, or a caller waiting
    // for the editor to close would wait forever.
    editEntry(h.home, h.storage(), plant, [&] { ++closed; });
    ASSERT_TRUE(waitFor([&] { return closed == 1; }));
    EXPECT_EQ(h.top(), h.home);
    EXPECT_EQ(DialogHooks::lastNotice(), "This entry has been deleted and can no longer be edited.");
}

TEST(PlantDetail, AnEditorOpenWhileTheEntryIsDeletedElsewhereRefusesToSave)
{
    EditorHarness h;
    Plant plant = h.addEntry("Cornus florida");
    PlantDetailPage* page = openDetail(h, plant.id);
    click(child<QAbstractButton>(page, "editButton"));
    auto* editor = qobject_cast<PlantEditorPage*>(h.top());
    ASSERT_NE(editor, nullptr);
    h.storage().erase(plant);
    // Read after the erase, so the comparison at the end shows whether the refused save touched
    // the record again.
    const qint64 stamped = h.storage().byId(plant.id)->updatedAt;
    auto* common = child<QPlainTextEdit>(editor, "field4Edit");
    common->setFocus();
    QTest::keyClicks(common, "Flowering dogwood");
    click(child<QAbstractButton>(editor, "saveButton"));
    // Saving does not finish within the click. Once the editor is idle again the refusal has been
    // reported and the notice can be read.
    ASSERT_TRUE(waitFor([&] { return editor->state().idle(); }));
    EXPECT_EQ(DialogHooks::lastNotice(),
              "Unable to save: Bad state: This entry has been deleted and can no longer be edited.");
    // The editor stays open after the refusal, so the typed text is not thrown away with it.
    EXPECT_EQ(h.top(), editor);
    const Plant stored = *h.storage().byId(plant.id);
    EXPECT_TRUE(stored.deleted);
    EXPECT_EQ(stored.common, plant.common);
    EXPECT_EQ(stored.updatedAt, stamped);
}

// Ctrl+E is the edit button: it opens the editor on a live entry and nothing on a tombstone.
TEST(PlantDetail, CtrlEOpensTheEditorOfALiveEntryOnly)
{
    EditorHarness h;
    // The keys below are sent to the application's focus widget, which is null while no window of
    // the program is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window));
    Plant live = h.addEntry("Ilex opaca");
    Plant gone = h.addEntry("Ilex vomitoria");
    h.storage().erase(gone);

    PlantDetailPage* tombstone = openDetail(h, gone.id);
    ASSERT_TRUE(waitFor([tombstone] { return tombstone->isVisible(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::ControlModifier);
    // There is no event to wait for when nothing should happen, so pending events are run once to
    // give an unwanted editor the chance to appear.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.top(), tombstone);
    // The tombstone's page is left first, so the second key press is tried with the live entry's
    // page alone above the home page.
    tombstone->leave();

    PlantDetailPage* page = openDetail(h, live.id);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return h.top() != page; }));
    EXPECT_EQ(h.top()->objectName(), "plantEditorPage");
}

// The keyboard's place among the photo cards is drawn: a ring in the accent colour on the focused card's edge.
TEST(PlantDetail, AFocusedPhotoCardShowsItsRing)
{
    EditorHarness h;
    const Plant plant = h.addEntry("Acer rubrum");
    h.addPhoto(plant, "whole");
    h.addPhoto(plant, "leaf");
    PlantDetailPage* page = openDetail(h, plant.id);
    // A widget reports the focus only while its window is active, so hasFocus() below depends on
    // this.
    QApplication::setActiveWindow(&h.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window));
    QApplication::processEvents();
    const QList<DetailPhotoCard*> cards = children<DetailPhotoCard>(page, "photoCard");
    ASSERT_EQ(cards.size(), 2);
    // Samples one point halfway down the left edge. Image width over card width is the screen's
    // pixel ratio, so the point lies one logical pixel in: a 200 wide card at ratio 2 gives a 400
    // wide image and x = 2.
    const auto edge = [](QWidget* card) {
        const QImage image = card->grab().toImage();
        return image.pixelColor(int(image.width() / card->width()), image.height() / 2);
    };
    const QColor accent = currentScheme().primary;
    // Adds up the differences of the three channels, which leaves room for blended edges: 10 + 10
    // + 10 = 30 still counts as near, 20 + 20 + 0 = 40 does not.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
    };
    // Checked before the focus moves, so the accent found afterwards must come from the focus and
    // not from the card's usual edge.
    EXPECT_FALSE(near(edge(cards[1]), accent));
    cards[1]->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(cards[1]->hasFocus());
    EXPECT_TRUE(near(edge(cards[1]), accent)) << edge(cards[1]).name().toStdString();
    EXPECT_FALSE(near(edge(cards[0]), accent));
}

// Once an audit's suggestions were taken over and saved, the report card counts only what still stands: the
// report file keeps its findings, but the entry now agrees with them.
TEST(PlantDetail, TheAuditCardCountsWhatTheEntryStillLacks)
{
    EditorHarness h;
    const Plant plant = h.addEntry("Acer rubrum", "Plant", [](Plant& p) {
        p.setField(6, "Shade");
        p.setField(8, "Clay");
    });
    LibraryAuditReport report;
    report.plantId = plant.id;
    report.latin = plant.latin;
    report.originalUpdatedAt = plant.updatedAt;
    report.checkedAt = 1750000000123000;
    report.taxonStatus = "NC State research reported a match (verify sources)";
    // Each finding holds the field number, the value at the time of the audit, the suggested value
    // and the kind. Two conflicts, one missing value and the two photographs added below make up
    // the first subtitle, 2 · 1 · 2.
    report.findings = {{6, "Shade", "Full sun", LibraryAudit::PossibleConflict, {}, {}},
                       {8, "Clay", "Loam", LibraryAudit::PossibleConflict, {}, {}},
                       {7, QString(), "Moist soil", LibraryAudit::MissingValue, {}, {}}};
    // The candidate pictures exist as files, and the report refers to them by full path.
    const QString folder = LibraryAudit::reportDir(h.storage().root()) + "/ai-images-5";
    FileOps::makeDirectories(folder);
    FileOps::writeAtomic(folder + "/leaf.png", pngBytes(40, 30));
    FileOps::writeAtomic(folder + "/fruit.png", pngBytes(40, 30));
    for (const char* category : {"leaf", "fruit"})
        report.photos.append(ResearchPhoto{category,
                                           "https://images.example.org/" + QString(category) + ".png",
                                           "https://images.example.org/page",
                                           "A. Grower",
                                           "CC BY 4.0",
                                           {},
                                           folder + "/" + category + ".png",
                                           "png"});
    // Written before the page opens, under the path that belongs to this plant's id, so the card
    // finds the report on the first load.
    FileOps::writeAtomic(LibraryAudit::reportFile(h.storage().root(), plant.id), json::compactUtf8(report.toJson()));

    PlantDetailPage* page = openDetail(h, plant.id);
    EXPECT_EQ(texts(page, "auditReportSubtitleLabel"),
              QStringList{"2 potential conflicts · 1 missing values · 2 photo candidates"});

    // What the report page and the editor save when one conflict, the missing value and the leaf photograph are
    // taken over (the case of a value does not matter to the audit either).
    Plant applied = *h.storage().byId(plant.id);
    // Differs from the suggested "Full sun" in case alone and must settle the conflict. Field 8
    // still says Clay against Loam, field 7 is filled and the leaf photograph is added, while the
    // fruit one is not: 1 · 0 · 1 remains.
    applied.setField(6, "full sun");
    applied.setField(7, "Moist soil");
    h.storage().save(applied, "edit");
    h.addPhoto(applied, "leaf", "A. Grower");
    // Noted after the storage changes, so the wait is for a reload that can see all of them.
    const int reloads = page->completedReloads();
    page->reload();
    ASSERT_TRUE(waitFor([&] { return page->completedReloads() > reloads; }));
    EXPECT_EQ(texts(page, "auditReportSubtitleLabel"),
              QStringList{"1 potential conflicts · 0 missing values · 1 photo candidates"});
    // The report page still gets the whole report.
    auto* card = child<AuditReportCardWidget>(page, "auditReportCardWidget");
    ASSERT_TRUE(card->report().has_value());
    // All three findings are still there, the settled ones included: the subtitle's count leaves
    // the report itself as it was read.
    EXPECT_EQ(card->report()->findings.size(), 3);
}
