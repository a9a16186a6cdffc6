/*
 * Checks the stored order and primary choice of photographs within an entry's category, through
 * the storage operations that reorder, choose and delete. A shared fixture builds one entry on a
 * controlled clock, so recorded times can be foreseen, and reads tables directly to see what an
 * operation really wrote. The tests cover the first write creating the table, refusals and
 * malformed rows leaving everything unchanged, reads that write nothing, and agreement between two
 * ways of reading. The last test makes writes fail one after another and accepts either the old
 * state or the complete new one.
 */
#include "photo_test_data.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/sqlite_db.h"
#include "photos/photo_presentation_store.h"
#include "support/test_support.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// One entry with three leaf photographs (added at times 1001, 1002, 1003) and one whole-plant photograph,
// on a pinned clock that advances by one per reading.
class PresentationStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock holds a pointer to this fixture, so TearDown must put the real one back before
        // the fixture goes away.
        setClockForTesting([this] { return ++now; });
        PlantStorage& s = storage();
        plant = makePlant(s, "Cornus florida");
        s.save(plant, "create");
        // Set after saving, so readings taken while the entry was made do not shift the
        // photographs' times.
        now = 1000;
        for (int i = 0; i < 3; ++i)
            leaves.append(s.addPhoto(plant, "leaf", pngBytes(), "png", QStringLiteral("Leaf %1").arg(i)));
        whole = s.addPhoto(plant, "whole", pngBytes(), "png", "Whole");
    }
    void TearDown() override
    {
        // Also runs when an unexpected exception leaves the fault loop early; an armed fault could
        // otherwise reach the next test.
        FileOps::disarmFault();
        resetClockForTesting();
    }
    PlantStorage& storage() { return lib.storage(); }

    QStringList leafIds() const { return {leaves[0].id, leaves[1].id, leaves[2].id}; }

    bool tableExists()
    {
        return storage().withDatabase([](SqliteDb& db) { return PhotoPresentationStore::tableExists(db); });
    }
    // Stored records ordered by display order, or by photograph id for ties.
    QList<PhotoPresentation> stored()
    {
        // The order readAll returns is not relied on; the sort makes lists comparable with ==, and
        // the identifier settles equal display orders.
        QList<PhotoPresentation> out =
            storage().withDatabase([](SqliteDb& db) { return PhotoPresentationStore::readAll(db); });
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            return a.displayOrder != b.displayOrder ? a.displayOrder < b.displayOrder : a.photoId < b.photoId;
        });
        return out;
    }
    QStringList lastAudit()
    {
        return storage().withDatabase([](SqliteDb& db) {
            auto st = db.prepare("SELECT plant_id, event, details, at FROM audit ORDER BY seq DESC LIMIT 1");
            st.step();
            return QStringList{st.text(0), st.text(1), st.text(2), st.text(3)};
        });
    }
    int auditCount()
    {
        return storage().withDatabase([](SqliteDb& db) {
            auto st = db.prepare("SELECT COUNT(*) FROM audit");
            st.step();
            return int(st.int64(0));
        });
    }
    // Everything these operations may touch, as text.
    QString dump()
    {
        // Fixed sort orders make equal contents give equal text, so tests can compare whole states
        // as strings. The presentation table is read if it exists, because a query on a missing
        // table would fail; creating it, even empty, therefore also changes the text.
        return storage().withDatabase([](SqliteDb& db) {
            QString out;
            const auto add = [&](const char* sql) {
                auto st = db.prepare(sql);
                while (st.step()) {
                    for (int c = 0; c < st.columnCount(); ++c)
                        out += st.text(c) + u'|';
                    out += u'\n';
                }
                out += QStringLiteral("--\n");
            };
            add("SELECT * FROM photos ORDER BY id");
            add("SELECT * FROM audit ORDER BY seq");
            if (PhotoPresentationStore::tableExists(db))
                add("SELECT * FROM photo_presentation ORDER BY photo_id");
            return out;
        });
    }
    void exec(const char* sql)
    {
        storage().withDatabase([&](SqliteDb& db) { db.exec(sql); });
    }

    TempLibrary lib;
    qint64 now = 0;
    Plant plant;
    QList<Photo> leaves;
    Photo whole;
};

} // namespace

