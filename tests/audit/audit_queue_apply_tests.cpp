/*
 * Checks both ends of a library audit without any network: how a batch of the course list becomes
 * a queue of tasks, and how ticked items of a finished report become a plan for the editor. The
 * queue tests store a few plants, build tasks from them and then start a run, which writes the
 * queue and its progress to disk. The apply tests share a fixture whose report fits its stored
 * plant exactly; each refusal spoils one detail of it first. Preparing a plan works on a copy, so
 * the stored entry must be unchanged afterwards, whether the plan was made or refused.
 */
#include "audit/audit_apply.h"
#include "audit/audit_fixture.h"
#include "audit/audit_queue.h"
#include "core/file_ops.h"
#include "storage/nc_cpp_batches.h"
#include "support/test_support.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(AuditQueueTest, BatchesAreTheCourseListSections)
{
    loadReferenceAssets();
    const QList<AuditBatch> batches = AuditQueue::batches();
    // The next test takes the batch at index 1, so there have to be at least two.
    ASSERT_GE(batches.size(), 2);
    int covered = 0;
    for (int i = 0; i < batches.size(); ++i) {
        // Batch numbers count from 1 while the list counts from 0, so number 2 is found at index
        // 1.
        EXPECT_EQ(batches[i].number, i + 1);
        // First and last both belong to the batch: slots 5 to 8 would make a size of 4.
        EXPECT_EQ(batches[i].size, batches[i].last - batches[i].first + 1) << "sections are consecutive";
        covered += batches[i].size;
    }
    // Adding up the sizes shows that the batches together account for as many slots as the course
    // list has entries.
    EXPECT_EQ(covered, NcCppBatches::EntryCount);
    EXPECT_EQ(batches[0].label(),
              QStringLiteral("Batch 1 · %1 (NC CPP #1–%2)").arg(batches[0].section).arg(batches[0].last));
}

TEST(AuditQueueTest, ABatchQueuesItsSlotsWithEmptyPhotoCategoriesAndSkipReasons)
{
    loadReferenceAssets();
    TempLibrary lib;
    PlantStorage& storage = lib.storage();
    // The second batch is used so that slot numbers and list positions differ; with the first one,
    // a mix-up of the two would be harder to notice.
    const AuditBatch second = AuditQueue::batches()[1];
    const NcCppEntry first = *NcCppBatches::entry(second.first);
    const NcCppEntry next = *NcCppBatches::entry(second.first + 1);
    const NcCppEntry third = *NcCppBatches::entry(second.first + 2);

    // The name is stored in capitals behind two spaces, so the slot is only found if the match
    // ignores case and surrounding blanks.
    Plant withPhotos = makePlant(storage, QStringLiteral("  ") + first.scientificName.toUpper());
    storage.save(withPhotos, QStringLiteral("create"));
    storage.addPhoto(withPhotos, QStringLiteral("whole"), pngBytes(), QStringLiteral("png"), QStringLiteral("Me"));
    storage.addPhoto(withPhotos, QStringLiteral("leaf"), pngBytes(), QStringLiteral("png"), QStringLiteral("Me"));
    // Saved and then erased, so its name belongs to the batch's second slot but the entry must not
    // fill it.
    Plant deleted = makePlant(storage, next.scientificName);
    storage.save(deleted, QStringLiteral("create"));
    storage.erase(deleted);
    // This weed and the plant after it have no slot in the list. They must stay out of the batch
    // and come at the end of the whole-library queue.
    Plant other = makePlant(storage, QStringLiteral("Crabgrass"), QStringLiteral("Weed"));
    storage.save(other, QStringLiteral("create"));
    Plant outside = makePlant(storage, QStringLiteral("Musa basjoo"));
    storage.save(outside, QStringLiteral("create"));
    Plant inBatch = makePlant(storage, third.scientificName);
    storage.save(inBatch, QStringLiteral("create"));

    const QList<AuditTask> tasks = AuditQueue::build(storage.allPlants(true), storage.everyPhoto(), second.number);
    // Each slot gets a task, also where the library has no such plant. Those tasks carry a skip
    // reason in place of a plant, which keeps the total equal to the size of the batch.
    ASSERT_EQ(tasks.size(), second.size);
    EXPECT_EQ(tasks[0].slotNumber, second.first);
    ASSERT_TRUE(tasks[0].plant);
    EXPECT_EQ(tasks[0].plant->id, withPhotos.id);
    // Six categories less the two stored above, whole and leaf, leaves these four.
    EXPECT_EQ(tasks[0].missingPhotos, (QStringList{"bark_stem", "flower", "fruit", "propagation"}));
    EXPECT_FALSE(tasks[1].plant) << "a deleted entry is never queued";
    EXPECT_EQ(tasks[1].skipReason, next.scientificName + QStringLiteral(" is not in the library; skipped"));
    ASSERT_TRUE(tasks[2].plant);
    // The third plant has no photographs, so all six categories are missing.
    EXPECT_EQ(tasks[2].missingPhotos.size(), 6);

    // The whole library: every slot, then the entries outside the list.
    const QList<AuditTask> all = AuditQueue::build(storage.allPlants(true), storage.everyPhoto(), std::nullopt);
    // The two extra tasks are the weed and the plant outside the list. The erased entry adds none,
    // and the two plants that match a slot aren't repeated.
    ASSERT_EQ(all.size(), NcCppBatches::EntryCount + 2);
    // Minus one marks a task that belongs to no slot of the list.
    EXPECT_EQ(all[NcCppBatches::EntryCount].slotNumber, -1);
    EXPECT_EQ(all[NcCppBatches::EntryCount].plant->id, other.id);
    EXPECT_EQ(all[NcCppBatches::EntryCount + 1].plant->id, outside.id);
    // An unknown batch number is an error and doesn't quietly give an empty queue.
    EXPECT_THROW(AuditQueue::build({}, {}, 99), InvalidArgumentError);

    // Starting writes the queue and a fresh progress file carrying the batch number.
    EXPECT_EQ(AuditQueue::start(storage, second.number), second.size);
    EXPECT_EQ(LibraryAudit::queued(storage.root()).size(), second.size);
    const Json progress = LibraryAudit::status(storage.root());
    EXPECT_EQ(progress["batchNumber"], second.number);
    EXPECT_EQ(progress["completed"], 0);
    EXPECT_EQ(progress["total"], second.size);
    EXPECT_EQ(progress["status"], "running");
}

