// Crafted bundles: each is refused with its own message, and the library and its files stay as they were.
#include "exchange/bundle_format.h"
#include "exchange/bundle_reader.h"
#include "exchange/sync_service.h"
#include "exchange/zip_archive.h"
#include "exchange_test_support.h"
#include "support/test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

const QString Jpeg = QStringLiteral("photo.jpg");

QByteArray manifestBytes(const Json& manifest)
{
    return json::compactUtf8(manifest);
}

// The manifest comes first and is deflated, so a manifest padded to many megabytes still makes a
// small file. The photograph entries follow in the order given, each with its own storage
// settings.
QList<CraftedEntry> bundleEntries(const QByteArray& manifest, const QList<CraftedEntry>& photos)
{
    QList<CraftedEntry> entries{{"manifest.json", manifest, true}};
    entries += photos;
    return entries;
}

// One plant with one photograph, and its entries.
struct Basic {
    // A plant and a photograph record that agree with each other: the record names p1 and the file
    // photo.jpg. Each use builds a fresh Basic, so a row may alter its copy without affecting the
    // next one.
    Plant plant = bundlePlant("p1", "Cornus florida");
    Json photo = photoJson("f1", "p1", Jpeg);
    // Plain text rather than a real image. The bundle with these bytes is still read successfully
    // in the student name test, so reading does not decode pictures. When stored without
    // compression the text also appears literally in the ZIP, where patchFile can find it.
    QByteArray bytes = QByteArray("JPEGDATA-0123456789-JPEGDATA");
};

// One crafted bundle: `make` writes it to the given path and `message` is the exact sentence the
// refusal must carry. Since the whole sentence is compared, a row also pins down which check
// catches the bundle first.
struct Row {
    const char* name;
    std::function<void(const QString& path)> make;
    QString message; // empty: any format error
};

void writeBundle(const QString& path, const Json& manifest, const QList<CraftedEntry>& photos)
{
    writeZip(path, bundleEntries(manifestBytes(manifest), photos));
}

// Starts from a valid bundle, lets `change` damage the manifest while it is still a JSON value,
// then writes it. By default the matching photograph bytes are included, so the change is the only
// thing wrong. Passing an empty list instead leaves the photograph record without its bytes.
void basicWith(const QString& path, const std::function<void(Json&)>& change,
               const QList<CraftedEntry>& photos = {{"photos/photo.jpg", Basic().bytes}})
{
    Basic b;
    Json m = manifestJson({b.plant}, {b.photo});
    change(m);
    writeBundle(path, m, photos);
}

// Puts `fileName` into the record and supplies no photograph bytes at all. The rows still expect
// the metadata message and not the one about a missing photograph, so the name has to be refused
// before bytes are looked for. The Kelvin sign is worth a row because it lower-cases to a plain k,
// which a case-insensitive Unicode comparison could let through.
void photoNamed(const QString& path, const QString& fileName)
{
    Basic b;
    b.photo["file_name"] = fileName.toStdString();
    writeBundle(path, manifestJson({b.plant}, {b.photo}), {});
}

// Adds a second entry beside a complete, valid photograph. The manifest is satisfied by the first
// entry, so a refusal can only come from the name of the second one.
void entryNamed(const QString& path, const QByteArray& entryName)
{
    Basic b;
    writeBundle(path, manifestJson({b.plant}, {b.photo}), {{"photos/photo.jpg", b.bytes}, {entryName, b.bytes}});
}

// Balanced brackets, so the text is valid JSON apart from its depth: nested(3) gives [[[]]]. At a
// depth of 100000 a parser that recurses once per level could exhaust the stack instead of
// reporting an error.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

