// The report card on the detail page, the report page and taking its suggestions over through the editor,
// driven offscreen as a user would.
#include "audit/audit_report_card_widget.h"
#include "audit/audit_report_page.h"
#include "audit/library_audit.h"
#include "core/file_ops.h"
#include "entry/editor_ui_support.h"
#include "entry/plant_detail_page.h"
#include "entry/plant_editor_page.h"
#include "photos/photo_thumbnail_widget.h"
#include "storage/catalog.h"
#include "support/sideways_photo.h"
#include "ui/collapsible_section.h"
#include "ui/dialogs.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QPushButton>
#include <QToolButton>
#include <QUrlQuery>

namespace {

// Each test builds one of these, giving it a library of its own. The constructor stores the plant
// first, then the candidate image, then a report stamped with that plant's data. A test that needs
// another report changes the public members and calls saveReport before it opens a page;
// openDetail and openReport then reach the pages by the route a user takes.
struct ReportHarness : EditorHarness {
    Plant plant;
    LibraryAuditReport report;
    QString photoFile;

    ReportHarness()
    {
        // Field 6 is filled and field 7 left empty, so the findings below can be one conflict and
        // one missing value. The typed credit names a leaf photograph that isn't stored, which
        // lets the first test check that saving a leaf photograph removes it.
        plant = addEntry(QStringLiteral("Acer rubrum"), QStringLiteral("Plant"), [](Plant& p) {
            p.setField(6, QStringLiteral("Shade"));
            p.fields.insert(QStringLiteral("_photo_credit_leaf"), QStringLiteral("typed credit"));
        });
        // The candidate has to lie in an ai-images folder below the report directory and exist on
        // disk, or applying it is refused as a missing photograph.
        const QString folder = LibraryAudit::reportDir(storage().root()) + QStringLiteral("/ai-images-5");
        FileOps::makeDirectories(folder);
        photoFile = folder + QStringLiteral("/leaf.png");
        FileOps::writeAtomic(photoFile, pngBytes(40, 30));
        report.plantId = plant.id;
        report.latin = plant.latin;
        // Must equal the stamp of the stored entry. Any later save of the entry makes the two
        // differ, and the page then refuses to apply the results.
        report.originalUpdatedAt = plant.updatedAt;
        // Microseconds since the epoch: dropping the last three digits gives the milliseconds
        // 1750000000123 that the last test hands to Qt.
        report.checkedAt = 1750000000123000;
        report.taxonStatus = QStringLiteral("NC State research reported a match (verify sources)");
        // One https and one plain http address, so the link test has one that may open and one
        // that may not. Their order is the order of the buttons on the page.
        report.sources = {QStringLiteral("https://plants.example.edu/acer"),
                          QStringLiteral("http://plain.example/acer")};
        report.warnings = {QStringLiteral("Photography rights must be reviewed before redistribution.")};
        // The order matters to the tests, which pick tick boxes by index: 0 is the conflict in
        // field 6, 1 the missing value in field 7. Each original text repeats what the entry holds
        // now, because a difference there counts as a change since the research.
        report.findings = {
            {6, QStringLiteral("Shade"), QStringLiteral("Full sun"), LibraryAudit::PossibleConflict, {}, {}},
            {7, QString(), QStringLiteral("Moist soil"), LibraryAudit::MissingValue, {}, {}}};
        // The photograph's page address is http although the image address is https, so the button
        // that opens the page can be tested for refusing it.
        report.photos = {ResearchPhoto{QStringLiteral("leaf"),
                                       QStringLiteral("https://images.example.org/leaf.png"),
                                       QStringLiteral("http://images.example.org/page"),
                                       QStringLiteral("A. Grower"),
                                       QStringLiteral("CC BY 4.0"),
                                       {},
                                       photoFile,
                                       QStringLiteral("png")}};
        saveReport();
    }

