/*
 * Walks one entry through its whole life by clicks and key presses, so each step starts from the
 * state the previous one left. An EditorHarness supplies the page stack, the home page and the
 * storage. The helpers wait until a page is on top and its photo work has ended before the test
 * touches it again. Answers for the file picker and the dialogs are queued before the click that
 * asks for them, and results are read from both the widgets and the storage.
 */
#include "editor_ui_support.h"
#include "entry/detail_photo_strip_widget.h"
#include "entry/editor_launch.h"
#include "entry/editor_photo_card_widget.h"
#include "entry/image_picker_dialog.h"
#include "entry/plant_detail_page.h"
#include "entry/plant_editor_page.h"
#include "ui/collapsible_section.h"
#include "ui/dialogs.h"
#include "ui/widgets.h"

#include <QPlainTextEdit>
#include <QToolButton>

namespace {
// ASSERT_NE returns from this helper alone: a missing input fails the test, but the caller still
// runs its next line.
void type(QWidget* edit, const QString& text)
{
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClicks(edit, text);
}

// Waits for the page and then for its photo load. The result is null if no editor came to the top,
// so callers assert on it first.
PlantEditorPage* topEditor(EditorHarness& h)
{
    EXPECT_TRUE(waitFor([&] { return qobject_cast<PlantEditorPage*>(h.top()) != nullptr; }));
    auto* editor = qobject_cast<PlantEditorPage*>(h.top());
    if (editor) {
        EXPECT_TRUE(waitFor([editor] { return !editor->state().photosLoading(); }));
    }
    return editor;
}

// The photo load is checked apart from idle(), so cards read after this belong to a finished load.
bool idle(PlantEditorPage* editor)
{
    return waitFor([editor] { return editor->state().idle() && !editor->state().photosLoading(); });
}

QList<EditorPhotoCardWidget*> leafCards(PlantEditorPage* editor)
{
    auto* section = child<CollapsibleSection>(editor, "leafPhotoSection");
    // A header click toggles the section, so clicking one that is already open would close it.
    if (!section->isExpanded())
        click(section->headerButton());
    return children<EditorPhotoCardWidget>(section, "editorPhotoCard");
}
} // namespace

