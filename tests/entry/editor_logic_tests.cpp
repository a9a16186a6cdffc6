/*
 * Checks the rules behind the editor and the detail page without building a widget: field keys,
 * the rows shown for an entry, the editor's working copy and the photo work. Small helpers make
 * plants and photos in memory; they go into PlantDetailContent or PlantEditorState, and the
 * results are compared as plain values. PlantEditorState receives typed text as maps keyed by
 * field and applies it to its own copy of the entry. Tests that need files or stored records
 * create a TempLibrary of their own.
 */
#include "core/errors.h"
#include "entry/entry_field_layout.h"
#include "entry/plant_detail_content.h"
#include "entry/plant_editor_state.h"
#include "photos/photo_presentation.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "support/test_support.h"

#include <QFile>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {
using Row = PlantDetailContent::Row;

// The id is fixed to the same "e1" that photoOf uses as its plantId, so photos and entries made by
// these helpers belong together.
Plant entryOfKind(const QString& kind, const QString& name = QStringLiteral("Sample"))
{
    Plant p = Plant::empty(QStringLiteral("e1"), QStringLiteral("device"));
    p.setField(2, name);
    EntryTypes::setKind(p, kind);
    return p;
}

// Describes a photo without creating its file, which is enough for tests of order and counts. The
// last argument becomes updatedAt.
Photo photoOf(const QString& id, const QString& category, qint64 at)
{
    Photo p;
    p.id = id;
    p.plantId = QStringLiteral("e1");
    p.category = category;
    p.fileName = id + QStringLiteral(".png");
    p.updatedAt = at;
    return p;
}

class EditorLogic : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of the suite, so the tests share the loaded
    // assets and must not depend on changing them.
    static void SetUpTestSuite() { loadReferenceAssets(); }
};
} // namespace

TEST_F(EditorLogic, KindFieldKeysAreSlugsOfTheLabels)
{
    // Letters are lower-cased, each run of other characters becomes one underscore, and none is
    // left at the ends. Only ASCII letters and digits survive, so "Éclair 2nd" loses its first
    // letter and ends in "clair_2nd".
    const struct {
        const char* label;
        const char* key;
    } cases[] = {
        {"Causal organism / pathogen", "_other_causal_organism_pathogen"},
        {"Biological / chemical management", "_other_biological_chemical_management"},
        {"Roots / rhizomes / spread", "_other_roots_rhizomes_spread"},
        {" (Leading) & trailing! ", "_other_leading_trailing"},
        {"Éclair 2nd", "_other_clair_2nd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EntryFieldLayout::kindFieldKey(QString::fromUtf8(c.label)), c.key) << c.label;
    for (const QString& kind : {EntryTypes::Disease, EntryTypes::Insect, EntryTypes::Weed}) {
        // Two labels with the same slug would share one stored field and overwrite each other. The
        // set drops duplicates, so its size equals the label count only while all keys differ.
        QSet<QString> keys;
        for (const QString& label : EntryFieldLayout::kindFieldLabels(kind))
            keys.insert(EntryFieldLayout::kindFieldKey(label));
        EXPECT_EQ(keys.size(), EntryFieldLayout::kindFieldLabels(kind).size()) << kind.toStdString();
    }
    EXPECT_EQ(EntryFieldLayout::kindFieldLabels(EntryTypes::Disease).size(), 12);
    EXPECT_EQ(EntryFieldLayout::kindFieldLabels(EntryTypes::Insect).size(), 13);
    EXPECT_TRUE(EntryFieldLayout::kindFieldLabels(EntryTypes::Plant).isEmpty());
    // These field numbers may grow to ten lines; the sample in the next loop stops at six.
    for (int n : {17, 25, 29, 32, 42, 51, 56})
        EXPECT_EQ(EntryFieldLayout::maxInputLines(n), 10) << n;
    for (int n : {2, 16, 24, 55})
        EXPECT_EQ(EntryFieldLayout::maxInputLines(n), 6) << n;
}

TEST_F(EditorLogic, DetailRowsHideBlankValuesAndKeepStoredText)
{
    // Each field probes one rule. Field 3 holds only spaces and gives no row, field 12 keeps its
    // outer spaces, and field 19 belongs to another section. That leaves two rows, for fields 2
    // and 12.
    Plant plant = entryOfKind(EntryTypes::Plant, QStringLiteral("Acer rubrum"));
    plant.setField(3, QStringLiteral("   "));
    plant.setField(12, QStringLiteral("  Full sun  "));
    plant.setField(19, QStringLiteral("Leaves")); // outside "General"
    const auto general = EntryFieldLayout::plantSections().first();
    const QList<Row> rows = PlantDetailContent::plantSectionRows(plant, general);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], (Row{Catalog::label(2), "Acer rubrum"}));
    EXPECT_EQ(rows[1], (Row{Catalog::label(12), "  Full sun  "}));

    Plant weed = entryOfKind(EntryTypes::Weed);
    // Kind fields follow the same blank rule: the family gives a row under its readable label,
    // while the single space gives none.
    weed.fields.insert("_other_plant_family", "Poaceae");
    weed.fields.insert("_other_similar_species", " ");
    EXPECT_EQ(PlantDetailContent::kindFieldRows(weed), (QList<Row>{{"Plant family", "Poaceae"}}));
    EXPECT_EQ(PlantDetailContent::kindChipText(EntryTypes::kind(weed)), QString::fromUtf8("Other · Weed"));
}