TEST_F(PresentationStore, FirstReorderCreatesTheTableAndStoresOnlyItsGroup)
{
    ASSERT_FALSE(tableExists());
    now = 5000;
    const auto result = storage().reorderPhotos(plant.id, "leaf", {leaves[2].id, leaves[0].id, leaves[1].id});
    ASSERT_EQ(result.size(), 3);
    EXPECT_EQ(idsOf(result), (QStringList{leaves[2].id, leaves[0].id, leaves[1].id}));
    EXPECT_TRUE(result[1].isPrimary); // the oldest photograph was and stays primary
    EXPECT_EQ(stored(), result);
    // The clock advances with each reading, so equal times mean that the whole group shares one
    // reading.
    for (const PhotoPresentation& r : result)
        EXPECT_EQ(r.updatedAt, result[0].updatedAt);
    // The time is compared with itself here, since its exact value depends on how often the clock
    // is read; the next line sets its lower bound.
    EXPECT_EQ(lastAudit(), (QStringList{plant.id, "photo-reorder:leaf", "Reordered 3 photographs", lastAudit()[3]}));
    EXPECT_GT(lastAudit()[3].toLongLong(), 5000);

    // A read returns the stored group unchanged and computes the untouched one.
    const auto read = storage().readPhotoPresentation(storage().photos(plant.id));
    EXPECT_TRUE(read.contains(result[0]));
    // The whole-plant photograph has no stored row: order 0, primary and time 0 are computed.
    EXPECT_TRUE(read.contains(PhotoPresentation{whole.id, 0, true, 0}));
}

TEST_F(PresentationStore, DeletingThePrimaryRenumbersAndPromotesTheNextButKeepsTheFile)
{
    // Choosing a primary stores the group without changing its order, so leaf 1 is primary in the
    // middle when it is deleted.
    const auto before = storage().setPrimaryPhoto(plant.id, "leaf", leaves[1].id);
    EXPECT_EQ(idsOf(before), leafIds());
    EXPECT_EQ(lastAudit().mid(0, 3), (QStringList{plant.id, "photo-primary:leaf", leaves[1].id}));

    const Photo deleted = storage().deletePhoto(plant.id, "leaf", leaves[1].id);
    EXPECT_EQ(deleted, leaves[1]);
    // Leaves 0 and 2 remain, renumbered from 0, 2 to 0, 1, and the first of them becomes primary.
    const auto after = stored();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].photoId, leaves[0].id);
    EXPECT_EQ(after[0].displayOrder, 0);
    EXPECT_TRUE(after[0].isPrimary);
    EXPECT_EQ(after[1].photoId, leaves[2].id);
    EXPECT_EQ(after[1].displayOrder, 1);
    EXPECT_FALSE(after[1].isPrimary);
    EXPECT_EQ(lastAudit().mid(0, 3), (QStringList{plant.id, "photo-delete:leaf", leaves[1].id}));
    EXPECT_EQ(storage().photos(plant.id).size(), 3);
    EXPECT_TRUE(QFile::exists(storage().photoFile(deleted)));
}

TEST_F(PresentationStore, DeletingFromANeverStoredGroupStoresTheRest)
{
    storage().deletePhoto(plant.id, "leaf", leaves[0].id);
    const auto after = stored();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(idsOf(after), (QStringList{leaves[1].id, leaves[2].id}));
    EXPECT_TRUE(after[0].isPrimary);
}