// Runs each crafted bundle through SyncService::inspect on a library that already holds an entry
// and a photograph. A snapshot of rows and file hashes taken beforehand is compared after every
// row, so a change is reported against the bundle that caused it.
TEST(BundleReader, CraftedBundlesAreRefusedAndChangeNothing)
{
    loadReferenceAssets();
    TempLibrary lib;
    PlantStorage& s = lib.storage();
    Plant local = makePlant(s, "Acer rubrum");
    s.save(local, "create");
    // The id of this photograph is needed again at the end, where an incoming record claims it for
    // a different plant.
    const Photo localPhoto = s.addPhoto(local, "whole", pngBytes(), "png", "Local credit");
    QTemporaryDir dir;
    SyncService sync(s);
    // Taken after the local entry and photograph are saved, otherwise those writes would count as
    // differences.
    const LibraryState before = libraryState(s);

    const QList<Row> rows = {
        {"not a zip",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write("Not an archive at all, just some notes about plants.");
         },
         "The file is not a readable ZIP archive."},
        {"empty file",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
         },
         "The file is not a readable ZIP archive."},
        {"truncated",
         [](const QString& p) {
             // A valid bundle cut in half. A ZIP keeps its central directory and end record at the
             // end of the file, so both are damaged or gone although the first local header is
             // intact.
             basicWith(p, [](Json&) {});
             QFile f(p);
             // ReadWrite keeps the existing contents. WriteOnly alone would truncate the file on
             // opening, and half of nothing would repeat the empty file row.
             f.open(QIODevice::ReadWrite);
             f.resize(f.size() / 2);
         },
         "The file is not a readable ZIP archive."},
        {"over 300 MB (sparse)",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             // Growing the file by resize leaves a hole instead of writing 300 MB. It holds only
             // zeros and is no ZIP, so getting the size message means the length is checked before
             // the archive is opened.
             f.resize(BundleFormat::MaxBundleBytes + 1);
         },
         "Bundle exceeds 300 MB."},
        {"no manifest",
         [](const QString& p) {
             writeZip(p, {{"photos/photo.jpg", Basic().bytes}});
         },
         "Missing or duplicate manifest."},
        {"two manifests",
         [](const QString& p) {
             // libzip does not accept two entries with one name, so the second is written as
             // manifesX.json and renamed in the finished file. Both names have 13 characters,
             // which keeps every offset in the archive right.
             const QByteArray m = manifestBytes(manifestJson({}, {}));
             writeZip(p, {{"manifest.json", m, true}, {"manifesX.json", m, true}});
             patchFile(p, "manifesX.json", "manifest.json");
         },
         "Missing or duplicate manifest."},
        {"manifest differing in case",
         [](const QString& p) {
             // To libzip these are two different names, so no renaming is needed. The reader has
             // to compare without regard to case to see the second one as another manifest.
             const QByteArray m = manifestBytes(manifestJson({}, {}));
             writeZip(p, {{"manifest.json", m, true}, {"Manifest.JSON", m, true}});
         },
         "Missing or duplicate manifest."},
        {"manifest inflating past 15 MB",
         [](const QString& p) {
             QByteArray m = manifestBytes(manifestJson({}, {}));
             // Blanks after the opening brace keep the JSON valid and push its length past the
             // limit by the size of the original manifest. Deflated, they take up very little
             // room, so only the inflated size can give the bundle away.
             m.insert(1, QByteArray(BundleFormat::MaxManifestBytes, ' '));
             writeZip(p, {{"manifest.json", m, true}});
         },
         "Manifest too large."},
        {"invalid UTF-8",
         [](const QString& p) {
             // The two bytes ff fe are never valid in UTF-8. They stand in an ordinary literal
             // between two raw ones because a raw literal does not interpret escapes. The rest of
             // the manifest is well formed, which leaves the encoding as the reason for the
             // refusal.
             writeZip(p, {{"manifest.json",
                           R"({"format":"Tarnwick","schema":1,"from_device":"x)"
                           "\xff\xfe"
                           R"(","plants":[],"photos":[]})",
                           true}});
         },
         "Unsupported synchronization package."},
        {"JSON array",
         [](const QString& p) {
             writeZip(p, {{"manifest.json", "[]", true}});
         },
         "Unsupported synchronization package."},
        {"deep nesting",
         [](const QString& p) {
             // Assembled as text, since building such a value in memory first would itself involve
             // 100000 nested arrays. The row accepts any FormatError, because what matters is an
             // orderly refusal and not its wording.
             writeZip(p,
                      {{"manifest.json",
                        R"({"format":"Tarnwick","schema":1,"plants":[)" + nested(100000) + R"(],"photos":[]})", true}});
         },
         QString()},
        {"another format", [](const QString& p) { basicWith(p, [](Json& m) { m["format"] = "Elsewhere"; }); },
         "Unsupported synchronization package."},
        {"schema 3", [](const QString& p) { basicWith(p, [](Json& m) { m["schema"] = 3; }); },
         "Unsupported synchronization package."},
        {"schema \"1\"", [](const QString& p) { basicWith(p, [](Json& m) { m["schema"] = "1"; }); },
         "Unsupported synchronization package."},
        {"schema 1.0", [](const QString& p) { basicWith(p, [](Json& m) { m["schema"] = 1.0; }); },
         "Unsupported synchronization package."},
        {"plants not an array", [](const QString& p) { basicWith(p, [](Json& m) { m["plants"] = Json::object(); }); },
         "Unsupported synchronization package."},
        {"30,001 entries",
         [](const QString& p) {
             basicWith(p, [](Json& m) {
                 // The elements are plain zeros and not plant objects. Expecting the count message
                 // therefore means the array length is checked before any element is decoded.
                 m["plants"] = Json::array();
                 for (int i = 0; i < 30001; ++i)
                     m["plants"].push_back(0);
             });
         },
         "Too many records."},
        {"200,001 photographs",
         [](const QString& p) {
             basicWith(p, [](Json& m) {
                 // The same arrangement for photographs: the zeros would fail as records, so the
                 // length has to be tested first.
                 m["photos"] = Json::array();
                 for (int i = 0; i < 200001; ++i)
                     m["photos"].push_back(0);
             });
         },
         "Too many records."},
        {"entry id of the wrong type",
         [](const QString& p) { basicWith(p, [](Json& m) { m["plants"][0]["id"] = 5; }); },
         "Invalid library entry: \"id\" has the wrong type."},
        {"photograph time of the wrong type",
         [](const QString& p) { basicWith(p, [](Json& m) { m["photos"][0]["updated_at"] = "soon"; }); },
         "Invalid photograph record."},
        {"credit of the wrong type",
         [](const QString& p) { basicWith(p, [](Json& m) { m["photos"][0]["credit"] = 7; }); },
         "Invalid photograph credit metadata."},
        {"unknown plant id",
         [](const QString& p) { basicWith(p, [](Json& m) { m["photos"][0]["plant_id"] = "nobody"; }); },
         "Invalid or duplicate photo metadata."},
        {"category root", [](const QString& p) { basicWith(p, [](Json& m) { m["photos"][0]["category"] = "root"; }); },
         "Invalid or duplicate photo metadata."},
        {"name ../x.jpg", [](const QString& p) { photoNamed(p, "../x.jpg"); }, "Invalid or duplicate photo metadata."},
        {"name with a line feed", [](const QString& p) { photoNamed(p, "a.jpg\n"); },
         "Invalid or duplicate photo metadata."},
        {"name with the Kelvin sign", [](const QString& p) { photoNamed(p, QString::fromUtf8("\u212Aey.jpg")); },
         "Invalid or duplicate photo metadata."},
        {"name with a long s", [](const QString& p) { photoNamed(p, QString::fromUtf8("photo.jp\u017F")); },
         "Invalid or duplicate photo metadata."},
        {"device name CON.jpg", [](const QString& p) { photoNamed(p, "CON.jpg"); },
         "Invalid or duplicate photo metadata."},
        {"A.jpg and a.jpg",
         [](const QString& p) {
             // The two names differ only in case. On a file system that ignores case they would be
             // one file, so the second counts as a duplicate even though the ids f1 and f2 are
             // distinct.
             Basic b;
             writeBundle(p, manifestJson({b.plant}, {photoJson("f1", "p1", "A.jpg"), photoJson("f2", "p1", "a.jpg")}),
                         {});
         },
         "Invalid or duplicate photo metadata."},
        {"duplicate photograph ids",
         [](const QString& p) {
             // Here the file names are different and only the id f1 is repeated, so the refusal
             // comes from the id check.
             Basic b;
             writeBundle(p, manifestJson({b.plant}, {photoJson("f1", "p1", "a.jpg"), photoJson("f1", "p1", "b.jpg")}),
                         {});
         },
         "Invalid or duplicate photo metadata."},
        {"duplicate entry ids",
         [](const QString& p) {
             writeBundle(p, manifestJson({bundlePlant("p1", "A"), bundlePlant("p1", "B")}, {}), {});
         },
         "Duplicate record IDs."},
        {"entry ../../x.jpg", [](const QString& p) { entryNamed(p, "../../x.jpg"); },
         "Invalid photo entry in synchronization package."},
        {"entry /abs.jpg", [](const QString& p) { entryNamed(p, "/abs.jpg"); },
         "Invalid photo entry in synchronization package."},
        {"entry photos\\b.jpg", [](const QString& p) { entryNamed(p, "photos\\b.jpg"); },
         "Invalid photo entry in synchronization package."},
        {"entry photos/sub/a.jpg", [](const QString& p) { entryNamed(p, "photos/sub/a.jpg"); },
         "Invalid photo entry in synchronization package."},
        {"entry not listed", [](const QString& p) { entryNamed(p, "photos/extra.jpg"); },
         "Invalid photo entry in synchronization package."},
        {"entry twice",
         [](const QString& p) {
             // The last letter is a placeholder that lets libzip accept the entry. After the patch
             // two entries carry the same name, and the manifest lists that name once.
             entryNamed(p, "photos/photo.jpX");
             patchFile(p, "photos/photo.jpX", "photos/photo.jpg");
         },
         "Invalid photo entry in synchronization package."},
        {"entry twice differing in case", [](const QString& p) { entryNamed(p, "photos/PHOTO.jpg"); },
         "Invalid photo entry in synchronization package."},
        {"symbolic link",
         [](const QString& p) {
             Basic b;
             // The name is listed and valid, and the data is what a symbolic link stores, its
             // target path. Only the Unix mode 0120777 in the external attributes marks the entry
             // as a link, so the reader has to look at the mode as well as the name.
             writeBundle(p, manifestJson({b.plant}, {b.photo}), {{"photos/photo.jpg", "/etc/passwd", false, 0120777}});
         },
         "Invalid photo entry in synchronization package."},
        {"declared 26 MB",
         [](const QString& p) {
             // Deflated, 26 MB of one letter shrink to a small file. The entry has to be refused
             // for the size it declares and not for the size of the bundle.
             basicWith(p, [](Json&) {}, {{"photos/photo.jpg", QByteArray(26 * 1024 * 1024, 'x'), true}});
         },
         "Invalid photo entry in synchronization package."},
        {"a size that lies",
         [](const QString& p) {
             // 0x4141 bytes, deflated: the uncompressed size appears only in the headers.
             basicWith(p, [](Json&) {}, {{"photos/photo.jpg", QByteArray(0x4141, 'z'), true}});
             // The size is stored low byte first, so 0x4141 is 41 41 00 00. The patch turns it
             // into 0x4140, which makes the headers promise 16704 bytes while the data inflates to
             // 16705.
             patchFile(p, QByteArray::fromHex("41410000"), QByteArray::fromHex("40410000"));
         },
         QString()},
        {"0 bytes",
         [](const QString& p) {
             basicWith(p, [](Json&) {}, {{"photos/photo.jpg", QByteArray()}});
         },
         "Empty photograph in synchronization package."},
        {"bad CRC",
         [](const QString& p) {
             basicWith(p, [](Json&) {});
             // The entry is stored uncompressed, so its text can be altered in place. The last
             // digit goes from 9 to 0 and the length stays the same, while the CRC in the headers
             // still belongs to the old bytes, so the mismatch shows up only when the data is
             // read.
             patchFile(p, "JPEGDATA-0123456789", "JPEGDATA-0123456780");
         },
         "Missing photo bytes."},
        {"encrypted entry",
         [](const QString& p) {
             // The arguments after the data are deflate, Unix mode and encryption, so this entry
             // is stored, has no mode and is encrypted. The reader reports it with the same
             // message as a bad CRC.
             basicWith(p, [](Json&) {}, {{"photos/photo.jpg", Basic().bytes, false, std::nullopt, true}});
         },
         "Missing photo bytes."},
        {"more folder entries than a bundle can hold",
         [](const QString& p) {
             // The manifest is valid and empty, so only the number of entries is at issue. The
             // names count in base 36 to stay short and distinct: entry 35 is dz/ and entry 36 is
             // d10/. The closing slash makes each of them a folder.
             QList<CraftedEntry> entries{{"manifest.json", manifestBytes(manifestJson({}, {})), true}};
             for (int i = 0; i < 250000; ++i)
                 entries.append({"d" + QByteArray::number(i, 36) + "/", QByteArray()});
             writeZip(p, entries);
         },
         "Too many entries in synchronization package."},
        {"photograph record without bytes", [](const QString& p) { basicWith(p, [](Json&) {}, {}); },
         "Incomplete package: the whole photograph for p1 is missing."},
        {"schema 2 with an incomplete presentation",
         [](const QString& p) {
             // Schema 2 brings a list that describes every photograph. It is left empty here while
             // the manifest still has the record f1, so the two do not match.
             basicWith(p, [](Json& m) {
                 m["schema"] = 2;
                 m["photo_presentation"] = Json::array();
             });
         },
         "Incomplete photograph presentation inventory."},
        {"schema 2 with two primaries",
         [](const QString& p) {
             Basic b;
             // Both photographs belong to p1 and take the same default category. The presentation
             // list covers both and is complete, so the only thing wrong is that each claims to be
             // the primary.
             Json m = manifestJson({b.plant}, {photoJson("f1", "p1", "a.jpg"), photoJson("f2", "p1", "b.jpg")}, 2);
             m["photo_presentation"] =
                 Json::parse(R"([{"photo_id":"f1","display_order":0,"is_primary":1,"updated_at":0},
                                                       {"photo_id":"f2","display_order":1,"is_primary":1,"updated_at":0}])");
             writeBundle(p, m, {{"photos/a.jpg", b.bytes}, {"photos/b.jpg", b.bytes}});
         },
         "Each populated photo category requires one primary."},
        {"entry name hiding ../../x behind a NUL byte",
         [](const QString& p) {
             Basic b;
             writeBundle(p, manifestJson({b.plant}, {b.photo}), {{"photos/photo.jpgX../../x", b.bytes}});
             // The explicit length of 17 is needed because a QByteArray made from a C string would
             // end at the NUL. Old and new text are equally long: 9 characters of photo.jpg, one
             // separator and 7 of the path. Code that treats the name as a C string would see just
             // the listed photos/photo.jpg.
             patchFile(p, "photo.jpgX../../x", QByteArray("photo.jpg\0../../x", 17));
         },
         "Invalid photo entry in synchronization package."},
        {"two directory records sharing one entry's data",
         [](const QString& p) {
             Basic b;
             // The directory has three records but the file only two data blocks: photos/photo.jpg
             // and photos/b.jpg both refer to block 1. Both names are listed in the manifest, so
             // the sharing itself has to be noticed.
             writeRawZip(
                 p,
                 {{"manifest.json", manifestBytes(manifestJson({b.plant}, {b.photo, photoJson("f2", "p1", "b.jpg")}))},
                  {"photos/photo.jpg", b.bytes}},
                 {{"manifest.json", 0}, {"photos/photo.jpg", 1}, {"photos/b.jpg", 1}});
         },
         "Invalid photo entry in synchronization package."},
        {"photograph record whose data is the manifest",
         [](const QString& p) {
             Basic b;
             // The directory record for the photograph refers to block 0, which is the manifest.
             // Its name is the one the manifest lists, so a check of names alone would take the
             // JSON text for picture data.
             writeRawZip(p, {{"manifest.json", manifestBytes(manifestJson({b.plant}, {b.photo}))}},
                         {{"manifest.json", 0}, {"photos/photo.jpg", 0}});
         },
         "Invalid photo entry in synchronization package."},
        {"entry with an empty id",
         [](const QString& p) {
             // Both sides are emptied together so the photograph still refers to an existing
             // entry. Otherwise the row would only repeat the one about an unknown plant id.
             basicWith(p, [](Json& m) {
                 m["plants"][0]["id"] = "";
                 m["photos"][0]["plant_id"] = "";
             });
         },
         "Unsupported synchronization package."},
        {"photograph with an empty id",
         [](const QString& p) { basicWith(p, [](Json& m) { m["photos"][0]["id"] = ""; }); },
         "Invalid or duplicate photo metadata."},
        {"duplicate live names",
         [](const QString& p) {
             // The names differ in case and by a trailing blank and still count as one. The
             // message quotes the second name with the blank removed.
             writeBundle(p, manifestJson({bundlePlant("p1", "Ilex opaca"), bundlePlant("p2", "ILEX OPACA ")}, {}), {});
         },
         "The shared library contains duplicate Latin names: ILEX OPACA."},
    };
    for (const Row& row : rows) {
        // A range loop over the const list yields references into its contiguous storage, so the
        // difference of the two pointers is the row's index: 0.zip, 1.zip and so on.
        const QString path = dir.path() + QStringLiteral("/%1.zip").arg(&row - rows.data());
        row.make(path);
        QString message;
        bool formatError = false;
        try {
            sync.inspect(path);
            // Reached only if nothing was thrown. This text equals no expected message and
            // formatError stays false, so an accepted bundle fails the row in either branch below.
            message = QStringLiteral("(no error)");
        } catch (const FormatError& e) {
            formatError = true;
            message = e.sentence();
        } catch (const AppError& e) {
            message = e.displayText();
        }
        // A row without a message demands a FormatError in particular. Another AppError supplies a
        // text for the failure output but does not satisfy the row.
        if (row.message.isEmpty())
            EXPECT_TRUE(formatError) << row.name << ": " << message.toStdString();
        else
            EXPECT_EQ(message, row.message) << row.name;
        EXPECT_EQ(libraryState(s), before) << row.name;
        // Removed at once, so the larger bundles do not pile up in the temporary folder.
        QFile::remove(path);
    }

    // A photograph id that belongs to another local entry.
    const QString owned = dir.path() + "/owned.zip";
    // The bundle is consistent in itself and can be refused only by comparing it with the library,
    // where this photograph id already belongs to the Acer entry and not to p9.
    writeBundle(owned, manifestJson({bundlePlant("p9", "Betula nigra")}, {photoJson(localPhoto.id, "p9", "x.png")}),
                {{"photos/x.png", Basic().bytes}});
    EXPECT_EQ(failure<FormatError>([&] { sync.inspect(owned); }), "Incoming photograph ID belongs to another plant.");
    EXPECT_EQ(libraryState(s), before);
}

