#include "core/errors.h"
#include "core/sqlite_db.h"
#include "photos/photo_presentation.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <gtest/gtest.h>
#include <thread>

namespace {
QStringList sorted(QStringList ids)
{
    ids.sort();
    return ids;
}
} // namespace

// A whole-library read runs on a connection of its own: while one is held in the middle, a setting, an
// entry and a save on the main connection go ahead at once.
TEST(StorageReaders, AWholeLibraryReadHoldsNeitherSettingsNorEntriesNorSaves)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant first = makePlant(s, "Acer rubrum");
    s.save(first, "create");
    s.putSetting("theme", "dark");
    QSemaphore entered, release;
    s.setLibraryReadHook([&] {
        entered.release();
        release.tryAcquire(1, 30000);
    });
    QList<Plant> read;
    std::thread reader([&] { read = s.allPlants(); });
    ASSERT_TRUE(entered.tryAcquire(1, 10000));
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(s.setting("theme"), "dark");
    EXPECT_EQ(s.byId(first.id)->latin, "Acer rubrum");
    Plant second = makePlant(s, "Betula nigra");
    EXPECT_NO_THROW(s.save(second, "create"));
    EXPECT_LT(timer.elapsed(), 10000) << "the main connection waited for the held read";
    release.release();
    reader.join();
    s.setLibraryReadHook({});
    ASSERT_FALSE(read.isEmpty());
    EXPECT_EQ(read[0].id, first.id);
    EXPECT_EQ(s.allPlants().size(), 2);
}

// Inside withDatabase (a read transaction of its caller, a write not yet committed) a whole-library
// read uses the main connection, so it sees exactly what its caller sees.
TEST(StorageReaders, InsideTheMainConnectionTheReadSharesIt)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant p = makePlant(s, "Cornus florida");
    s.save(p, "create");
    s.withDatabase([&](SqliteDb& db) {
        db.exec("BEGIN IMMEDIATE");
        db.exec("UPDATE plants SET common = 'Dogwood'");
        const QList<Plant> inside = s.allPlants();
        ASSERT_EQ(inside.size(), 1);
        EXPECT_EQ(inside[0].common, "Dogwood");
        db.rollbackQuietly();
    });
    EXPECT_EQ(s.allPlants()[0].common, "");
}

// The change journal names the entries the storage's own operations changed; a write it did not
// record, or another connection's commit, makes the changes unknown.
TEST(StorageChanges, TheJournalNamesChangedEntriesAndAnythingElseIsUnknown)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant a = makePlant(s, "Acer rubrum");
    Plant b = makePlant(s, "Betula nigra");
    s.save(a, "create");
    s.save(b, "create");

    PlantStorage::ChangeMark mark = s.changeMark();
    EXPECT_FALSE(s.changesSince(mark).unknown);
    EXPECT_TRUE(s.changesSince(mark).entryIds.isEmpty());

    a.common = "Red maple";
    s.save(a, "update");
    const Photo photo = s.addPhoto(b, "whole", pngBytes(), "png", "");
    s.setPrimaryPhoto(b.id, "whole", photo.id);
    PlantStorage::Changes changes = s.changesSince(mark);
    EXPECT_FALSE(changes.unknown);
    EXPECT_EQ(sorted(changes.entryIds), sorted({a.id, b.id})) << "each entry once";

    mark = s.changeMark();
    s.putSetting("theme", "dark");
    EXPECT_FALSE(s.changesSince(mark).unknown) << "a setting changes no entry";
    EXPECT_TRUE(s.changesSince(mark).entryIds.isEmpty());

    mark = s.changeMark();
    Plant blank = makePlant(s, "  ");
    EXPECT_THROW(s.save(blank, "create"), StateError);
    EXPECT_FALSE(s.changesSince(mark).unknown) << "a refused save wrote nothing";

    mark = s.changeMark();
    s.withDatabase([](SqliteDb& db) { db.exec("UPDATE plants SET common = 'x'"); });
    EXPECT_TRUE(s.changesSince(mark).unknown) << "a write the journal does not know of";

    mark = s.changeMark();
    s.withDatabase([&](SqliteDb& db) {
        const qint64 before = PlantStorage::writeCount(db);
        db.exec(QByteArray("UPDATE plants SET common = 'y' WHERE id = '" + a.id.toUtf8() + "'").constData());
        s.recordEntryChange(db, a.id, before);
    });
    changes = s.changesSince(mark);
    EXPECT_FALSE(changes.unknown);
    EXPECT_EQ(changes.entryIds, QStringList{a.id});

    mark = s.changeMark();
    {
        SqliteDb other;
        other.open(lib.root() + "/plants.sqlite", SqliteDb::Mode::ReadWrite);
        other.exec("UPDATE plants SET common = 'z'");
    }
    EXPECT_TRUE(s.changesSince(mark).unknown) << "another program's commit";
}