    // Overwrites the report file of this plant with the report as it now stands in memory. Changes
    // to the member after construction have no effect on the pages until this has run.
    void saveReport()
    {
        FileOps::writeAtomic(LibraryAudit::reportFile(storage().root(), plant.id), json::compactUtf8(report.toJson()));
    }

    PlantDetailPage* openDetail()
    {
        auto* page = new PlantDetailPage(storage(), plant.id, nullptr, AuditReportCardWidget::forDetailPage(storage()));
        stack->push(page);
        // The page fills itself in through a reload that ends later, so returning earlier would
        // let a test look at a card without its texts.
        EXPECT_TRUE(waitFor([page] { return page->completedReloads() > 0; }));
        return page;
    }

    // Goes through the detail page and a real click on its card. The result is null when the card
    // is missing or when the click left some other page on top, so callers assert on it before
    // using it.
    AuditReportPage* openReport()
    {
        PlantDetailPage* detail = openDetail();
        auto* card = child<AuditReportCardWidget>(detail, QStringLiteral("auditReportCardWidget"));
        // An expectation and not an assertion, because GoogleTest's fatal assertions can only be
        // used in functions returning void. The null check after it does the early exit.
        EXPECT_TRUE(card && card->isVisible());
        if (!card)
            return nullptr;
        QTest::mouseClick(card, Qt::LeftButton);
        return qobject_cast<AuditReportPage*>(top());
    }
};

// Picks a tick box by its position among those with the same object name. An index past the end
// gives null, for example index 1 on a page with a single photograph.
QCheckBox* box(QWidget* page, const QString& name, int index)
{
    const QList<QCheckBox*> boxes = children<QCheckBox>(page, name);
    return index < boxes.size() ? boxes[index] : nullptr;
}

// The whole path in one go: card, report, ticks, editor, save. It ticks field 7 and the photograph
// but leaves field 6 alone, so each later check can tell accepted suggestions from ignored ones.
TEST(AuditReportFlow, CardOpensTheReportAndTickedItemsAreSavedThroughTheEditor)
{
    ReportHarness h;
    PlantDetailPage* detail = h.openDetail();
    EXPECT_EQ(texts(detail, QStringLiteral("auditReportTitleLabel")),
              QStringList{QStringLiteral("Verification & Photo Recovery report")});
    // The three numbers come from the report built by the harness: field 6 is the conflict, field
    // 7 the missing value, and the leaf picture the only candidate.
    EXPECT_EQ(texts(detail, QStringLiteral("auditReportSubtitleLabel")),
              QStringList{QStringLiteral("1 potential conflicts · 1 missing values · 1 photo candidates")});

    QTest::mouseClick(child(detail, QStringLiteral("auditReportCardWidget")), Qt::LeftButton);
    auto* page = qobject_cast<AuditReportPage*>(h.top());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(texts(page, QStringLiteral("auditTitleLabel")), QStringList{QStringLiteral("Verification: Acer rubrum")});
    EXPECT_EQ(texts(page, QStringLiteral("fieldComparisonHeadingLabel")),
              QStringList{QStringLiteral("Field comparison (2)")});
    // Index 1 is the second finding. Its title joins the catalog's label for field 7 with the
    // wording for a missing value.
    EXPECT_EQ(texts(page, QStringLiteral("findingCheckBoxTitleLabel"))[1],
              Catalog::label(7) + QStringLiteral(" · Missing information"));
    // The empty original text of field 7 is shown as [blank], so the reader doesn't see a label
    // with nothing after it.
    EXPECT_EQ(texts(page, QStringLiteral("findingCurrentLabel")),
              (QStringList{QStringLiteral("Current: Shade"), QStringLiteral("Current: [blank]")}));
    EXPECT_EQ(texts(page, QStringLiteral("photoCreditLabel")),
              QStringList{QStringLiteral("Photographer: A. Grower · Rights: CC BY 4.0")});
    EXPECT_EQ(texts(page, QStringLiteral("taxonStatusLabel")),
              QStringList{QStringLiteral("NC State research reported a match (verify sources)")});
    EXPECT_TRUE(child(page, QStringLiteral("taxonCheckedIconLabel")));
    // The report has a warning, but the section starts closed because the research succeeded. A
    // failed report starts with it open, as a later test checks.
    EXPECT_FALSE(child<CollapsibleSection>(page, QStringLiteral("warningsSection"))->isExpanded());

    auto* review = child<QPushButton>(page, QStringLiteral("reviewSelectedButton"));
    EXPECT_FALSE(review->isEnabled()) << "nothing ticked";
    click(box(page, QStringLiteral("findingCheckBox"), 1));
    click(box(page, QStringLiteral("photoCheckBox"), 0));
    EXPECT_TRUE(review->isEnabled());
    // Selections are keyed by text: the field number written as a string, and the photograph's
    // category.
    EXPECT_EQ(page->selectedFields(), QSet<QString>{QStringLiteral("7")});
    EXPECT_EQ(page->selectedPhotos(), QSet<QString>{QStringLiteral("leaf")});

    // Has to be queued before the click, because taking over a photograph first asks about
    // permissions and the offscreen run has nobody to answer.
    DialogHooks::queueConfirmAnswer(true);
    click(review);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<PlantEditorPage*>(h.top()) != nullptr; }));
    auto* editor = qobject_cast<PlantEditorPage*>(h.top());
    // The editor starts with the ticked suggestion already filled in, the unticked field as it
    // was, and the photograph waiting as a pending one.
    EXPECT_EQ(editor->state().plant().field(7), QStringLiteral("Moist soil"));
    EXPECT_EQ(editor->state().plant().field(6), QStringLiteral("Shade"));
    ASSERT_EQ(editor->state().pending().size(), 1);
    EXPECT_EQ(h.storage().byId(h.plant.id)->field(7), QString()) << "nothing is written before the editor saves";
    // The old typed credit is still stored at this point, because it may only go together with the
    // save that brings the new photograph.
    EXPECT_TRUE(h.storage().byId(h.plant.id)->fields.contains(QStringLiteral("_photo_credit_leaf")));

    click(child<QPushButton>(editor, QStringLiteral("saveEntryButton")));
    ASSERT_TRUE(waitFor([&] { return h.top() == detail; })) << "the report page closes once the entry is saved";
    // Read again from storage, so the checks below see what was written and not the editor's own
    // copy.
    const Plant stored = *h.storage().byId(h.plant.id);
    EXPECT_EQ(stored.field(7), QStringLiteral("Moist soil"));
    EXPECT_EQ(stored.field(6), QStringLiteral("Shade"));
    // The save marks the leaf photograph's origin as ai and drops the typed credit, since the
    // photograph now carries a credit of its own.
    EXPECT_EQ(stored.fields.value(QStringLiteral("_photo_origin_leaf")), QStringLiteral("ai"));
    EXPECT_FALSE(stored.fields.contains(QStringLiteral("_photo_credit_leaf")));
    const QList<Photo> photos = h.storage().photos(h.plant.id);
    ASSERT_EQ(photos.size(), 1);
    EXPECT_EQ(photos[0].category, QStringLiteral("leaf"));
    // The credit is put together from the candidate's author and its rights text, with a dot
    // between them.
    EXPECT_EQ(photos[0].credit, QStringLiteral("A. Grower · CC BY 4.0"));
    // The first reload was the one openDetail waited for, so a count of two means that the save
    // caused another.
    EXPECT_TRUE(waitFor([&] { return detail->completedReloads() >= 2; })) << "the detail page reloads";
}

