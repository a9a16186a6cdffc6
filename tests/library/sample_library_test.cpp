/*
 * Checks the generated sample data and the thumbnail cache that other library tests lean on.
 * Generated plants are run through the real placement, kind and search code to show that they
 * reach every group and can be found by text. Generated photographs are then decoded from a
 * temporary storage, and the cache is driven through success, failure and retry. Reference assets
 * are loaded before anything is generated.
 */
#include "library/library_index.h"
#include "library/library_sort.h"
#include "library/thumbnail_cache.h"
#include "sample_library.h"
#include "storage/entry_types.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

TEST(SampleLibrary, CoversEveryPlaceAndKindDeterministically)
{
    loadReferenceAssets();
    const QList<Plant> plants = generateSamplePlants(300, 7);
    ASSERT_EQ(plants.size(), 300);
    // A second run with the same arguments must give the same plant, compared through its full
    // JSON.
    EXPECT_EQ(plants[120].toJson(), generateSamplePlants(300, 7)[120].toJson());

    QSet<QString> places;
    QSet<QString> kinds;
    QSet<QString> names;
    bool groundcoverShrub = false;
    for (const Plant& p : plants) {
        const LibraryPlacement place = LibrarySort::locate(p);
        places.insert(place.group + u'/' + place.subgroup);
        kinds.insert(EntryTypes::kind(p));
        // The key joins kind and lower-case name, so a Latin name may recur under another kind but
        // not within one.
        EXPECT_FALSE(names.contains(EntryTypes::kind(p) + p.latin.toLower())) << qPrintable(p.latin);
        names.insert(EntryTypes::kind(p) + p.latin.toLower());
        if (p.field(5) == QLatin1String("Evergreen groundcover shrub") && p.field(6) == QLatin1String("Evergreen")) {
            // Records that this habit turned up at all; otherwise the two checks below could be
            // skipped for every plant without notice.
            groundcoverShrub = true;
            EXPECT_EQ(place.group, QStringLiteral("Ground Covers"));
            EXPECT_EQ(place.subgroup, QStringLiteral("Evergreen"));
        }
        if (EntryTypes::kind(p) == EntryTypes::Weed) {
            EXPECT_EQ(place.group + u'/' + place.subgroup, QStringLiteral("Other/Weeds"));
        }
    }
    EXPECT_TRUE(groundcoverShrub);
    EXPECT_EQ(kinds.size(), 4);
    // Builds each place the samples must reach. A group without subgroups is looked up as its name
    // plus "/", matching the empty subgroup stored above. The others also need an entry in the
    // unspecified subgroup, except "Other".
    for (const QString& group : LibrarySort::groups()) {
        QStringList subgroups = LibrarySort::subgroups(group);
        if (subgroups.isEmpty())
            subgroups = {QString()};
        else if (group != QLatin1String("Other"))
            subgroups.append(LibrarySort::unspecifiedSubgroup());
        for (const QString& sub : subgroups)
            EXPECT_TRUE(places.contains(group + u'/' + sub)) << qPrintable(group + u'/' + sub);
    }
}

TEST(SampleLibrary, SearchFindsAWordThatOnlyResearchSourcesHold)
{
    loadReferenceAssets();
    const QList<Plant> plants = generateSamplePlants(200, 11);
    const LibraryIndex index(plants);
    const QString word = sampleOnlySourceWord();
    QSet<QString> expected;
    // Works out the expected ids by scanning the fields directly, without the index, and makes
    // sure that no other field holds the word. A stray hit elsewhere would let the search pass
    // without reading the sources.
    for (const Plant& p : plants) {
        for (const auto& field : p.fields) {
            if (field.first != QLatin1String("_research_sources"))
                ASSERT_FALSE(field.second.toLower().contains(word)) << qPrintable(field.first);
            else if (field.second.contains(word))
                expected.insert(p.id);
        }
    }
    // Without this, an empty result on both sides would compare equal.
    ASSERT_FALSE(expected.isEmpty());
    QSet<QString> found;
    // The query is in upper case while the stored word is matched in lower case, so the index has
    // to ignore case. filter() yields positions in entries(), not ids.
    for (int i : index.filter(LibraryIndex::queryOf(word.toUpper())))
        found.insert(index.entries()[i].id);
    EXPECT_EQ(found, expected);
}

TEST(SampleLibrary, FillsAStorageWithDecodablePhotographs)
{
    loadReferenceAssets();
    TempLibrary library;
    const SampleLibraryResult result = generateSampleLibrary(library.storage(), 28, 2, 3);
    EXPECT_EQ(result.entries, 28);
    // 28 entries with 2 photographs each.
    EXPECT_EQ(result.photos, 56);
    EXPECT_EQ(library.storage().allPlants().size(), 28);
    const QList<Photo> photos = library.storage().everyPhoto();
    ASSERT_EQ(photos.size(), 56);
    int whole = 0;
    for (const Photo& photo : photos) {
        whole += photo.category == QLatin1String("whole") ? 1 : 0;
        const QImage thumb = ThumbnailCache::decode(library.storage().photoFile(photo));
        ASSERT_FALSE(thumb.isNull());
        EXPECT_EQ(thumb.width(), thumb.height());
        EXPECT_LE(thumb.width(), ThumbnailCache::DecodeWidth);
    }
    // As many "whole" photographs as entries, so half of the 56.
    EXPECT_EQ(whole, 28);
}

TEST(ThumbnailCache, DecodesOffTheCallerAndRemembersFailures)
{
    TempLibrary library;
    const QString dir = library.appDir();
    const QString good = dir + QStringLiteral("/good.png");
    const QString broken = dir + QStringLiteral("/broken.jpg");
    const QString missing = dir + QStringLiteral("/missing.png");
    {
        // Both files close at the end of this scope, so their contents are on disk before anything
        // decodes them.
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pngBytes(300, 200));
        QFile b(broken);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        b.write("\xFF\xD8 not really a photograph");
    }
    const QImage direct = ThumbnailCache::decode(good);
    EXPECT_EQ(direct.size(), QSize(96, 96)); // 300 × 200 at 144 wide is 144 × 96, cropped square

    ThumbnailCache cache;
    QStringList ready;
    // The signal fires for failed files as well, which is why three paths are expected below.
    QObject::connect(&cache, &ThumbnailCache::ready, [&](const QString& path) { ready.append(path); });
    // A first request returns a null image and only queues the work; the picture is available from
    // a later call.
    for (const QString& path : {good, broken, missing})
        EXPECT_TRUE(cache.image(path).isNull());
    // Results reach the cache through the event loop, so it has to be run here; the deadline keeps
    // a lost result from hanging the test.
    QDeadlineTimer deadline(5000);
    while (cache.pendingCount() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(cache.pendingCount(), 0);
    EXPECT_EQ(ready.size(), 3);
    EXPECT_EQ(cache.image(good).size(), QSize(96, 96));
    // A null image alone could also mean "still loading"; hasFailed() tells the two apart.
    EXPECT_TRUE(cache.image(broken).isNull());
    EXPECT_TRUE(cache.hasFailed(broken));
    EXPECT_TRUE(cache.hasFailed(missing));
    EXPECT_EQ(cache.pendingCount(), 0); // failures are not retried
    // Clears the remembered failures, so the next request for the missing file is queued again and
    // the pending count rises from 0 to 1.
    cache.forgetFailures();
    EXPECT_TRUE(cache.image(missing).isNull());
    EXPECT_EQ(cache.pendingCount(), 1);
}