TEST_F(PresentationStore, ChoosingTheCurrentPrimaryAgainRewritesNothingButIsAudited)
{
    storage().reorderPhotos(plant.id, "leaf", leafIds());
    const auto records = stored();
    const int audits = auditCount();
    // The jump makes a rewrite visible: new records would carry a time above 900000.
    now = 900000;
    const auto result = storage().setPrimaryPhoto(plant.id, "leaf", leaves[0].id);
    EXPECT_EQ(result, records);
    EXPECT_EQ(stored(), records); // the old times are still there
    EXPECT_EQ(auditCount(), audits + 1);
}

TEST_F(PresentationStore, RefusedOperationsChangeNothing)
{
    const QString untouched = dump();
    const struct {
        const char* name;
        std::function<void()> operation;
        const char* message;
    } cases[] = {
        {"delete in the wrong category", [&] { storage().deletePhoto(plant.id, "whole", leaves[0].id); },
         "Photograph not found in the requested category."},
        {"delete of another entry's photograph", [&] { storage().deletePhoto("other", "leaf", leaves[0].id); },
         "Photograph not found in the requested category."},
        {"primary from another category", [&] { storage().setPrimaryPhoto(plant.id, "leaf", whole.id); },
         "Selected primary photograph is not in this category."},
        {"order with a repeat",
         [&] {
             storage().reorderPhotos(plant.id, "leaf", {leaves[0].id, leaves[0].id, leaves[1].id});
         },
         "Photograph order must contain every current ID exactly once."},
        {"order with one missing",
         [&] {
             storage().reorderPhotos(plant.id, "leaf", {leaves[0].id, leaves[1].id});
         },
         "Photograph order must contain every current ID exactly once."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure<StateError>(c.operation), QString::fromUtf8(c.message)) << c.name;
        EXPECT_EQ(dump(), untouched) << c.name;
        EXPECT_FALSE(tableExists()) << c.name; // even the table's creation was rolled back
    }
}

TEST_F(PresentationStore, ReadWritesNothingAndNeverCreatesTheTable)
{
    const auto before = treeFingerprint(lib.root());
    const auto read = storage().readPhotoPresentation(leaves.mid(0, 2));
    // Sorted by identifier; the older photograph comes first and is primary.
    QList<PhotoPresentation> expected = {PhotoPresentation{leaves[0].id, 0, true, 0},
                                         PhotoPresentation{leaves[1].id, 1, false, 0}};
    // Identifiers need not rise with age, so the expected list is sorted the way the read returns
    // it.
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.photoId < b.photoId; });
    EXPECT_EQ(read, expected);
    EXPECT_FALSE(tableExists());
    EXPECT_EQ(treeFingerprint(lib.root()), before);
}

// The per-entry read (detail page, editor) gives the whole-table read's result for the entry's
// photographs: before any row is stored, with stored groups out of order, with another entry's rows
// beside them, and with rows of photographs that are gone.
TEST_F(PresentationStore, EntryReadAgreesWithTheWholeTableRead)
{
    PlantStorage& s = storage();
    Plant other = makePlant(s, "Acer rubrum");
    s.save(other, "create");
    const Photo otherLeaf = s.addPhoto(other, "leaf", pngBytes(), "png", "Other leaf");
    s.addPhoto(other, "leaf", pngBytes(), "png", "Other leaf 2");
    // Uses the whole-table read as the reference and asks for one record per photograph, so rows
    // of other entries or of missing photographs must not add any.
    auto agree = [&](const char* stage) {
        SCOPED_TRACE(stage);
        const QList<Photo> photos = s.photos(plant.id);
        const QList<PhotoPresentation> wholeTable = s.readPhotoPresentation(photos);
        EXPECT_EQ(s.readEntryPhotoPresentation(plant.id, photos), wholeTable);
        EXPECT_EQ(wholeTable.size(), photos.size());
    };
    agree("no table");
    s.reorderPhotos(plant.id, "leaf", {leaves[2].id, leaves[0].id, leaves[1].id});
    s.setPrimaryPhoto(other.id, "leaf", otherLeaf.id);
    agree("stored groups of two entries");
    s.withDatabase([&](SqliteDb& db) {
        // Leaf 0 is stored at 1 and moves to 3, leaving orders 0, 2 and 3: a gap, and a different
        // sequence of leaves.
        db.prepare("UPDATE photo_presentation SET display_order = display_order * 3 WHERE photo_id = ?")
            .bind(1, leaves[0].id)
            .run();
        db.exec("PRAGMA foreign_keys = OFF");
        db.prepare("INSERT INTO photo_presentation VALUES(?, 0, 1, 5)").bind(1, QStringLiteral("gone")).run();
        db.exec("PRAGMA foreign_keys = ON");
        return 0;
    });
    agree("gaps and an orphan row");
    s.deletePhoto(plant.id, "leaf", leaves[1].id);
    agree("after a deletion");
}