// A stored plant with a report of two conflicts, one missing value and one leaf photograph.
struct ApplyFixture {
    ApplyFixture()
    {
        loadReferenceAssets();
        PlantStorage& storage = lib.storage();
        plant = makePlant(storage, QStringLiteral("Acer rubrum"));
        plant.setField(4, QStringLiteral("Red Maple"));
        plant.setField(6, QStringLiteral("Shade"));
        storage.save(plant, QStringLiteral("create"));
        photoDir = LibraryAudit::reportDir(storage.root()) + QStringLiteral("/ai-images-42");
        FileOps::makeDirectories(photoDir);
        FileOps::writeAtomic(photoDir + QStringLiteral("/leaf.jpg"), pngBytes()); // the bytes are a PNG
        report.plantId = plant.id;
        report.latin = plant.latin;
        // Copied after the save, so the report and the stored entry agree and an untouched fixture
        // passes the check for changes.
        report.originalUpdatedAt = plant.updatedAt;
        // The original texts match the stored fields one by one. Index 1 is the finding for field
        // 6, which the trailing-space row below alters.
        report.findings = {
            {4, QStringLiteral("Red Maple"), QStringLiteral("Scarlet maple"), LibraryAudit::PossibleConflict, {}, {}},
            {6, QStringLiteral("Shade"), QStringLiteral("Full sun"), LibraryAudit::PossibleConflict, {}, {}},
            {7, QString(), QStringLiteral("Moist"), LibraryAudit::MissingValue, {}, {}}};
        // The extension says jpg, as the file name does, while the bytes are a PNG. The plan has
        // to go by the bytes.
        report.photos = {ResearchPhoto{QStringLiteral("leaf"),
                                       {},
                                       QStringLiteral("https://example.org/p"),
                                       QStringLiteral("A. Grower"),
                                       QStringLiteral("CC BY"),
                                       {},
                                       photoDir + QStringLiteral("/leaf.jpg"),
                                       QStringLiteral("jpg")}};
    }

    // Uses the report member as it is at the time of the call, so a test can alter it or the files
    // first and then see what is refused.
    AuditApplyCheck prepare(const QSet<QString>& fields, const QSet<QString>& photos)
    {
        return AuditApply::prepare(lib.storage(), report, fields, photos);
    }

    TempLibrary lib;
    Plant plant;
    QString photoDir;
    LibraryAuditReport report;
};

TEST(AuditApplyTest, TicksGoIntoACopyAndThePhotographGetsTheExtensionOfItsBytes)
{
    ApplyFixture f;
    auto& lib = f.lib;
    auto& plant = f.plant;
    // Two of the three findings are ticked; field 6 is left out to show that it isn't touched.
    const AuditApplyCheck check = f.prepare({QStringLiteral("4"), QStringLiteral("7")}, {QStringLiteral("leaf")});
    ASSERT_TRUE(check.plan) << check.refusal.toStdString();
    EXPECT_EQ(check.plan->copy.common, QStringLiteral("Scarlet maple")) << "field 4 keeps the common name in step";
    EXPECT_EQ(check.plan->copy.field(7), QStringLiteral("Moist"));
    EXPECT_EQ(check.plan->copy.field(6), QStringLiteral("Shade")) << "unticked findings stay";
    ASSERT_EQ(check.plan->photos.size(), 1);
    // The report said jpg, but the file's first bytes make it png.
    EXPECT_EQ(check.plan->photos[0].extension, QStringLiteral("png"));
    EXPECT_FALSE(check.plan->copy.fields.contains(QStringLiteral("_photo_origin_leaf")))
        << "origin marks wait for the editor's save";
    EXPECT_EQ(lib.storage().byId(plant.id)->field(7), QString()) << "nothing is written";
}