TEST(BundleReader, PhotoNameRule)
{
    // The extension may be in any case, but the part before it may not be empty or contain a dot,
    // blank or slash. Windows device names are refused whatever their case, and only as whole
    // names: Com1.jpg is refused while com10.jpg and console.jpg pass.
    const struct {
        const char* name;
        bool valid;
    } cases[] = {{"abc.jpg", true},     {"A_b-9.JPEG", true}, {"x.WebP", true},     {"a b.jpg", false},
                 {"a/b.jpg", false},    {".jpg", false},      {"a.gif", false},     {"a.jpg.", false},
                 {"nul.png", false},    {"Com1.jpg", false},  {"lpt9.webp", false}, {"com10.jpg", true},
                 {"console.jpg", true}, {"a..jpg", false}};
    for (const auto& c : cases)
        EXPECT_EQ(BundleFormat::isValidPhotoFileName(QString::fromUtf8(c.name)), c.valid) << c.name;
}

// Decoding with CheckEntriesOnly drops the plants after checking them but keeps the photographs.
// The test runs both modes on the same manifests and requires the same sentence whenever the full
// decode refuses.
TEST(BundleReader, ManifestCheckedWithoutKeepingEntriesRefusesWhatAFullDecodeRefuses)
{
    const auto outcome = [](const Json& manifest, ManifestRecords keep) {
        try {
            const BundleContents c = decodeBundleManifest(manifestBytes(manifest), keep);
            return QStringLiteral("ok %1 %2").arg(c.plants.size()).arg(c.photos.size());
        } catch (const FormatError& e) {
            return e.sentence();
        }
    };
    Basic b;
    Json badPlant = bundlePlant("p2", "Ilex opaca").toJson();
    // The broken entry is appended after a valid one, so a check that stopped at the first entry
    // would miss it.
    badPlant["fields"] = 7;
    const Json orphanPhoto = photoJson("f2", "nobody", "other.jpg");
    const QList<Json> manifests = {
        manifestJson({b.plant}, {b.photo}),
        [&] {
            Json m = manifestJson({b.plant}, {b.photo});
            m["plants"].push_back(badPlant);
            return m;
        }(),
        manifestJson({b.plant, bundlePlant("p1", "Ilex opaca")}, {b.photo}),
        manifestJson({b.plant}, {b.photo, orphanPhoto}),
        [&] {
            Json m = manifestJson({b.plant}, {b.photo});
            m["plants"] = Json::object();
            return m;
        }(),
    };
    for (const Json& manifest : manifests) {
        const QString full = outcome(manifest, ManifestRecords::All);
        const QString checked = outcome(manifest, ManifestRecords::CheckEntriesOnly);
        if (full.startsWith("ok")) {
            // This also guards the broken manifests. If the full decode accepted one of them, its
            // counts would differ, for example 2 plants for the repeated id or 0 for the plants
            // object, and the comparison would fail.
            EXPECT_EQ(full, "ok 1 1");
            // No plants are kept, yet the photograph is still there, so its plant_id was checked
            // against entries that are not returned.
            EXPECT_EQ(checked, "ok 0 1");
        } else {
            EXPECT_EQ(checked, full);
        }
    }
}