TEST(AuditReportFlow, APhotoCandidateTaggedAsTurnedShowsUpright)
{
    ReportHarness h;
    // Replaces the candidate before the page opens. The path still ends in .png while the bytes
    // are now a JPEG, so the thumbnail can't depend on the file name to decode it.
    FileOps::writeAtomic(h.photoFile, sideways::jpeg(480, 240));
    AuditReportPage* page = h.openReport();
    ASSERT_NE(page, nullptr);
    auto* thumb = child<PhotoThumbnailWidget>(page, QStringLiteral("candidateThumbnailWidget"));
    ASSERT_NE(thumb, nullptr);
    // The picture loads in the background; a grab taken before the Shown state would not contain
    // it, and the colour check would say nothing about its orientation.
    ASSERT_TRUE(waitFor([&] { return thumb->state() == PhotoThumbnailWidget::State::Shown; }));
    const QImage shot = thumb->grab().toImage();
    EXPECT_TRUE(sideways::redAboveBlue(shot, shot.rect()));
}

// Every row makes one thing stale, ticks the matching item and expects that one notice. A refusal
// must leave the report page on top and the stored entry and its photographs as they were.
TEST(AuditReportFlow, EachRefusalShowsItsNoticeAndWritesNothing)
{
    const struct {
        const char* what;
        std::function<void(ReportHarness&)> arrange;
        bool afterOpening; // the page already shows the report when this happens
        bool tickField;
        bool tickPhoto;
        QString notice;
    } rows[] = {
        {"entry saved since",
         [](ReportHarness& h) {
             // Field 9 isn't among the findings, yet the row expects a refusal: the new stamp from
             // the save is enough, whichever field was edited.
             Plant changed = *h.storage().byId(h.plant.id);
             changed.setField(9, QStringLiteral("edited elsewhere"));
             h.storage().save(changed, QStringLiteral("edit"));
         },
         true, true, false,
         QStringLiteral("Plant changed since verification. Rerun the audit before applying results.")},
        {"photograph added since", [](ReportHarness& h) { h.addPhoto(h.plant, QStringLiteral("leaf")); }, true, false,
         true, QStringLiteral("A photograph was added since the report. No existing photos will be replaced.")},
        {"temporary photograph gone", [](ReportHarness& h) { QFile::remove(h.photoFile); }, true, false, true,
         QStringLiteral("Temporary photo is missing; please rerun research.")},
        {"stored value has a trailing space the audit trimmed",
         [](ReportHarness& h) {
             Plant spaced = *h.storage().byId(h.plant.id);
             // The comparison with the stored text is exact. The report holds "Shade" and the
             // entry now "Shade " with a space at its end, and that counts as a changed field.
             spaced.fields.insert(QStringLiteral("6"), QStringLiteral("Shade "));
             h.storage().save(spaced, QStringLiteral("edit"));
             // Moves the report to the stamp of the entry just saved. Without this the row would
             // end at the refusal for a changed plant and never reach the field comparison. It
             // rewrites the report file, so this row is arranged before the page opens.
             h.report.originalUpdatedAt = spaced.updatedAt;
             h.saveReport();
         },
         false, true, false, QStringLiteral("A field changed since research. Rerun the audit.")},
    };
    for (const auto& row : rows) {
        // A new harness for each row keeps one row's edits, deleted files and open pages away from
        // the next.
        ReportHarness h;
        if (!row.afterOpening)
            row.arrange(h);
        AuditReportPage* page = h.openReport();
        ASSERT_NE(page, nullptr) << row.what;
        if (row.afterOpening)
            row.arrange(h);
        // Taken after the row has been arranged, so its own save or added photograph isn't
        // mistaken for something the refused click wrote.
        const Plant before = *h.storage().byId(h.plant.id);
        const int photosBefore = int(h.storage().photos(h.plant.id).size());
        if (row.tickField)
            click(box(page, QStringLiteral("findingCheckBox"), 0));
        if (row.tickPhoto)
            click(box(page, QStringLiteral("photoCheckBox"), 0));
        // The count is remembered before the click because notices of earlier rows are already in
        // it; only a higher number shows that this click raised one.
        const int notices = DialogHooks::noticeCount();
        click(child<QPushButton>(page, QStringLiteral("reviewSelectedButton")));
        ASSERT_TRUE(waitFor([&] { return DialogHooks::noticeCount() > notices; })) << row.what;
        EXPECT_EQ(DialogHooks::lastNotice(), row.notice) << row.what;
        EXPECT_EQ(h.top(), page) << row.what << ": no editor opens";
        // The button becomes usable again, perhaps a little after the notice, so this waits
        // instead of checking once.
        EXPECT_TRUE(waitFor([&] {
            return child<QPushButton>(page, QStringLiteral("reviewSelectedButton"))->isEnabled();
        })) << row.what;
        const Plant after = *h.storage().byId(h.plant.id);
        EXPECT_EQ(after.updatedAt, before.updatedAt) << row.what;
        EXPECT_EQ(int(h.storage().photos(h.plant.id).size()), photosBefore) << row.what;
    }
}