// Each row breaks one condition and names the exact refusal. A file that is gone, a path outside
// the audit folders and bytes that are no image all share PhotoMissing, because in each case there
// is no usable candidate to take over.
TEST(AuditApplyTest, EachRefusalExplainsItself)
{
    const struct {
        const char* what;
        std::function<void(ApplyFixture&)> arrange;
        QSet<QString> fields;
        QSet<QString> photos;
        QString refusal;
    } rows[] = {
        {"entry changed",
         [](ApplyFixture& t) { t.report.originalUpdatedAt += 1; },
         {"6"},
         {},
         AuditApply::PlantChanged},
        {"kind changed",
         [](ApplyFixture& t) { t.report.entryKind = QStringLiteral("Weed"); },
         {"6"},
         {},
         AuditApply::PlantChanged},
        {"entry gone",
         [](ApplyFixture& t) { t.report.plantId = QStringLiteral("nobody"); },
         {"6"},
         {},
         AuditApply::PlantGone},
        {"trailing space",
         [](ApplyFixture& t) { t.report.findings[1].original = QStringLiteral("Shade "); },
         {"6"},
         {},
         AuditApply::FieldChanged},
        {"field of another kind",
         [](ApplyFixture& t) {
             // This finding has field number 0 and is known by its text key instead, which is also
             // what the row ticks. It is refused although its original text is empty, just as the
             // plant's own value would be.
             t.report.findings.append(
                 {0, {}, QStringLiteral("x"), LibraryAudit::MissingValue, QStringLiteral("_other_plant_family"), {}});
         },
         {"_other_plant_family"},
         {},
         AuditApply::FieldChanged},
        {"photo file gone",
         [](ApplyFixture& t) { QFile::remove(t.photoDir + QStringLiteral("/leaf.jpg")); },
         {},
         {"leaf"},
         AuditApply::PhotoMissing},
        {"photo outside the audit folders",
         [](ApplyFixture& t) { t.report.photos[0].file = t.lib.root() + QStringLiteral("/plants.sqlite"); },
         {},
         {"leaf"},
         AuditApply::PhotoMissing},
        {"photo not an image",
         [](ApplyFixture& t) {
             // The file still exists under its expected name, so the refusal has to come from
             // looking at the content.
             FileOps::writeAtomic(t.photoDir + QStringLiteral("/leaf.jpg"), QByteArray("not an image at all"));
         },
         {},
         {"leaf"},
         AuditApply::PhotoMissing},
        {"photo added since",
         [](ApplyFixture& t) {
             // The row ticks field 6 as well and still expects PhotoAdded, so storing a photograph
             // must not be taken for a change of the entry or of its field.
             t.lib.storage().addPhoto(t.plant, QStringLiteral("leaf"), pngBytes(), QStringLiteral("png"),
                                      QStringLiteral("Me"));
         },
         {"6"},
         {"leaf"},
         AuditApply::PhotoAdded},
    };
    for (const auto& row : rows) {
        ApplyFixture f;
        row.arrange(f);
        // Read after the row was arranged, so the comparison at the end covers only what prepare
        // itself did.
        const Plant before = *f.lib.storage().byId(f.plant.id);
        const AuditApplyCheck check = f.prepare(row.fields, row.photos);
        EXPECT_FALSE(check.plan) << row.what;
        EXPECT_EQ(check.refusal, row.refusal) << row.what;
        EXPECT_EQ(f.lib.storage().byId(f.plant.id)->updatedAt, before.updatedAt) << row.what;
    }
}

TEST(AuditApplyBytes, ExtensionComesFromTheFirstBytes)
{
    // JPEG data starts with the bytes FF D8 FF; the zeros behind them only give the sample some
    // length.
    EXPECT_EQ(AuditApply::extensionForBytes(QByteArray("\xFF\xD8\xFF\xE0") + QByteArray(8, 0)), QStringLiteral("jpg"));
    EXPECT_EQ(AuditApply::extensionForBytes(pngBytes()), QStringLiteral("png"));
    // The length of 16 is passed because the text contains zero bytes, and QByteArray would
    // otherwise stop at the first one. The WEBP mark starts at byte 8, after RIFF and four size
    // bytes.
    EXPECT_EQ(AuditApply::extensionForBytes(QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16)), QStringLiteral("webp"));
    // A PNG signature is eight bytes long, so its first four alone aren't enough.
    EXPECT_FALSE(AuditApply::extensionForBytes(QByteArray("\x89PNG", 4)));
    // GIF is an image format too, but not one of the three that are accepted, so there is no
    // extension for it.
    EXPECT_FALSE(AuditApply::extensionForBytes(QByteArray("GIF89a......")));
}

} // namespace