namespace {

// The manifest.json bytes of a bundle.
QByteArray manifestOf(const QString& bundle)
{
    const ZipReader zip(bundle);
    for (qint64 i = 0; i < zip.entryCount(); ++i) {
        if (zip.entry(i).name != "manifest.json")
            continue;
        QByteArray bytes;
        // The data arrives in pieces through the callback and is joined here, up to the limit that
        // applies to a manifest.
        zip.read(i, BundleFormat::MaxManifestBytes, [&](const char* data, qint64 n) { bytes.append(data, n); });
        return bytes;
    }
    return {};
}

// Lists the names in the order the object holds them. The callers compare against a fixed
// sequence, so this shows the position of a member as well as its presence.
QStringList memberNames(const Json& object)
{
    QStringList names;
    for (auto it = object.begin(); it != object.end(); ++it)
        names.append(QString::fromStdString(it.key()));
    return names;
}

} // namespace

// A student's name travels as one optional manifest member. A reader that does not know it skips it as it
// skips any member it does not know, so a named bundle is read exactly like one without the name, and a
// bundle without it (every earlier export) is read as before.
TEST(BundleReader, AStudentNameIsAnOptionalMemberEveryReaderTolerates)
{
    loadReferenceAssets();
    TempLibrary student, other;
    Plant maple = makePlant(student.storage(), QStringLiteral("Acer rubrum"));
    student.storage().save(maple, QStringLiteral("create"));
    student.storage().addPhoto(maple, QStringLiteral("whole"), pngBytes(), QStringLiteral("png"),
                               QStringLiteral("Zoë"));
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.tarnwick.zip"));
    const QString named = dir.filePath(QStringLiteral("named.tarnwick.zip"));
    SyncService(student.storage()).exportBundle(plain);
    SyncService(student.storage()).exportBundle(named, QStringLiteral("  Zoë\tÅngström \n"));

    // The member sits after the device; without it the manifest is byte for byte the plain one.
    Json manifest = json::parse(manifestOf(named), QStringLiteral("manifest"));
    EXPECT_EQ(memberNames(manifest),
              QStringList({"format", "schema", "from_device", "student_name", "plants", "photos"}));
    EXPECT_EQ(manifest["student_name"], Json("Zoë Ångström"));
    EXPECT_EQ(memberNames(json::parse(manifestOf(plain), QStringLiteral("manifest"))),
              QStringList({"format", "schema", "from_device", "plants", "photos"}));
    // With the one member removed, the named manifest has to serialize to the same bytes as the
    // plain one. That rules out any other difference, including the order of members.
    manifest.erase("student_name");
    EXPECT_EQ(json::compactUtf8(manifest), manifestOf(plain));

    const BundleContents withName = readBundle(named);
    const BundleContents without = readBundle(plain);
    EXPECT_EQ(withName.studentName, QStringLiteral("Zoë Ångström"));
    EXPECT_EQ(without.studentName, QString());
    EXPECT_EQ(withName.fromDevice, without.fromDevice);
    // An assertion that ends the test, because first() on the next line needs a list that is not
    // empty.
    ASSERT_EQ(withName.plants.size(), 1);
    EXPECT_EQ(json::compactUtf8(withName.plants.first().toJson()), json::compactUtf8(without.plants.first().toJson()));
    EXPECT_EQ(withName.photos.size(), without.photos.size());
    EXPECT_EQ(withName.photoBytes, without.photoBytes);

    // The import on another device sees the same changes in both.
    const ImportPreview fromNamed = SyncService(other.storage()).inspect(named);
    const ImportPreview fromPlain = SyncService(other.storage()).inspect(plain);
    EXPECT_EQ(fromNamed.plants.size(), 1);
    EXPECT_EQ(fromNamed.newPlants.size(), fromPlain.newPlants.size());
    EXPECT_EQ(fromNamed.additions, fromPlain.additions);
    EXPECT_EQ(fromNamed.changes.size(), fromPlain.changes.size());

    // What an earlier reader meets: a member it does not know, and one of the known name of another type.
    // Neither refuses the bundle; a name that is not a text names no one.
    Basic b;
    // The first pair spells out its type because the bare braces after it give the compiler
    // nothing to deduce the list's element type from.
    for (const auto& [key, value] : {std::pair<const char*, Json>{"student_name", Json(42)},
                                     {"student_name", Json::object()},
                                     {"a_member_of_a_later_version", Json("anything")}}) {
        const QString path = dir.filePath(QStringLiteral("unknown.tarnwick.zip"));
        basicWith(path, [&](Json& m) { m[key] = value; });
        const BundleContents read = readBundle(path);
        EXPECT_EQ(read.plants.size(), 1) << key;
        EXPECT_EQ(read.studentName, QString()) << key;
    }
}