// Rows written by another tool into a table without the column checks.
TEST_F(PresentationStore, MalformedStoredRowsFailEveryOperationAndChangeNothing)
{
    const struct {
        const char* name;
        const char* values;
        const char* layoutMessage; // what the group operations raise
        const char* readMessage;   // what the read raises
    } cases[] = {
        {"order as text", "(?1, 'x', 1, 0)", "Invalid photo presentation metadata.",
         "Invalid photo presentation metadata."},
        {"order as real", "(?1, 1.5, 1, 0)", "Invalid photo presentation metadata.",
         "Invalid photo presentation metadata."},
        {"negative order", "(?1, -1, 1, 0)", "Invalid photo presentation metadata.",
         "Invalid photo presentation metadata."},
        {"primary 2", "(?1, 0, 2, 0)", "Invalid photo presentation metadata.", "Invalid photo presentation metadata."},
        {"primary null", "(?1, 0, NULL, 0)", "Invalid photo presentation metadata.",
         "Invalid photo presentation metadata."},
        {"negative time", "(?1, 0, 1, -7)", "Invalid photo presentation metadata.",
         "Invalid photo presentation metadata."},
        {"duplicate record", "(?1, 0, 1, 0), (?1, 1, 0, 0)", "Duplicate presentation metadata.",
         "Duplicate photograph presentation metadata."},
    };
    for (const auto& c : cases) {
        exec("DROP TABLE IF EXISTS photo_presentation");
        // The columns have no declared type, so SQLite keeps 'x' as text and 1.5 as a real, and
        // without a key the duplicate row is accepted as well.
        exec("CREATE TABLE photo_presentation(photo_id, display_order, is_primary, updated_at)");
        storage().withDatabase([&](SqliteDb& db) {
            const QByteArray sql = QByteArray("INSERT INTO photo_presentation VALUES ") + c.values;
            auto st = db.prepare(sql.constData());
            st.bind(1, leaves[0].id);
            st.run();
        });
        // Taken after the bad rows are in, so the comparison below also shows that no operation
        // repairs or removes them.
        const QString untouched = dump();
        const QString message = QString::fromUtf8(c.layoutMessage);
        // The requests themselves are valid, so the stored rows are what makes them fail. The
        // group operations are checked for AppError and the read for FormatError; a duplicate is
        // worded differently in the two.
        EXPECT_EQ(failure<AppError>([&] { storage().reorderPhotos(plant.id, "leaf", leafIds()); }), message) << c.name;
        EXPECT_EQ(failure<AppError>([&] { storage().setPrimaryPhoto(plant.id, "leaf", leaves[1].id); }), message)
            << c.name;
        EXPECT_EQ(failure<AppError>([&] { storage().deletePhoto(plant.id, "leaf", leaves[1].id); }), message) << c.name;
        EXPECT_EQ(failure<FormatError>([&] { storage().readPhotoPresentation(leaves); }),
                  QString::fromUtf8(c.readMessage))
            << c.name;
        EXPECT_EQ(dump(), untouched) << c.name;
    }
}

