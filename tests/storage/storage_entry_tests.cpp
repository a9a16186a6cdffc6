/*
 * Exercises saving, erasing and reading entries of a PlantStorage in a temporary library. A save
 * applies the name rules, then writes the entry and its audit row together; the tests read the
 * entry back with byId() or allPlants() and the audit rows with plain SQL. Rows that a save would
 * not produce are inserted by SQL to test the readers. Armed faults and a lock held by another
 * process then check that an interrupted save leaves one whole state behind.
 */
#include "core/clock.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/sqlite_db.h"
#include "storage/entry_types.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {
struct AuditRow {
    QString plantId, event, details;
    qint64 at;
};

// Rows come in the order they were written, so index 0 is the oldest and last() the newest. The
// query yields at before details while the struct has them the other way round, hence text(3)
// ahead of int64(2).
QList<AuditRow> auditRows(PlantStorage& s)
{
    auto st = s.db().prepare("SELECT plant_id, event, at, details FROM audit ORDER BY seq");
    QList<AuditRow> out;
    while (st.step())
        out.append({st.text(0), st.text(1), st.text(3), st.int64(2)});
    return out;
}

// SQLite answers a sound database with the single row "ok"; otherwise the first row describes a
// problem, so one step is enough.
QString integrity(PlantStorage& s)
{
    auto st = s.db().prepare("PRAGMA integrity_check");
    st.step();
    return st.text(0);
}

QStringList latinNames(const QList<Plant>& plants)
{
    QStringList out;
    for (const Plant& p : plants)
        out.append(p.latin);
    return out;
}
} // namespace

TEST(StorageSave, StampsMirrorsAndAuditsInOneTransaction)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    // A fixed clock lets the entry's stamp and the audit row's stamp be compared with the same
    // known number.
    setClockForTesting([] { return qint64(1700000000000000); });
    Plant p = makePlant(s, "  Cornus florida ");
    p.common = " Flowering dogwood ";
    // A caller's value here must not survive: save() replaces it with the device id.
    p.updatedBy = "someone else";
    s.save(p, "create");
    resetClockForTesting();
    EXPECT_EQ(p.updatedAt, 1700000000000000);
    EXPECT_EQ(p.updatedBy, s.deviceId());
    // Fields 2 and 4 mirror the latin and common names, and save() updates them in the object
    // passed in, already trimmed.
    EXPECT_EQ(p.field(2), "Cornus florida");
    EXPECT_EQ(p.field(4), "Flowering dogwood");
    const Plant stored = *s.byId(p.id);
    EXPECT_EQ(stored.latin, "Cornus florida");
    EXPECT_EQ(stored.common, "Flowering dogwood");
    const QList<AuditRow> audit = auditRows(s);
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0].event, "create");
    EXPECT_EQ(audit[0].at, 1700000000000000);
    // The audit row keeps the name as it was typed, spaces included, although the entry stores it
    // trimmed.
    EXPECT_EQ(audit[0].details, R"({"latin":"  Cornus florida "})");
    p.setField(17, "Small tree with showy bracts");
    s.save(p, "edit");
    EXPECT_EQ(s.byId(p.id)->field(17), "Small tree with showy bracts");
    EXPECT_EQ(auditRows(s).size(), 2);
}

TEST(StorageSave, NameRulesPerKind)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant acer = makePlant(s, "Acer rubrum");
    s.save(acer, "create");
    Plant deletedTwin = makePlant(s, "Ilex opaca");
    s.save(deletedTwin, "create");
    s.erase(deletedTwin);
    Plant accent = makePlant(s, "Éclair");
    s.save(accent, "create");
    // Each row is checked against the three entries saved above, one of which has been erased.
    const struct {
        const char* name;
        const char* kind;
        bool conflict;
    } cases[] = {
        {"acer RUBRUM", "Plant", true},   // ASCII case folds
        {" Acer rubrum ", "Plant", true}, // trimmed before comparing
        {"Acer rubrum", "Weed", false},   // another kind
        {"Ilex opaca", "Plant", false},   // the twin is a tombstone
        {"éclair", "Plant", false},       // non-ASCII case does not fold
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.latinExists(c.name, std::nullopt, c.kind), c.conflict) << c.name << " " << c.kind;
        // Candidates without a conflict are built but not saved, so the library stays the same for
        // the rows that follow.
        Plant candidate = makePlant(s, c.name, c.kind);
        if (c.conflict) {
            try {
                s.save(candidate, "create");
                ADD_FAILURE() << c.name;
            } catch (const StateError& e) {
                EXPECT_EQ(e.sentence(), "This name already exists within the selected entry category.");
            }
        }
    }
    // Without the exception for its own id, an entry could not be saved again under an unchanged
    // name, as the next line does.
    EXPECT_FALSE(s.latinExists("Acer rubrum", acer.id)); // own id excepted
    s.save(acer, "edit");
}