// One user's road through the screens: create, edit with traits and Auto-fill, attach and arrange
// photographs, see it all on the detail page, then delete the entry.
TEST(EditorJourney, CreateEditPhotographAndDeleteAPlantThroughTheScreens)
{
    EditorHarness h;
    int homeRefreshes = 0;
    startNewEntry(h.home, h.storage(), [&] { ++homeRefreshes; });
    QDialog* choice = dialogNamed("entryTypeDialog");
    ASSERT_NE(choice, nullptr);
    click(child<QAbstractButton>(choice, "entryTypePlantButton"));
    PlantEditorPage* editor = topEditor(h);
    ASSERT_NE(editor, nullptr);
    type(child(editor, "field2Edit"), "Acer rubrum");
    type(child(editor, "field4Edit"), "Red maple");
    click(child<QAbstractButton>(editor, "saveEntryButton"));
    ASSERT_TRUE(waitFor([&] { return editor->state().existing(); }));
    click(child<QAbstractButton>(editor, "backButton"));
    ASSERT_TRUE(waitFor([&] { return homeRefreshes == 1; }));
    const QList<Plant> created = h.storage().allPlants();
    ASSERT_EQ(created.size(), 1);
    const QString id = created[0].id;

    // The home screen opens the entry; the detail page's edit action opens the editor on it.
    auto* detail = new PlantDetailPage(h.storage(), id);
    h.stack->push(detail);
    click(child<QAbstractButton>(detail, "editButton"));
    editor = topEditor(h);
    ASSERT_NE(editor, nullptr);
    click(child<CollapsibleSection>(editor, "leavesFieldsSection")->headerButton());
    type(child(editor, "field22Edit"), "Opposite, simple");
    click(child<QAbstractButton>(editor, "autoFillButton"));
    click(child<CollapsibleSection>(editor, "trait_lightSection")->headerButton());
    click(child<Chip>(editor, "trait_light_full_sunChip"));

    click(child<CollapsibleSection>(editor, "leafPhotoSection")->headerButton());
    for (const QString& name : {QString("one.png"), QString("two.jpg"), QString("three.webp")}) {
        // The file and the credit text are both queued first, because the one click below asks for
        // both.
        ImagePicker::queueNextFile(h.writeFile(name, pngBytes()));
        DialogHooks::queueTextAnswer("Photo " + name);
        click(child<QAbstractButton>(child(editor, "leafPhotoSection"), "addPhotoButton"));
        ASSERT_TRUE(idle(editor));
    }
    QList<EditorPhotoCardWidget*> cards = leafCards(editor);
    ASSERT_EQ(cards.size(), 3);
    // Positions change from here on, so the ids are kept for the final check. The order goes from
    // one, two, three to one, three, two; then one is deleted, which leaves three, two.
    const QString second = cards[1]->photo().id, third = cards[2]->photo().id;
    click(child<QAbstractButton>(cards[2], "movePhotoEarlierButton"));
    ASSERT_TRUE(idle(editor));
    cards = leafCards(editor);
    click(child<QAbstractButton>(cards[1], "setPrimaryPhotoButton")); // the third photograph, now second
    ASSERT_TRUE(idle(editor));
    cards = leafCards(editor);
    DialogHooks::queueConfirmAnswer(true);
    click(child<QAbstractButton>(cards[0], "deletePhotoButton"));
    ASSERT_TRUE(waitFor([&] { return leafCards(editor).size() == 2; }));
    ASSERT_TRUE(idle(editor));
    click(child<QAbstractButton>(editor, "saveButton"));
    ASSERT_TRUE(waitFor([&] { return h.top() == detail; }));

    // The detail page shows the saved fields, traits and the photographs in their new order.
    ASSERT_TRUE(waitFor([&] { return children<DetailPhotoCard>(detail, "photoCard").size() == 2; }));
    const QList<DetailPhotoCard*> strip = children<DetailPhotoCard>(detail, "photoCard");
    EXPECT_EQ(strip[0]->photo().id, third);
    EXPECT_EQ(strip[1]->photo().id, second);
    EXPECT_NE(child(strip[0], "photoPrimaryWidget"), nullptr);
    EXPECT_EQ(texts(strip[0], "photoCreditLabel"), QStringList{"Photo three.webp"});
    const QStringList traits = texts(child(detail, "identification_traitsSection"), "detailRowBodyLabel");
    // "Opposite" was never clicked: Auto-fill took it from the leaf text. "Full sun" comes from
    // the chip.
    EXPECT_TRUE(traits.contains("Opposite")) << traits.join('|').toStdString();
    EXPECT_TRUE(traits.contains("Full sun")) << traits.join('|').toStdString();
    EXPECT_EQ(texts(child(detail, "leavesSection"), "detailRowBodyLabel"), QStringList{"Opposite, simple"});

    // Delete the entry: it leaves the list and stays as a tombstone; the detail page closes with a notice.
    click(child<QAbstractButton>(detail, "editButton"));
    editor = topEditor(h);
    ASSERT_NE(editor, nullptr);
    DialogHooks::queueConfirmAnswer(true);
    click(child<QAbstractButton>(editor, "deleteEntryButton"));
    ASSERT_TRUE(waitFor([&] { return h.top() == h.home; }));
    EXPECT_EQ(DialogHooks::lastNotice(), "Acer rubrum was deleted.");
    EXPECT_TRUE(h.storage().allPlants().isEmpty());
    // Deletion only marks the record: allPlants() leaves it out, while byId() still returns it and
    // its two photographs remain stored.
    ASSERT_TRUE(h.storage().byId(id).has_value());
    EXPECT_TRUE(h.storage().byId(id)->deleted);
    EXPECT_EQ(h.storage().photos(id).size(), 2);
}