TEST_F(EditorLogic, CitationsLeaveOutAiCreditsButKeepTheSection)
{
    Plant disease = entryOfKind(EntryTypes::Disease);
    EXPECT_FALSE(PlantDetailContent::hasCitationSection(disease));
    disease.fields.insert("_photo_credit_leaf", "AI source");
    disease.fields.insert("_photo_origin_leaf", "ai");
    // A stored credit is enough for the section to exist, even when its only row is left out
    // because the origin is "ai".
    EXPECT_TRUE(PlantDetailContent::hasCitationSection(disease));
    EXPECT_TRUE(PlantDetailContent::citationRows(disease).isEmpty());
    disease.fields.insert("_photo_credit_whole", "J. Student, own photograph");
    disease.fields.insert("_photo_origin_whole", "AI"); // only exactly "ai" is left out
    // The end of the key names the category, and the row shows that category's label for the
    // entry's kind: "whole" reads "Affected plant" for a disease.
    EXPECT_EQ(PlantDetailContent::citationRows(disease),
              (QList<Row>{{"Affected plant", "J. Student, own photograph"}}));
}

TEST_F(EditorLogic, ResearchSourcesKeepOnlyHttpsTexts)
{
    Plant plant = entryOfKind(EntryTypes::Plant);
    EXPECT_FALSE(PlantDetailContent::hasResearchSourcesSection(plant));
    // The stored text has to be a JSON array, and only its https strings are kept, in their order.
    // The first case has four elements and loses the http address and the number 3. An object, a
    // bare string and text that is not JSON each give an empty list.
    const struct {
        const char* stored;
        QStringList sources;
    } cases[] = {
        {R"(["https://a.example/x","http://b.example",3,"https://c.example"])",
         {"https://a.example/x", "https://c.example"}},
        {R"({"url":"https://a.example"})", {}},
        {"not json", {}},
        {R"("https://a.example")", {}},
    };
    for (const auto& c : cases) {
        plant.fields.insert("_research_sources", c.stored);
        // The section depends on the field being present, not on its content, so it exists even
        // for "not json".
        EXPECT_TRUE(PlantDetailContent::hasResearchSourcesSection(plant));
        EXPECT_EQ(PlantDetailContent::researchSources(plant), c.sources) << c.stored;
    }
}

TEST_F(EditorLogic, TraitRowsOnlyForPlants)
{
    Plant plant = entryOfKind(EntryTypes::Plant);
    plant.traits.set("Light", {"Full sun", "Partial shade"});
    EXPECT_EQ(PlantDetailContent::traitRows(plant),
              (QList<Row>{{"Light", QString::fromUtf8("Full sun · Partial shade")}}));
    // The kind is switched after the trait was set, which shows that the rows depend on the kind
    // as well as on the traits.
    EntryTypes::setKind(plant, EntryTypes::Insect);
    EXPECT_TRUE(PlantDetailContent::traitRows(plant).isEmpty());
}

TEST_F(EditorLogic, SavingOtherKindsWritesNamesKindFieldsAndKeepsCatalogueFields)
{
    Plant weed = entryOfKind(EntryTypes::Weed, "Old name");
    weed.setField(12, "Full sun"); // a plant field the record already holds
    // The second argument says whether the entry is already stored: true gives an "Edit: ..."
    // title, false a "New ..." one.
    PlantEditorState state(weed, true, {}, {});
    EXPECT_EQ(state.title(), "Edit: Old name");
    EXPECT_EQ(state.heading(), "Weed information");
    // For a kind other than Plant, the numbered inputs supply just the names. The typed 12 is
    // therefore dropped and the stored "Full sun" stays, while the kind field is trimmed and
    // saved.
    state.applyInputs({{2, "  Digitaria  "}, {4, " crabgrass "}, {12, "ignored"}},
                      {{"_other_plant_family", " Poaceae "}});
    const Plant& saved = state.plant();
    EXPECT_EQ(saved.latin, "Digitaria");
    EXPECT_EQ(saved.common, "crabgrass");
    EXPECT_EQ(saved.field(5), "Other");
    EXPECT_EQ(saved.field(12), "Full sun");
    EXPECT_EQ(saved.fields.value("_other_plant_family"), "Poaceae");
    // Only the family was passed in, yet a key is written for each label of the kind, so a saved
    // record has the full set of kind fields.
    for (const QString& label : EntryFieldLayout::kindFieldLabels(EntryTypes::Weed))
        EXPECT_TRUE(saved.fields.contains(EntryFieldLayout::kindFieldKey(label))) << label.toStdString();
    EXPECT_EQ(weed.latin, "Old name"); // the entry the editor was opened with is never changed

    PlantEditorState fresh(entryOfKind(EntryTypes::Disease, ""), false, {}, {});
    EXPECT_EQ(fresh.title(), "New disease");
    // The name is judged without its outer white space, and the wording depends on the kind.
    // std::nullopt means the name is acceptable.
    EXPECT_EQ(fresh.nameError("   "), "Name is required");
    PlantEditorState plant(entryOfKind(EntryTypes::Plant, ""), false, {}, {});
    EXPECT_EQ(plant.nameError(" \n "), "Latin name is required");
    EXPECT_EQ(plant.nameError(" Acer "), std::nullopt);
}

TEST_F(EditorLogic, SavingAPlantStoresEveryCatalogueRowTrimmed)
{
    PlantEditorState state(entryOfKind(EntryTypes::Plant, "Acer rubrum"), true, {}, {});
    // Just three inputs are given. The other catalogue rows are stored too, as empty strings, so
    // field 3 exists and is blank.
    state.applyInputs({{2, " Acer rubrum "}, {4, "Red maple\n"}, {22, " opposite "}}, {});
    int stored = 0;
    for (const auto& entry : state.plant().fields)
        stored += entry.first.toInt() > 0 ? 1 : 0;
    EXPECT_EQ(stored, 50);
    EXPECT_EQ(state.plant().field(22), "opposite");
    EXPECT_EQ(state.plant().field(3), "");
    EXPECT_EQ(state.plant().common, "Red maple");
    EXPECT_FALSE(state.plant().fields.contains("18"));
}

TEST_F(EditorLogic, AutoFillAddsInferredTraitsToTheCopyOnly)
{
    Plant plant = entryOfKind(EntryTypes::Plant, "Acer rubrum");
    // A trait chosen beforehand shows that Auto-fill adds to a selection instead of replacing it:
    // "Whorled" stays and "Opposite" follows it.
    plant.traits.set("Leaf arrangement", {"Whorled"});
    PlantEditorState state(plant, true, {}, {});
    // Auto-fill takes the text now in the inputs, stores it in the working copy and infers traits
    // from it: field 22 gives "Opposite" and field 6 gives "Deciduous".
    state.autoFill({{2, "Acer rubrum"}, {22, "Leaves opposite, simple"}, {6, "deciduous"}});
    EXPECT_EQ(state.plant().traits.value("Leaf arrangement"), (QStringList{"Whorled", "Opposite"}));
    EXPECT_EQ(state.plant().traits.value("Foliage habit"), QStringList{"Deciduous"});
    EXPECT_EQ(state.plant().field(22), "Leaves opposite, simple");
    EXPECT_EQ(state.traitSectionTitle(Traits::indexOf("Leaf arrangement")), "Leaf arrangement   (2)");
    EXPECT_TRUE(plant.field(22).isEmpty());

    // Selecting two values and clearing the first leaves the second, so one group can hold several
    // values and each is switched by itself.
    state.setTraitSelected(Traits::indexOf("Light"), "Full shade", true);
    state.setTraitSelected(Traits::indexOf("Light"), "Full sun", true);
    state.setTraitSelected(Traits::indexOf("Light"), "Full shade", false);
    EXPECT_EQ(state.plant().traits.value("Light"), QStringList{"Full sun"});
}

TEST_F(EditorLogic, PhotoManagementNeedsAnIdleLoadedExistingEntryInEditMode)
{
    bool active = true;
    bool deletion = true;
    // The callbacks read the local flags by reference, so changing a flag below changes the next
    // answer without building a new state.
    const EditorActions actions{[&] { return active; }, [&] { return deletion; }};
    PlantEditorState state(entryOfKind(EntryTypes::Plant), true, {}, actions);
    EXPECT_FALSE(state.canManagePhotos()); // still loading
    // Each load gets a ticket, and only the newest may finish or fail it. The second call outdates
    // the first ticket, so its late result is refused and the state keeps loading.
    const int first = state.beginPhotoLoad();
    const int second = state.beginPhotoLoad();
    EXPECT_FALSE(state.finishPhotoLoad(first, {{photoOf("a", "leaf", 1)}, {}}));
    EXPECT_TRUE(state.photosLoading());
    EXPECT_TRUE(state.finishPhotoLoad(second, {}));
    EXPECT_FALSE(state.failPhotoLoad(first)); // an older load cannot overwrite a newer one
    EXPECT_TRUE(state.canManagePhotos());
    EXPECT_TRUE(state.photoDeletionAvailable());

    // Each flag is set alone and cleared again, which proves that any one of these four activities
    // blocks photo management by itself.
    for (bool* flag : {&state.saving, &state.managingPhoto, &state.attachingPhoto, &state.deleting}) {
        *flag = true;
        EXPECT_FALSE(state.canManagePhotos());
        *flag = false;
    }
    active = false;
    EXPECT_FALSE(state.canManagePhotos());
    EXPECT_TRUE(state.editModeExpired());
    active = true;
    deletion = false;
    EXPECT_FALSE(state.photoDeletionAvailable());
    // The failure is accepted because its ticket is the newest, and photo management stays off
    // afterwards.
    EXPECT_TRUE(state.failPhotoLoad(state.beginPhotoLoad()));
    EXPECT_FALSE(state.canManagePhotos());

    // With no actions the photos cannot be managed even though the entry is stored and loaded. The
    // entry that follows has actions but is not stored, and is refused as well.
    PlantEditorState withoutActions(entryOfKind(EntryTypes::Plant), true, {}, {});
    withoutActions.finishPhotoLoad(withoutActions.beginPhotoLoad(), {});
    EXPECT_FALSE(withoutActions.canManagePhotos());
    EXPECT_FALSE(withoutActions.showsPresentationControls());
    EXPECT_FALSE(withoutActions.editModeExpired()); // an absent action never expires attachments
    PlantEditorState fresh(entryOfKind(EntryTypes::Plant), false, {}, actions);
    fresh.finishPhotoLoad(fresh.beginPhotoLoad(), {});
    EXPECT_FALSE(fresh.canManagePhotos());
}

TEST_F(EditorLogic, MovesStayInsideTheCategory)
{
    PlantEditorState state(entryOfKind(EntryTypes::Plant), true, {}, {});
    const Photo a = photoOf("a", "leaf", 1), b = photoOf("b", "leaf", 2), c = photoOf("c", "leaf", 3);
    const Photo w = photoOf("w", "whole", 4);
    state.finishPhotoLoad(state.beginPhotoLoad(), {{a, b, c, w}, {"a", "w"}});
    // The result lists the ids of the moved photo's category alone, so "w" never appears among the
    // leaves. std::nullopt means there is no place to move to: "a" is first, "c" is last and "w"
    // is the only one of its category.
    EXPECT_EQ(state.movedOrder(b, -1), (QStringList{"b", "a", "c"}));
    EXPECT_EQ(state.movedOrder(b, +1), (QStringList{"a", "c", "b"}));
    EXPECT_EQ(state.movedOrder(a, -1), std::nullopt);
    EXPECT_EQ(state.movedOrder(c, +1), std::nullopt);
    EXPECT_EQ(state.movedOrder(w, +1), std::nullopt);
    EXPECT_EQ(state.categorySubtitle("leaf"), "3 photographs attached");
    EXPECT_EQ(state.categorySubtitle("whole"), "1 photograph attached");
}

TEST_F(EditorLogic, PendingMarkFollowsTheResearchPhotos)
{
    // A pending research photo adds the mark but not to the count, which stays 0 until something
    // is attached.
    ResearchPhoto leaf;
    leaf.category = "leaf";
    PlantEditorState state(entryOfKind(EntryTypes::Insect), false, {leaf}, {});
    EXPECT_EQ(state.categorySubtitle("leaf"), "0 photographs attached (AI images pending)");
    EXPECT_EQ(state.categorySubtitle("whole"), "0 photographs attached");
    EXPECT_EQ(state.categoryLabel("leaf"), "Larva / nymph");
    // The argument is a position in the list of research photos, here the only one, so the mark
    // disappears from its category.
    state.excludePending(0);
    EXPECT_EQ(state.categorySubtitle("leaf"), "0 photographs attached");
}

TEST_F(EditorLogic, ImageSearchQueriesTheNameAndLabel)
{
    PlantEditorState state(entryOfKind(EntryTypes::Plant, "Acer rubrum"), true, {}, {});
    // The name is trimmed and joined to the label. "&" and "#" have to be encoded, since unencoded
    // they would start a new parameter or the fragment and cut the search text short.
    const QUrl typed = state.imageSearchUrl("  Rhus & Toxicodendron #2 ", "Leaves");
    EXPECT_EQ(typed.scheme(), "https");
    EXPECT_EQ(typed.path(), "/search");
    const QUrlQuery query(typed);
    EXPECT_EQ(query.queryItemValue("tbm"), "isch");
    EXPECT_EQ(query.queryItemValue("q", QUrl::FullyDecoded), "Rhus & Toxicodendron #2 Leaves");
    // A blank typed name falls back to the name the entry already has.
    EXPECT_EQ(QUrlQuery(state.imageSearchUrl("   ", "Fruit")).queryItemValue("q", QUrl::FullyDecoded),
              "Acer rubrum Fruit");
    // The extension is the lower-cased text after the last dot. A name without a dot is returned
    // whole, so "README" gives "readme", and a dot at the end gives an empty text.
    const struct {
        const char* name;
        const char* extension;
    } names[] = {{"IMG_1.JPEG", "jpeg"}, {"a.b.Png", "png"}, {"README", "readme"}, {"trailing.", ""}};
    for (const auto& n : names)
        EXPECT_EQ(EditorPhotoWork::extensionOf(n.name), n.extension) << n.name;
}

TEST_F(EditorLogic, ResearchPhotosAreStoredOneByOneAndFailuresNamed)
{
    TempLibrary lib;
    PlantStorage& storage = lib.storage();
    Plant plant = makePlant(storage, "Cornus florida");
    storage.save(plant, "create");
    const QString dir = lib.appDir();
    // The QFile closes when the lambda returns, so the bytes are on disk before the storage reads
    // the file. EXPECT is used because ASSERT cannot return from a lambda that yields a value.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir + u'/' + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    ResearchPhoto whole{
        "whole", "https://img/1", "https://page/1", "A. Author", "CC BY", "", write("whole.png", pngBytes()), "png"};
    // This path is never written, so storing it must fail. It stands between two good photos to
    // show that a failure does not stop the ones after it.
    ResearchPhoto leaf{"leaf", "https://img/2", "https://page/2", "B", "CC0", "", dir + "/missing.png", "png"};
    ResearchPhoto fruit{"fruit", "https://img/3", "https://page/3", "C", "CC0", "", write("fruit.png", pngBytes()),
                        "png"};
    const QStringList failures = EditorPhotoWork::storeResearchPhotos(storage, plant, {whole, leaf, fruit});
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("leaf: Bad state: ")) << failures[0].toStdString();
    EXPECT_EQ(EditorPhotoWork::failureNotice(failures), "Saved plant. Some photos failed: " + failures[0]);
    const QList<Photo> stored = storage.photos(plant.id);
    ASSERT_EQ(stored.size(), 2);
    // The order of the stored photos is not assumed; the one to check is picked by its category.
    const Photo& storedWhole = stored[0].category == "whole" ? stored[0] : stored[1];
    EXPECT_EQ(storedWhole.credit.toStdString(), "A. Author \u00b7 CC BY");
    // The source is the address of the page, not that of the image.
    EXPECT_EQ(storedWhole.source.toStdString(), "https://page/1");

    // The last argument says whether the entry is stored; with false, nothing is loaded even
    // though photos exist. Each of the two categories has its own primary photo, hence two primary
    // ids.
    const EditorPhotos loaded = EditorPhotoWork::load(storage, plant.id, true);
    ASSERT_EQ(loaded.ordered.size(), 2);
    EXPECT_EQ(loaded.ordered[0].category, "fruit"); // category keys in alphabetical order
    EXPECT_EQ(loaded.primaryIds.size(), 2);
    EXPECT_TRUE(EditorPhotoWork::load(storage, plant.id, false).ordered.isEmpty());
}