// Tries both ways of backing out: saying no to the permissions question, then saying yes and
// leaving the editor by its back button. Neither may store a photograph, and the tick has to
// survive both.
TEST(AuditReportFlow, LeavingTheEditorUnsavedReturnsToTheTickedReport)
{
    ReportHarness h;
    AuditReportPage* page = h.openReport();
    ASSERT_NE(page, nullptr);
    click(box(page, QStringLiteral("photoCheckBox"), 0));
    DialogHooks::queueConfirmAnswer(false);
    click(child<QPushButton>(page, QStringLiteral("reviewSelectedButton")));
    // Declining the permissions question opens nothing.
    ASSERT_TRUE(waitFor([&] { return !page->busy(); }));
    EXPECT_EQ(h.top(), page);

    // The first answer was used up by the declined attempt, so the second click needs one of its
    // own.
    DialogHooks::queueConfirmAnswer(true);
    click(child<QPushButton>(page, QStringLiteral("reviewSelectedButton")));
    ASSERT_TRUE(waitFor([&] { return qobject_cast<PlantEditorPage*>(h.top()) != nullptr; }));
    QWidget* editor = h.top();
    click(child<QToolButton>(editor, QStringLiteral("backButton")));
    // Compares with the very page opened at the start, so the tick checked next is the user's own
    // and not that of a page built anew.
    ASSERT_TRUE(waitFor([&] { return h.top() == page; }));
    EXPECT_TRUE(box(page, QStringLiteral("photoCheckBox"), 0)->isChecked());
    EXPECT_TRUE(child<QPushButton>(page, QStringLiteral("reviewSelectedButton"))->isEnabled());
    EXPECT_TRUE(h.storage().photos(h.plant.id).isEmpty());
}

