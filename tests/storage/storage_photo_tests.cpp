/*
 * Checks that a photograph's file, its database row and its audit row appear together or not at
 * all. addPhoto() validates its arguments in a fixed order, then stores all three; the tests
 * compare the photograph folder with counts taken by SQL. Attribution is checked again on reading,
 * which is tested by changing rows behind the storage's back. The last test arms a fault at one
 * step after another and compares the three after each attempt.
 */
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/sqlite_db.h"
#include "support/test_support.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {
// Hidden files are listed too, so a leftover whose name starts with a dot would also be counted.
QStringList photoFiles(PlantStorage& s) { return QDir(s.photoDir()).entryList(QDir::Files | QDir::Hidden); }

// Reads the first column of the first row, so the SQL has to yield a single number, as count(*)
// does.
int rowCount(PlantStorage& s, const char* sql)
{
    auto st = s.db().prepare(sql);
    st.step();
    return int(st.int64(0));
}
} // namespace

TEST(AddPhoto, WritesFileRowAndAuditTogether)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant p = makePlant(s, "Cercis canadensis");
    s.save(p, "create");
    const QByteArray image = pngBytes();
    // The extension comes from the argument, in small letters: "JPG" with PNG bytes gives a name
    // ending in ".jpg".
    const Photo photo = s.addPhoto(p, "flower", image, "JPG", "Photo: A. Student", "https://example.org/p");
    EXPECT_TRUE(photo.fileName.endsWith(".jpg"));
    EXPECT_EQ(photo.fileName, photo.id + ".jpg");
    EXPECT_EQ(readAll(s.photoFile(photo)), image);
    const QList<Photo> stored = s.photos(p.id);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0], photo);
    EXPECT_EQ(s.everyPhoto().size(), 1);
    // The plant's own "create" row came earlier, so the highest seq belongs to the photograph.
    auto st = s.db().prepare("SELECT event, details, at FROM audit ORDER BY seq DESC LIMIT 1");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "photo-add:flower");
    EXPECT_EQ(st.text(1), photo.fileName);
    EXPECT_EQ(st.int64(2), photo.updatedAt);
}

TEST(AddPhoto, ChecksComeInOrderAndWriteNothing)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant saved = makePlant(s, "Ilex vomitoria");
    s.save(saved, "create");
    // Has an id like any entry, but no row in the database.
    const Plant unsaved = makePlant(s, "Never saved");
    const QByteArray ok = pngBytes();
    // One character past the limit of 4096.
    const QString long4097(4097, 'c');
    // A row with several faults fixes the order of the checks: unknown category, no bytes and
    // "gif" together must report the extension. The size limit is 25 x 1024 x 1024 = 26214400
    // bytes, so 26214401 is the first size refused.
    const struct {
        const Plant* plant;
        const char* category;
        QByteArray bytes;
        const char* extension;
        QString credit;
        const char* message;
    } cases[] = {
        {&saved, "leaf", ok, "gif", "", "Use JPG, PNG or WebP images."},
        {&saved, "roots", QByteArray(), "gif", "", "Use JPG, PNG or WebP images."}, // extension is checked first
        {&saved, "leaf", QByteArray(), "png", "", "Photograph must be between 1 byte and 25 MB."},
        {&saved, "leaf", QByteArray(26214401, 'x'), "png", "", "Photograph must be between 1 byte and 25 MB."},
        {&saved, "roots", ok, "png", "", "Unsupported photograph category."},
        {&unsaved, "leaf", ok, "png", "", "Save the plant before adding photographs."},
        {&saved, "leaf", ok, "webp", long4097, "Photograph attribution exceeds 4096 characters."},
    };
    for (const auto& c : cases) {
        try {
            s.addPhoto(*c.plant, c.category, c.bytes, c.extension, c.credit);
            ADD_FAILURE() << c.message;
        } catch (const AppError& e) {
            EXPECT_EQ(e.sentence(), c.message);
        }
    }
    // Counted after all the refusals, so a file or row left by one of them would show here.
    EXPECT_TRUE(photoFiles(s).isEmpty());
    EXPECT_EQ(rowCount(s, "SELECT count(*) FROM photos"), 0);
    // The limits themselves are accepted.
    s.addPhoto(saved, "whole", QByteArray(26214400, 'x'), "jpeg", QString(4096, 'c'), QString(4096, 's'));
    // One byte is the lower end of the allowed size, and an empty credit is accepted.
    s.addPhoto(saved, "whole", QByteArray(1, 'x'), "png", "");
    EXPECT_EQ(photoFiles(s).size(), 2);
}

TEST(AddPhoto, StoredAttributionIsCheckedWhenRead)
{
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant p = makePlant(s, "Nandina domestica");
    s.save(p, "create");
    const Photo photo = s.addPhoto(p, "leaf", pngBytes(), "png", "");
    // With credit and source both empty, neither appears in the JSON. Setting just one adds both,
    // 5 + 2 = 7 members, the other as an empty string.
    EXPECT_EQ(photo.toJson().size(), 5u);
    Photo withSource = photo;
    withSource.source = "field trip";
    EXPECT_EQ(withSource.toJson().size(), 7u);
    EXPECT_EQ(withSource.toJson()["credit"], "");
    // addPhoto() would refuse 4097 characters, so the overlong credit is written straight into the
    // row to reach the check made on reading.
    auto update = s.db().prepare("UPDATE photos SET credit = ? WHERE id = ?");
    update.bind(1, QString(4097, 'x')).bind(2, photo.id);
    update.run();
    try {
        s.photos(p.id);
        ADD_FAILURE();
    } catch (const FormatError& e) {
        EXPECT_EQ(e.sentence(), "Invalid photograph credit metadata.");
    }
    s.db().exec("UPDATE photos SET credit = x'3432'"); // a blob is not text
    EXPECT_THROW(s.everyPhoto(), FormatError);
}

// A failed add leaves neither a file nor a row, whatever step fails.
TEST(AddPhoto, FaultLoopLeavesNoOrphans)
{
    for (bool persistent : {false, true}) {
        TempLibrary lib;
        PlantStorage& s = lib.storage();
        Plant p = makePlant(s, "Hydrangea quercifolia");
        s.save(p, "create");
        const QByteArray image = pngBytes(64, 64);
        int added = 0;
        // The fault moves one step further each round, until an add completes without meeting it.
        for (int n = 1;; ++n) {
            FileOps::armFault(n, persistent);
            bool ok = true;
            try {
                s.addPhoto(p, "leaf", image, "png", "credit");
            } catch (const AppError&) {
                ok = false;
            }
            const bool hit = FileOps::faultWasHit();
            FileOps::disarmFault();
            // Counts the adds that returned normally. One that threw must have stored nothing,
            // which is stricter than a save, where a fault may leave the new state.
            added += ok ? 1 : 0;
            ASSERT_EQ(photoFiles(s).size(), added) << "fault " << n;
            ASSERT_EQ(rowCount(s, "SELECT count(*) FROM photos"), added) << "fault " << n;
            ASSERT_EQ(rowCount(s, "SELECT count(*) FROM audit WHERE event LIKE 'photo-add:%'"), added);
            if (!hit)
                break;
        }
        // Without this, a loop in which no add ever succeeded would pass, with zero matching zero
        // throughout.
        EXPECT_GE(added, 1);
    }
}