TEST_F(EditorLogic, ResearchCreditKeepsTheRightsWithinTheCreditLimit)
{
    auto credit = [](const QString& author, const QString& license, const QString& url) {
        return EditorPhotoWork::researchCredit(ResearchPhoto{"leaf", "", "", author, license, url, "", "jpg"});
    };
    EXPECT_EQ(credit("Wendy Cutler", "CC BY 2.0", "https://creativecommons.org/licenses/by/2.0/"),
              "Wendy Cutler \u00b7 CC BY 2.0 (https://creativecommons.org/licenses/by/2.0/)");
    // Line breaks and repeated spaces inside the author shrink to one space. Empty parts take
    // their separators with them, as the next two cases show.
    EXPECT_EQ(credit(" Ann\n Lee ", "CC BY-NC-ND 3.0", ""), "Ann Lee \u00b7 CC BY-NC-ND 3.0");
    EXPECT_EQ(credit("Ann", "", "https://x/"), "Ann (https://x/)");
    EXPECT_EQ(credit("Ann", "", ""), "Ann");
    // Too long for the credit: the address goes first, then the author is shortened; the licence stays.
    const QString longAuthor(4090, u'a');
    // The 4090 letters and the six characters of " · CC0" make 4096. The address in its brackets
    // would add 13 more, so it is left out and the author stays whole.
    EXPECT_EQ(credit(longAuthor, "CC0", "https://x/"), longAuthor + " \u00b7 CC0");
    // Here the author alone is too long, so it is cut and ends in an ellipsis, and the result
    // fills the limit exactly.
    const QString longer = credit(QString(5000, u'a'), "CC BY 4.0", "https://x/");
    EXPECT_EQ(longer.size(), Photo::MaxAttributionLength);
    EXPECT_TRUE(longer.endsWith("\u2026 \u00b7 CC BY 4.0"));

    // Stored as the photograph's credit, which the detail page and bundles carry as it is.
    TempLibrary lib;
    PlantStorage& storage = lib.storage();
    Plant plant = makePlant(storage, "Cornus florida");
    storage.save(plant, "create");
    QFile f(lib.appDir() + "/whole.png");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pngBytes());
    // Closing flushes the bytes; the object is still in scope, so its destructor would come too
    // late for the read below.
    f.close();
    const ResearchPhoto whole{"whole",           "https://img/1",
                              "https://page/1",  "Wendy Cutler",
                              "CC BY-NC-ND 3.0", "https://creativecommons.org/licenses/by-nc-nd/3.0/",
                              f.fileName(),      "png"};
    ASSERT_TRUE(EditorPhotoWork::storeResearchPhotos(storage, plant, {whole}).isEmpty());
    const QList<Photo> stored = storage.photos(plant.id);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].credit,
              "Wendy Cutler \u00b7 CC BY-NC-ND 3.0 (https://creativecommons.org/licenses/by-nc-nd/3.0/)");
    EXPECT_EQ(stored[0].source, "https://page/1");
}

TEST_F(EditorLogic, OversizedFilesAreReadOnlyUpToTheLimit)
{
    TempLibrary lib;
    QFile big(lib.appDir() + "/big.jpg");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // resize() gives the file its length without the test having to build that much data in
    // memory.
    ASSERT_TRUE(big.resize(26214400 + 4096));
    big.close();
    // The result is 26214400 plus one byte. The extra byte shows that the file is over the limit,
    // while the remaining 4095 bytes are never returned.
    EXPECT_EQ(EditorPhotoWork::readPhotoFile(big.fileName()).size(), 26214401);
    // A file that cannot be opened throws instead of giving an empty array, so it cannot be
    // mistaken for an empty photo.
    EXPECT_THROW(EditorPhotoWork::readPhotoFile(lib.appDir() + "/absent.jpg"), StateError);
}