TEST(AuditReportFlow, FailedReportShowsItsStatusWithWarningsOpen)
{
    ReportHarness h;
    // Turns the harness's report into one from a failed run: a failure status, no findings,
    // photographs or sources, and the reason as the only warning.
    h.report.taxonStatus = QStringLiteral("Research failed");
    h.report.findings.clear();
    h.report.photos.clear();
    h.report.sources.clear();
    h.report.warnings = {
        QStringLiteral("Research failed: Research response was incomplete. Requeue this plant to retry.")};
    // Must come before openReport, as the constructor has already written the successful report to
    // disk.
    h.saveReport();
    AuditReportPage* page = h.openReport();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(texts(page, QStringLiteral("taxonStatusLabel")), QStringList{QStringLiteral("Research failed")});
    EXPECT_TRUE(child(page, QStringLiteral("taxonFailedIconLabel")));
    // With nothing else to read, the reason for the failure has to be in view without another
    // click.
    EXPECT_TRUE(child<CollapsibleSection>(page, QStringLiteral("warningsSection"))->isExpanded());
    EXPECT_EQ(texts(page, QStringLiteral("warningLabel")), h.report.warnings);
    EXPECT_EQ(texts(page, QStringLiteral("noFindingsLabel")),
              QStringList{QStringLiteral("No supported field changes identified.")});
    EXPECT_EQ(texts(page, QStringLiteral("noPhotosLabel")),
              QStringList{QStringLiteral("No new photographs were found.")});
    // No findings means no tick boxes, so nothing can be selected and the button stays disabled.
    EXPECT_TRUE(children<QCheckBox>(page, QStringLiteral("findingCheckBox")).isEmpty());
    EXPECT_FALSE(child<QPushButton>(page, QStringLiteral("reviewSelectedButton"))->isEnabled());
}