TEST_F(PresentationStore, ClosedLibraryRefusesEveryOperation)
{
    lib.reopen();
    // Constructed on the same folder but not opened, so its operations must refuse before doing
    // any work.
    PlantStorage closed(lib.root());
    const QString unavailable = QStringLiteral("Library access is currently unavailable.");
    EXPECT_EQ(failure<StateError>([&] { closed.readPhotoPresentation(leaves); }), unavailable);
    EXPECT_EQ(failure<StateError>([&] { closed.deletePhoto(plant.id, "leaf", leaves[0].id); }), unavailable);
    EXPECT_EQ(failure<StateError>([&] { closed.reorderPhotos(plant.id, "leaf", leafIds()); }), unavailable);
    EXPECT_EQ(failure<StateError>([&] { closed.setPrimaryPhoto(plant.id, "leaf", leaves[0].id); }), unavailable);
}

// A failed write anywhere inside an operation leaves the library exactly as it was; one that gets through
// leaves the complete new state. Each round starts from a copy of the same database file and is checked
// through a fresh connection.
TEST_F(PresentationStore, FaultLoopLeavesOldOrNewState)
{
    storage().reorderPhotos(plant.id, "leaf", leafIds()); // a stored group, so every step has rows to change
    const QString database = lib.root() + QStringLiteral("/plants.sqlite");
    lib.reopen();
    // These bytes are the starting point of every round, and old is the text they must read back
    // as.
    const QByteArray pristine = readAll(database);
    const QString old = dump();
    // The library is reopened before its file is overwritten. A leftover journal must go, because
    // SQLite could otherwise roll it back into the new contents. The clock is set to the same
    // value each time, so a repeated operation writes identical times and can be compared with the
    // clean run. A failed ASSERT here leaves the lambda, not the test.
    const auto restore = [&] {
        lib.reopen();
        QFile::remove(database + QStringLiteral("-journal"));
        QFile file(database);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(pristine), pristine.size());
        file.close();
        now = 7000;
    };
    const struct {
        const char* name;
        std::function<void(PlantStorage&)> operation;
    } operations[] = {
        {"delete", [&](PlantStorage& s) { s.deletePhoto(plant.id, "leaf", leaves[0].id); }},
        {"reorder",
         [&](PlantStorage& s) {
             s.reorderPhotos(plant.id, "leaf", {leaves[2].id, leaves[1].id, leaves[0].id});
         }},
        {"primary", [&](PlantStorage& s) { s.setPrimaryPhoto(plant.id, "leaf", leaves[2].id); }},
    };
    for (const auto& op : operations) {
        restore();
        // A run without faults gives the new state; it must differ from the old, or the
        // comparisons below would prove nothing.
        op.operation(storage());
        lib.reopen();
        const QString changed = dump();
        ASSERT_NE(changed, old) << op.name;
        for (bool persistent : {false, true}) {
            // No upper limit is written: n rises until a round ends without hitting the fault,
            // which means n lies beyond the operation's last fault point. That final round is
            // still checked like the others.
            for (int n = 1;; ++n) {
                restore();
                PlantStorage& s = storage();
                FileOps::armFault(n, persistent);
                bool failed = false;
                try {
                    op.operation(s);
                } catch (const AppError&) {
                    failed = true;
                }
                // The flag is read before disarming, and disarming comes before the library is
                // reopened and dumped, so the checks run without a fault.
                const bool hit = FileOps::faultWasHit();
                FileOps::disarmFault();
                lib.reopen();
                // A fault that was hit need not make the operation fail; what counts is that an
                // exception goes with the old state and a normal return with the new.
                ASSERT_EQ(dump(), failed ? old : changed) << op.name << " fault " << n << " persistent " << persistent;
                // Equal text does not rule out damage to the file's structure, which this check
                // looks for; a sound database yields the single row ok.
                const QString integrity = storage().withDatabase([](SqliteDb& db) {
                    auto st = db.prepare("PRAGMA integrity_check");
                    st.step();
                    return st.text(0);
                });
                ASSERT_EQ(integrity, "ok");
                if (!hit)
                    break;
            }
        }
    }
}