TEST(StorageSave, BlankNameIsRefusedAndEraseLeavesATombstone)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant p = makePlant(s, "Magnolia grandiflora");
    s.save(p, "create");
    // Erasing goes through the same name check as saving, so a name of three spaces stops it.
    Plant blank = p;
    blank.latin = "   ";
    try {
        s.erase(blank);
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.sentence(), "A name is required.");
    }
    EXPECT_TRUE(blank.deleted);          // only the object passed in carries the mark
    EXPECT_FALSE(s.byId(p.id)->deleted); // the stored entry stays live
    s.erase(p);
    // The plain list leaves tombstones out; passing true brings them in, and byId() returns them
    // either way.
    EXPECT_TRUE(s.allPlants().isEmpty());
    ASSERT_EQ(s.allPlants(true).size(), 1);
    EXPECT_TRUE(s.byId(p.id)->deleted);
    EXPECT_EQ(auditRows(s).last().event, "delete");
}

TEST(StorageRead, AllPlantsOrdersCaseInsensitivelyAndRejectsBadRows)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    for (const char* name : {"Buxus", "azalea", "Camellia"}) {
        Plant p = makePlant(s, name);
        s.save(p, "create");
    }
    // Plain byte order would put "Buxus" and "Camellia" before "azalea", as capitals sort below
    // small letters.
    EXPECT_EQ(latinNames(s.allPlants()), (QStringList{"azalea", "Buxus", "Camellia"}));
    // deleted = 2 reads as live; a text updated_at rejects the row.
    s.db().exec("INSERT INTO plants VALUES('x1','Zelkova','', '{}', '{}', 1, 1, 'd', 2)");
    EXPECT_FALSE(s.byId("x1")->deleted);
    // SQLite accepts text in this integer column, so the check falls to the reader. One such row
    // makes the whole list read throw, not just the read of that entry.
    s.db().exec("INSERT INTO plants VALUES('x2','Yucca','', '{}', '{}', 1, 'soon', 'd', 0)");
    EXPECT_THROW(s.allPlants(), FormatError);
    EXPECT_THROW(s.byId("x2"), FormatError);
    // The stamp is repaired first, so the refusal now comes from the fields: an array is valid
    // JSON but not an object.
    s.db().exec("UPDATE plants SET updated_at = 1, fields_json = '[1,2]' WHERE id = 'x2'");
    EXPECT_THROW(s.byId("x2"), FormatError);
}

// Every fault during a save leaves the old or the new entry, never a mix, and a sound database.
TEST(StorageSave, FaultLoopLeavesOldOrNewState)
{
    for (bool persistent : {false, true}) {
        TempLibrary lib;
        PlantStorage& s = lib.storage();
        Plant original = makePlant(s, "Quercus alba");
        original.setField(17, "old text");
        s.save(original, "create");
        // Each round arms the fault one step later, and the loop ends with the first round in
        // which the save finishes without reaching it.
        for (int n = 1;; ++n) {
            Plant changed = *s.byId(original.id);
            changed.setField(17, "new text");
            FileOps::armFault(n, persistent);
            // Whether the save threw does not matter here; the stored state is what gets judged,
            // and both outcomes are allowed as long as they are whole.
            try {
                s.save(changed, "edit");
            } catch (const AppError&) {
            }
            // Read the flag before disarming, and disarm before the checks so that their own reads
            // cannot meet the fault.
            const bool hit = FileOps::faultWasHit();
            FileOps::disarmFault();
            const Plant now = *s.byId(original.id);
            const int audits = int(auditRows(s).size());
            // The audit count must move with the text: new text with one audit row, or old text
            // with two, would be a half-finished save.
            ASSERT_TRUE((now.field(17) == "old text" && audits == 1) || (now.field(17) == "new text" && audits == 2))
                << "fault " << n << " persistent " << persistent;
            ASSERT_EQ(integrity(s), "ok");
            if (!hit)
                break;
            if (now.field(17) == "new text") { // put the old state back for the next round
                now.field(17);
                Plant back = now;
                back.setField(17, "old text");
                s.save(back, "edit");
                // The edit and the save that undid it each added a row; removing them brings the
                // count back to the single "create" row.
                s.db().exec("DELETE FROM audit WHERE seq > 1");
            }
        }
    }
}

// Another program reading the library (an sqlite3 shell in its own process) makes a save wait for
// its lock; released within the wait, the save lands; held past it, the save fails saying why and
// changes nothing.
TEST(StorageSave, WaitsForAnOutsideReaderAndNamesItWhenItStays)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant p = makePlant(s, "Ilex crenata");
    s.save(p, "create");
    const QString dbPath = lib.root() + "/plants.sqlite";
    {
        // The save blocks this thread and cannot call release(), so the reader made with 1200 has
        // to let go by itself.
        OutsideReader reader(dbPath, 1200);
        ASSERT_TRUE(reader.holding());
        p.common = "Japanese holly";
        EXPECT_NO_THROW(s.save(p, "update"));
    }
    EXPECT_EQ(s.byId(p.id)->common, "Japanese holly");
    // Made without a time, this reader keeps its lock until release() below, long enough to
    // outlast the save's wait.
    OutsideReader reader(dbPath);
    ASSERT_TRUE(reader.holding());
    p.common = "Box-leaved holly";
    try {
        s.save(p, "update");
        ADD_FAILURE() << "save succeeded under a held lock";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.sentence().startsWith("The library database is in use by another program."));
        EXPECT_EQ(e.detail(), "database is locked");
        EXPECT_TRUE(e.displayText().endsWith("(SQLite: database is locked)")) << e.displayText().toStdString();
    }
    reader.release();
    EXPECT_EQ(s.byId(p.id)->common, "Japanese holly");
    EXPECT_EQ(integrity(s), "ok");
}