TEST(AuditReportFlow, OnlyHttpsLinksOpenAndImageSearchesNameThePart)
{
    ReportHarness h;
    // Created before any link is clicked, so it catches the addresses the page would open and
    // keeps them in order.
    UrlRecorder browser;
    AuditReportPage* page = h.openReport();
    ASSERT_NE(page, nullptr);
    // The buttons used below sit inside these two sections, so both are opened first, as a user
    // would have to.
    child<CollapsibleSection>(page, QStringLiteral("researchSourcesSection"))->setExpanded(true);
    child<CollapsibleSection>(page, QStringLiteral("manualImageSearchSection"))->setExpanded(true);
    const QList<QToolButton*> sources = children<QToolButton>(page, QStringLiteral("openSourceButton"));
    // The http source still gets its button. The refusal happens at the click, which is why the
    // test clicks it and looks for an empty list.
    ASSERT_EQ(sources.size(), 2);
    click(sources[1]);                                                      // http://
    click(child<QPushButton>(page, QStringLiteral("openPhotoPageButton"))); // http://
    EXPECT_TRUE(browser.opened.isEmpty());
    click(sources[0]);
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened[0], QUrl(QStringLiteral("https://plants.example.edu/acer")));

    const QList<QPushButton*> searches = children<QPushButton>(page, QStringLiteral("imageSearchButton"));
    // One search for each of the six photograph categories, shown in the order of the categories;
    // index 2 is bark and stems.
    ASSERT_EQ(searches.size(), 6);
    EXPECT_EQ(searches[2]->text(), QStringLiteral("Bark / stems"));
    click(searches[2]);
    ASSERT_EQ(browser.opened.size(), 2);
    const QUrl search = browser.opened[1];
    EXPECT_EQ(search.scheme(), QStringLiteral("https"));
    EXPECT_EQ(search.path(), QStringLiteral("/search"));
    EXPECT_EQ(QUrlQuery(search).queryItemValue(QStringLiteral("tbm")), QStringLiteral("isch"));
    // Decoded in full before comparing, since the spaces and the slash may be percent-encoded in
    // the address. The query is the plant's scientific name followed by the text on the button.
    EXPECT_EQ(QUrlQuery(search).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
              QStringLiteral("Acer rubrum Bark / stems"));
}

TEST(AuditReportFlow, DetailPageWithoutAReportShowsNoCardAndResearchedTimeIsExact)
{
    ReportHarness h;
    // The harness wrote a report, so it's taken away before the detail page opens. The card still
    // exists as a widget then, but hidden and without a report.
    QFile::remove(LibraryAudit::reportFile(h.storage().root(), h.plant.id));
    PlantDetailPage* detail = h.openDetail();
    EXPECT_FALSE(child(detail, QStringLiteral("auditReportCardWidget"))->isVisible());
    EXPECT_FALSE(child<AuditReportCardWidget>(detail, QStringLiteral("auditReportCardWidget"))->report());

    // The expected text is made in local time here too, so the test holds in any time zone.
    // QDateTime goes down to milliseconds only, so the remaining microseconds need separate
    // handling.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(1750000000123, Qt::LocalTime);
    const QString base = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    EXPECT_EQ(AuditReportPage::researchedText(1750000000123000), base);
    // 1750000000123045 splits into 1750000000123 milliseconds and 45 microseconds, which are added
    // as the three digits 045. In the line before, the rest is 000 and nothing is added.
    EXPECT_EQ(AuditReportPage::researchedText(1750000000123045), base + QStringLiteral("045"));
}

} // namespace