TEST(BundleReader, StudentNamesAreCleanedOneWayByWriterAndReader)
{
    // The emoji takes two UTF-16 units, number 200 and 201. Cutting after 200 would leave half a
    // character, so the expected result ends after the 199 letters.
    const QString longName = QString(199, u'a') + QStringLiteral("😀") + QStringLiteral("tail");
    const struct {
        const char* name;
        QString given;
        QString kept;
    } cases[] = {
        {"trimmed", QStringLiteral("  Ana  "), QStringLiteral("Ana")},
        {"inner white space collapsed", QStringLiteral("Ana\t\nMaría   López"), QStringLiteral("Ana María López")},
        {"control characters dropped", QStringLiteral("Ana\u0007\u001b[31m"), QStringLiteral("Ana[31m")},
        {"only blanks", QStringLiteral(" \t "), QString()},
        {"cut without splitting a character", longName, QString(199, u'a')},
        {"non-Latin kept", QStringLiteral("Ζωή Ἀγγελίδου"), QStringLiteral("Ζωή Ἀγγελίδου")},
    };
    // A tab or line feed is also a control character but counts as white space and becomes a
    // single blank. The bell and escape characters vanish without one, and the printable rest of
    // the sequence, [31m, stays.
    for (const auto& c : cases)
        EXPECT_EQ(BundleFormat::cleanStudentName(c.given), c.kept) << c.name;
}
