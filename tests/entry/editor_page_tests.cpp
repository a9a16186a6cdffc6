/*
 * Drives the editor page through its widgets and checks what the user sees, what the storage holds
 * and which page ends on top of the stack. Each test has its own EditorHarness and either goes
 * through the entry type choice or builds an editor and pushes it. Widgets are looked up by object
 * name, so those names are part of what the tests rely on. Saving, deleting and loading photos may
 * end after the click that starts them, so their results are awaited with waitFor. DialogHooks
 * answers confirmations and reports notices.
 */
#include "editor_ui_support.h"
#include "entry/editor_launch.h"
#include "entry/entry_field_layout.h"
#include "entry/plant_editor_page.h"
#include "storage/entry_types.h"
#include "support/accessible_names.h"
#include "support/scroll_content.h"
#include "ui/collapsible_section.h"
#include "ui/dialogs.h"
#include "ui/growing_text_edit_widget.h"
#include "ui/widgets.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace {
// Starts "Add / Research" on the home screen and chooses `kind`; returns the editor pushed for it.
PlantEditorPage* startNew(EditorHarness& h, const QString& kind, int* finished)
{
    startNewEntry(h.home, h.storage(), [finished] { ++*finished; });
    QDialog* dialog = dialogNamed("entryTypeDialog");
    EXPECT_NE(dialog, nullptr);
    // EXPECT_NE does not stop the function, so this return keeps the missing dialog from being
    // used below. The caller asserts on the null result.
    if (!dialog)
        return nullptr;
    // The button's name is built from the kind: "Plant" gives "entryTypePlantButton".
    click(child<QAbstractButton>(dialog, "entryType" + kind + "Button"));
    EXPECT_TRUE(waitFor([&] { return qobject_cast<PlantEditorPage*>(h.top()) != nullptr; }));
    return qobject_cast<PlantEditorPage*>(h.top());
}

void type(QWidget* edit, const QString& text)
{
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    // Keys are added to what the input already holds, unlike setPlainText, which replaces it.
    // Outer spaces are typed as they stand, so tests can check the trimming.
    QTest::keyClicks(edit, text);
}

// For an entry that is already stored. It returns after the photo load has ended, so a test can
// use the photo controls at once.
PlantEditorPage* openExisting(EditorHarness& h, const Plant& plant, EditorOptions options)
{
    auto* editor = new PlantEditorPage(h.storage(), plant, std::move(options));
    h.stack->push(editor);
    EXPECT_TRUE(waitFor([editor] { return !editor->state().photosLoading(); }));
    return editor;
}

// The first callback answers whether edit mode is active, the second whether photos may be
// deleted.
EditorActions alwaysActive()
{
    return {[] { return true; }, [] { return true; }};
}
} // namespace

TEST(PlantEditor, EachKindIsCreatedThroughTheEntryTypeChoice)
{
    EditorHarness h;
    const struct {
        const char* kind;
        const char* title;
        const char* nameLabel;
    } kinds[] = {
        {"Plant", "New plant", "Latin Name"},
        {"Disease", "New disease", "Disease / pathogen name"},
        {"Insect", "New insect", "Insect / pest name"},
        {"Weed", "New weed", "Weed name (scientific or common)"},
    };
    // All four kinds go through the same harness, so the storage gains one entry in each pass.
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        int finished = 0;
        PlantEditorPage* editor = startNew(h, k.kind, &finished);
        ASSERT_NE(editor, nullptr);
        // The accessible name is compared because the visible text of a stored plant contains
        // markup for italics, as checked further down.
        EXPECT_EQ(child<QLabel>(editor, "editorTitleLabel")->accessibleName(), k.title);
        EXPECT_EQ(child<QLabel>(editor, "editorHeadingLabel")->text(), QString(k.kind) + " information");
        // An entry that is not stored yet has nothing to delete. The button's later appearance is
        // what tells the test that the first save has gone through.
        EXPECT_EQ(child<QAbstractButton>(editor, "deleteEntryButton"), nullptr);
        QWidget* name = child(editor, "field2Edit");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->accessibleName(), k.nameLabel);
        // The spaces at both ends must be gone from the stored name: "  Sample Weed  " becomes
        // "Sample Weed".
        type(name, QString("  Sample ") + k.kind + "  ");
        const QString kind = k.kind;
        if (kind == "Plant") {
            type(child(editor, "field12Edit"), "Full sun");
        } else {
            const QString first = EntryFieldLayout::kindFieldLabels(kind).first();
            // An input for a kind field is named after its storage key with "Edit" added, so the
            // test can work the name out from the label.
            type(child(editor, EntryFieldLayout::kindFieldKey(first) + "Edit"), " first value ");
        }
        click(child<QAbstractButton>(editor, "saveEntryButton"));
        // The first save keeps the editor open on the stored entry, ready for photographs.
        ASSERT_TRUE(waitFor([&] { return child<QAbstractButton>(editor, "deleteEntryButton") != nullptr; }));
        EXPECT_EQ(h.top(), editor);
        EXPECT_EQ(child<QLabel>(editor, "editorTitleLabel")->accessibleName(), QString("Edit: Sample ") + k.kind);
        EXPECT_EQ(child<QLabel>(editor, "editorTitleLabel")->text().contains("<i>"), kind == "Plant");
        EXPECT_EQ(DialogHooks::lastNotice(), "Entry saved. Photographs can now be attached.");
        EXPECT_TRUE(editor->state().existing());
        EXPECT_FALSE(editor->hasUnsavedChanges());
        // Saving alone must not report the end of editing; the count rises to 1 once the user
        // leaves with the back button.
        EXPECT_EQ(finished, 0);
        click(child<QAbstractButton>(editor, "backButton"));
        ASSERT_TRUE(waitFor([&] { return finished == 1; }));
        EXPECT_EQ(h.top(), h.home);

        // Entries from earlier passes are still stored, so this one is found by its kind and not
        // by its position.
        const QList<Plant> all = h.storage().allPlants();
        const auto stored =
            std::find_if(all.begin(), all.end(), [&](const Plant& p) { return EntryTypes::kind(p) == kind; });
        ASSERT_NE(stored, all.end());
        EXPECT_EQ(stored->latin, QString("Sample ") + k.kind);
        if (kind == "Plant") {
            EXPECT_EQ(stored->field(12), "Full sun");
            // A plant carries no kind key at all; the other kinds are checked by "Other" in field
            // 5.
            EXPECT_FALSE(stored->fields.contains("_entry_kind"));
        } else {
            EXPECT_EQ(stored->field(5), "Other");
            const QStringList labels = EntryFieldLayout::kindFieldLabels(kind);
            EXPECT_EQ(stored->fields.value(EntryFieldLayout::kindFieldKey(labels.first())), "first value");
            for (const QString& label : labels)
                EXPECT_TRUE(stored->fields.contains(EntryFieldLayout::kindFieldKey(label))) << label.toStdString();
            // Nothing was typed here, so the key exists with an empty value.
            EXPECT_EQ(stored->fields.value(EntryFieldLayout::kindFieldKey(labels.last())), "");
        }
    }
}

TEST(PlantEditor, DismissingTheEntryTypeChoiceOpensNothing)
{
    EditorHarness h;
    int finished = 0;
    startNewEntry(h.home, h.storage(), [&] { ++finished; });
    QDialog* dialog = dialogNamed("entryTypeDialog");
    ASSERT_NE(dialog, nullptr);
    auto* cancel = child<QAbstractButton>(dialog, "entryTypeCancelButton");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    click(cancel);
    EXPECT_TRUE(waitFor([&] { return !dialog->isVisible(); }));
    // Gives events still waiting in the queue a chance to run, so an editor opened by mistake
    // would show up in the check below.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.top(), h.home);
    EXPECT_EQ(finished, 0);
}

TEST(PlantEditor, BlankNamesShowTheRequiredMessageAndWriteNothing)
{
    EditorHarness h;
    const struct {
        const char* kind;
        const char* message;
    } cases[] = {{"Plant", "Latin name is required"}, {"Disease", "Name is required"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // This constructor takes the kind directly, so the entry type choice is not needed.
        auto* editor = new PlantEditorPage(h.storage(), QString(c.kind), {}, alwaysActive());
        h.stack->push(editor);
        type(child(editor, "field2Edit"), "    ");
        auto* error = child<QLabel>(editor, "nameErrorLabel");
        EXPECT_FALSE(error->isVisible()); // no validation while typing
        click(child<QAbstractButton>(editor, "saveButton"));
        // Checked without waiting: the name is tested during the click itself, before any saving
        // begins.
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->text(), c.message);
        EXPECT_FALSE(editor->state().saving);
        EXPECT_EQ(h.top(), editor);
        EXPECT_TRUE(h.storage().allPlants(true).isEmpty());
        // The message goes as soon as a name is typed.
        type(child(editor, "field2Edit"), "Name");
        EXPECT_FALSE(error->isVisible());
        // Takes the page off the stack, so the next kind starts from the home page again.
        h.stack->closePage(editor);
    }
}

TEST(PlantEditor, DuplicateNameWithinAKindIsRefusedAndThePageStaysOpen)
{
    EditorHarness h;
    h.addEntry("Acer rubrum");
    auto* editor = new PlantEditorPage(h.storage(), QString("Plant"), {}, alwaysActive());
    h.stack->push(editor);
    // Differs from the stored "Acer rubrum" in case and outer spaces only, and still counts as the
    // same name.
    type(child(editor, "field2Edit"), " acer RUBRUM ");
    type(child(editor, "field4Edit"), "typed text");
    // Taken before the click, so that a notice from an earlier step is not mistaken for the one
    // expected here.
    const int before = DialogHooks::noticeCount();
    click(child<QAbstractButton>(editor, "saveEntryButton"));
    EXPECT_TRUE(
        noticeShown("Unable to save: Bad state: This name already exists within the selected entry category.", before));
    // The saving flag has to clear after a refusal, otherwise the page could not save again with a
    // corrected name.
    EXPECT_TRUE(waitFor([&] { return !editor->state().saving; }));
    EXPECT_EQ(h.top(), editor);
    EXPECT_EQ(child<QPlainTextEdit>(editor, "field4Edit")->toPlainText(), "typed text");
    EXPECT_TRUE(child<QAbstractButton>(editor, "saveButton")->isEnabled());
    EXPECT_EQ(h.storage().allPlants(true).size(), 1);

    // The same name is free in another kind.
    h.stack->closePage(editor);
    // Names have to be unique within one kind, not across the library, so this save succeeds and
    // the count becomes 2.
    auto* weed = new PlantEditorPage(h.storage(), QString("Weed"), {}, alwaysActive());
    h.stack->push(weed);
    type(child(weed, "field2Edit"), "Acer rubrum");
    click(child<QAbstractButton>(weed, "saveButton"));
    EXPECT_TRUE(waitFor([&] { return h.top() == h.home; }));
    EXPECT_EQ(h.storage().allPlants().size(), 2);
}

TEST(PlantEditor, TraitChipsAndAutoFillChangeOnlyTheCopyUntilSaved)
{
    EditorHarness h;
    // The entry starts with one light value, which is why the header below shows (1) before
    // anything is clicked.
    const Plant plant = h.addEntry("Cornus florida", "Plant", [](Plant& p) { p.traits.set("Light", {"Full sun"}); });
    PlantEditorPage* editor = openExisting(h, plant, {true, {}, alwaysActive()});
    EXPECT_EQ(child<QLabel>(editor, "editorTitleLabel")->accessibleName(), "Edit: Cornus florida");
    auto* light = child<CollapsibleSection>(editor, "trait_lightSection");
    ASSERT_NE(light, nullptr);
    EXPECT_FALSE(light->isExpanded());
    EXPECT_EQ(light->headerButton()->text(), "Light   (1)");
    click(light->headerButton());
    auto* fullSun = child<Chip>(editor, "trait_light_full_sunChip");
    EXPECT_TRUE(fullSun->isChecked());
    // The number in the header follows each click: adding partial shade makes it 2, and clearing
    // full sun brings it back to 1.
    click(child<Chip>(editor, "trait_light_partial_shadeChip"));
    EXPECT_EQ(light->headerButton()->text(), "Light   (2)");
    click(fullSun);
    EXPECT_EQ(light->headerButton()->text(), "Light   (1)");

    click(child<CollapsibleSection>(editor, "leavesFieldsSection")->headerButton());
    type(child(editor, "field22Edit"), "Leaves opposite, simple");
    click(child<QAbstractButton>(editor, "autoFillButton"));
    // The chip is read without opening its section, so Auto-fill also marks chips the user cannot
    // see at that moment.
    EXPECT_TRUE(child<Chip>(editor, "trait_leaf_arrangement_oppositeChip")->isChecked());
    EXPECT_EQ(child<CollapsibleSection>(editor, "trait_leaf_arrangementSection")->headerButton()->text(),
              "Leaf arrangement   (1)");
    // The storage is read in the middle of the edit: the new trait exists in the working copy and
    // reaches the record with the save below.
    EXPECT_EQ(h.storage().byId(plant.id)->traits.value("Leaf arrangement"), QStringList{});

    click(child<QAbstractButton>(editor, "saveButton"));
    ASSERT_TRUE(waitFor([&] { return h.top() == h.home; }));
    const Plant saved = *h.storage().byId(plant.id);
    EXPECT_EQ(saved.traits.value("Light"), QStringList{"Partial shade"});
    EXPECT_EQ(saved.traits.value("Leaf arrangement"), QStringList{"Opposite"});
    EXPECT_EQ(saved.field(22), "Leaves opposite, simple");
}

TEST(PlantEditor, DeleteEntryKeepsATombstoneAfterConfirmation)
{
    EditorHarness h;
    const Plant plant = h.addEntry("Magnolia grandiflora");
    bool active = true;
    // The first callback reads the local flag, so the test can let edit mode expire while the page
    // is open.
    PlantEditorPage* editor = openExisting(h, plant, {true, {}, {[&] { return active; }, [] { return true; }}});
    bool changed = false;
    QObject::connect(editor, &PlantEditorPage::finished, [&](bool c) { changed = c; });

    // With a refused confirmation the editor must stay open; the events are run first so that a
    // late change would be noticed.
    DialogHooks::queueConfirmAnswer(false);
    click(child<QAbstractButton>(editor, "deleteEntryButton"));
    QCoreApplication::processEvents();
    EXPECT_EQ(h.top(), editor);

    // Even with yes queued for the confirmation, the entry is not deleted once edit mode has
    // expired. The notice appears and the stored record stays live.
    active = false;
    DialogHooks::queueConfirmAnswer(true);
    int before = DialogHooks::noticeCount();
    click(child<QAbstractButton>(editor, "deleteEntryButton"));
    EXPECT_TRUE(noticeShown("Edit Mode has expired.", before));
    EXPECT_FALSE(h.storage().byId(plant.id)->deleted);

    active = true;
    // No answer is queued this time, so the real dialog opens and its title and button can be
    // checked.
    click(child<QAbstractButton>(editor, "deleteEntryButton"));
    QDialog* dialog = dialogNamed("confirmDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(child<QLabel>(dialog, "confirmTitleLabel")->text(), "Delete entry?");
    click(child<QAbstractButton>(dialog, "confirmAcceptButton"));
    ASSERT_TRUE(waitFor([&] { return h.top() == h.home; }));
    // The signal's argument tells the listener that the entry changed; a deletion counts as a
    // change.
    EXPECT_TRUE(changed);
    EXPECT_TRUE(h.storage().allPlants().isEmpty());
    const std::optional<Plant> tombstone = h.storage().byId(plant.id);
    ASSERT_TRUE(tombstone.has_value());
    EXPECT_TRUE(tombstone->deleted);
}

TEST(PlantEditor, AFailedDeletionLeavesTheWorkingCopyLive)
{
    EditorHarness h;
    h.addEntry("Taken name");
    const Plant plant = h.addEntry("Pinus taeda");
    PlantEditorPage* editor = openExisting(h, plant, {true, {}, alwaysActive()});
    // Another entry takes this one's name behind the editor's back, so the tombstone's name check fails.
    h.storage().withDatabase([&](SqliteDb& db) {
        // Direct SQL gets around the name check that an ordinary save makes. The first value is
        // the new name and the second the old one, so two rows now carry "Pinus taeda".
        auto st = db.prepare("UPDATE plants SET latin = ? WHERE latin = ?");
        st.bind(1, QString("Pinus taeda"));
        st.bind(2, QString("Taken name"));
        st.run();
        return 0;
    });
    DialogHooks::queueConfirmAnswer(true);
    const int before = DialogHooks::noticeCount();
    click(child<QAbstractButton>(editor, "deleteEntryButton"));
    ASSERT_TRUE(noticeShown("Deletion failed: Bad state: This name already exists within the selected entry category.",
                            before));
    // The flag must not stay set on the working copy, or a later save could write the entry as
    // deleted.
    EXPECT_FALSE(editor->state().plant().deleted);
    EXPECT_TRUE(child<QAbstractButton>(editor, "saveButton")->isEnabled());
}

TEST(PlantEditor, KeptResearchPhotosAreStoredAfterTheEntryAndFailuresNamed)
{
    EditorHarness h;
    const QString whole = h.writeFile("whole.png", pngBytes());
    const QString fruit = h.writeFile("fruit.png", pngBytes());
    QList<ResearchPhoto> research = {
        {"whole", "https://img/1", "https://page/1", "A. Author", "CC BY 4.0", "", whole, "png"},
        {"leaf", "https://img/2", "https://page/2", "B. Author", "CC0", "", h.lib.appDir() + "/gone.png", "png"},
        {"fruit", "https://img/3", "https://page/3", "C. Author", "CC0", "", fruit, "png"},
    };
    Plant draft = PlantEditorPage::newEntry(h.storage(), "Plant");
    draft.setField(2, "Researched plant");
    // The draft is marked as not stored and gets research photos but no actions, so the pending
    // note is shown and the presentation note is not.
    auto* editor = new PlantEditorPage(h.storage(), draft, {false, research, {}});
    h.stack->push(editor);
    ASSERT_EQ(children(editor, "pendingPhotoCard").size(), 3);
    EXPECT_NE(child(editor, "pendingNoteLabel"), nullptr);
    EXPECT_EQ(child(editor, "presentationNoteLabel"), nullptr);
    EXPECT_EQ(child<QLabel>(child(editor, "leafPhotoSection"), "photoCountLabel")->text(),
              "0 photographs attached (AI images pending)");
    const int before = DialogHooks::noticeCount();
    click(child<QAbstractButton>(editor, "saveButton"));
    // A failed photo does not undo the save: the entry is stored and the page closes as usual.
    ASSERT_TRUE(waitFor([&] { return h.top() == h.home; }));
    // Exactly one notice appears, so the list of failures takes the place of a plain success
    // message and does not follow one.
    EXPECT_EQ(DialogHooks::noticeCount(), before + 1);
    EXPECT_TRUE(DialogHooks::lastNotice().startsWith("Saved plant. Some photos failed: leaf: "))
        << DialogHooks::lastNotice().toStdString();
    const Plant saved = h.storage().allPlants().first();
    EXPECT_EQ(h.storage().photos(saved.id).size(), 2);
}

TEST(PlantEditor, ExcludedResearchPhotosAreNotStored)
{
    EditorHarness h;
    QList<ResearchPhoto> research = {
        {"leaf", "", "https://page/2", "B", "CC0", "", h.writeFile("l.png", pngBytes()), "png"}};
    auto* editor = new PlantEditorPage(h.storage(), QString("Insect"), research, alwaysActive());
    h.stack->push(editor);
    // The label is fetched once and read again after the exclusion, which relies on its text being
    // updated in place.
    auto* count = child<QLabel>(child(editor, "leafPhotoSection"), "photoCountLabel");
    EXPECT_EQ(count->text(), "0 photographs attached (AI images pending)");
    click(child<QAbstractButton>(editor, "excludePendingButton"));
    EXPECT_EQ(count->text(), "0 photographs attached");
    // The card may go a little later than the count changes, so its removal is awaited while the
    // text above is checked at once.
    EXPECT_TRUE(waitFor([&] { return children(editor, "pendingPhotoCard").isEmpty(); }));
    type(child(editor, "field2Edit"), "Japanese beetle");
    click(child<QAbstractButton>(editor, "saveButton"));
    ASSERT_TRUE(waitFor([&] { return h.top() == h.home; }));
    // Looks at the photos of the whole library, so an excluded photo stored under any entry would
    // be found.
    EXPECT_TRUE(h.storage().everyPhoto().isEmpty());
}

TEST(PlantEditor, InputsGrowWithTheirTextUpToTheirLineLimit)
{
    EditorHarness h;
    auto* plant = new PlantEditorPage(h.storage(), QString("Plant"), {}, alwaysActive());
    h.stack->push(plant);
    // Twelve lines are more than each limit tested here (10, 6 and 3), so the visible count shows
    // the limit and not the length of the text.
    const QString twelveLines = QStringList(12, "line").join('\n');
    const struct {
        const char* name;
        int lines;
    } cases[] = {{"field17Edit", 10}, {"field3Edit", 6}};
    for (const auto& c : cases) {
        auto* edit = child<GrowingTextEditWidget>(plant, c.name);
        ASSERT_NE(edit, nullptr) << c.name;
        EXPECT_EQ(edit->visibleLines(), 1);
        const int oneLine = edit->height();
        edit->setPlainText(twelveLines);
        EXPECT_EQ(edit->visibleLines(), c.lines) << c.name;
        // A loose lower bound, because the height of one line also includes the frame. With one
        // line at 30 pixels and a limit of 10, the input must be taller than 135.
        EXPECT_GT(edit->height(), oneLine * (c.lines - 1) / 2);
    }
    h.stack->closePage(plant);
    auto* weed = new PlantEditorPage(h.storage(), QString("Weed"), {}, alwaysActive());
    h.stack->push(weed);
    auto* kindField = child<GrowingTextEditWidget>(weed, "_other_plant_familyEdit");
    ASSERT_NE(kindField, nullptr);
    kindField->setPlainText(twelveLines);
    // Inputs for kind fields stop at three lines, lower than both plant fields above.
    EXPECT_EQ(kindField->visibleLines(), 3);
}

TEST(PlantEditor, ScrollingEndsWhereTheLastWidgetEndsAtEveryWidth)
{
    EditorHarness h;
    const Plant plant = h.addEntry("Acer rubrum");
    PlantEditorPage* editor = openExisting(h, plant, {true, {}, alwaysActive()});
    auto* area = child<QScrollArea>(editor, "editorScrollArea");
    // The collapsed pass has to come first, since the loop opens sections and never closes them
    // again.
    for (const bool expanded : {false, true}) {
        if (expanded)
            for (auto* section : editor->findChildren<CollapsibleSection*>())
                if (section->objectName().startsWith("trait_") && !section->isExpanded())
                    click(section->headerButton());
        // Both widths are tried because the content can wrap differently and so change its height,
        // which the scroll range has to follow.
        for (const int width : {420, 1200}) {
            h.window.resize(width, 700);
            // Up to 32 pixels below the last widget are accepted; the message names the width and
            // state that failed.
            EXPECT_LE(blankBelowContent(area), 32) << width << (expanded ? " expanded" : " collapsed");
        }
    }
}

TEST(PlantEditor, LeavingAsksOnlyWhenSomethingIsUnsaved)
{
    EditorHarness h;
    const Plant plant = h.addEntry("Cercis canadensis");
    // Unchanged: Escape and Alt+Left leave at once, from the first input, which has the focus.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_Left, Qt::AltModifier}}) {
        PlantEditorPage* editor = openExisting(h, plant, {true, {}, alwaysActive()});
        // The keys go to the focused input and not to the page, which shows that a text field does
        // not swallow them.
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == child(editor, "field2Edit"); }));
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        ASSERT_TRUE(waitFor([&] { return h.top() == h.home; })) << key;
    }

    PlantEditorPage* editor = openExisting(h, plant, {true, {}, alwaysActive()});
    type(child(editor, "field4Edit"), "Eastern redbud");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QDialog* ask = dialogNamed("confirmDialog");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(child<QLabel>(ask, "confirmTitleLabel")->text(), "Discard changes?");
    EXPECT_EQ(child<QAbstractButton>(ask, "confirmAcceptButton")->text(), "Discard");
    EXPECT_EQ(child<QAbstractButton>(ask, "confirmCancelButton")->text(), "Keep editing");
    click(child<QAbstractButton>(ask, "confirmCancelButton"));
    // The old dialog must be gone before the next one is looked up, because both have the same
    // object name.
    ASSERT_TRUE(waitFor([&] { return !ask->isVisible(); }));
    EXPECT_EQ(h.top(), editor);
    EXPECT_EQ(child<QPlainTextEdit>(editor, "field4Edit")->toPlainText(), "Eastern redbud");

    // The back button leads to the same question as Escape, and this time the changes are given
    // up.
    click(child<QAbstractButton>(editor, "backButton"));
    ask = dialogNamed("confirmDialog");
    ASSERT_NE(ask, nullptr);
    click(child<QAbstractButton>(ask, "confirmAcceptButton"));
    ASSERT_TRUE(waitFor([&] { return h.top() == h.home; }));
    // Discarding writes nothing: the stored common name is still the one from before the edit.
    EXPECT_EQ(h.storage().byId(plant.id)->common, plant.common);

    // A trait chip counts as a change too.
    editor = openExisting(h, plant, {true, {}, alwaysActive()});
    click(child<CollapsibleSection>(editor, "trait_lightSection")->headerButton());
    click(child<Chip>(editor, "trait_light_full_sunChip"));
    EXPECT_TRUE(editor->hasUnsavedChanges());
    // A second click restores the original selection and the page counts as unchanged again, so
    // the contents are compared and not merely whether something was touched.
    click(child<Chip>(editor, "trait_light_full_sunChip"));
    EXPECT_FALSE(editor->hasUnsavedChanges());
}

TEST(PlantEditor, TabFollowsTheReadingOrderAndEveryButtonIsNamed)
{
    EditorHarness h;
    const Plant plant = h.addEntry("Magnolia virginiana");
    // Two photos in the same category are needed to compare the order of their cards.
    h.addPhoto(plant, "whole", "Own photograph");
    h.addPhoto(plant, "whole", "Campus garden");
    PlantEditorPage* editor = openExisting(h, plant, {true, {}, alwaysActive()});
    auto* whole = child<CollapsibleSection>(editor, "wholePhotoSection");
    ASSERT_NE(whole, nullptr);
    click(whole->headerButton());
    ASSERT_TRUE(waitFor([&] { return children(whole, "editorPhotoCard").size() == 2; }));
    EXPECT_TRUE(unnamedButtons(editor).isEmpty()) << unnamedButtons(editor).join(", ").toStdString();

    // Walk the Tab chain from the back button, as a keyboard user does.
    QList<QWidget*> order;
    QWidget* start = child(editor, "backButton");
    // The focus chain is a ring, so the walk ends on coming back to the start; the test for an
    // empty list lets the first step through. Widgets that are hidden, disabled, outside the
    // editor or not reachable by Tab are also in the chain and are skipped.
    for (QWidget* w = start; w && (order.isEmpty() || w != start); w = w->nextInFocusChain())
        if (editor->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            order.append(w);
    ASSERT_FALSE(order.isEmpty());
    EXPECT_EQ(order.first(), start);
    const auto at = [&](QWidget* w) { return order.indexOf(w); };
    EXPECT_LT(at(child(editor, "saveButton")), at(child(editor, "field2Edit")));
    const int save = at(child(editor, "saveEntryButton"));
    // indexOf gives -1 for a widget that is not in the list, so this position is confirmed before
    // others are compared with it.
    ASSERT_GE(save, 0);
    // Deletion must be the very next stop after saving, with nothing in between.
    EXPECT_EQ(at(child(editor, "deleteEntryButton")), save + 1);
    // The photo cards, loaded after the page was built, come before the buttons below them.
    const QList<QAbstractButton*> cardButtons = whole->findChildren<QAbstractButton*>("viewPhotoButton");
    ASSERT_EQ(cardButtons.size(), 2);
    EXPECT_LT(at(cardButtons[0]), at(cardButtons[1]));
    EXPECT_LT(at(cardButtons[1]), save);
    // Together these checks give the order: section header, first card, second card, save button.
    EXPECT_GT(at(cardButtons[0]), at(whole->headerButton()));
}

// Ctrl+S is the Save button: pressed with the name empty it shows the same message, with a name it saves.
TEST(PlantEditor, CtrlSSavesThroughTheSaveButtonsPath)
{
    EditorHarness h;
    // Keyboard focus depends on an active window, and the key presses below are sent to whichever
    // widget has the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window));
    auto* editor = new PlantEditorPage(h.storage(), QString("Plant"), {}, alwaysActive());
    h.stack->push(editor);
    ASSERT_TRUE(waitFor([] { return QApplication::focusWidget() != nullptr; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    auto* error = child<QLabel>(editor, "nameErrorLabel");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "Latin name is required");
    EXPECT_TRUE(h.storage().allPlants(true).isEmpty());

    type(child(editor, "field4Edit"), "Sweetbay");
    type(child(editor, "field2Edit"), "Magnolia virginiana");
    // From inside a multi-line field as well.
    QWidget* common = child(editor, "field4Edit");
    common->setFocus();
    // The text field could handle the key press itself, so this shows that the shortcut still
    // reaches the page from there.
    QTest::keyClick(common, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return h.storage().allPlants().size() == 1; }));
    EXPECT_EQ(h.storage().allPlants().first().latin, "Magnolia virginiana");
    EXPECT_EQ(h.storage().allPlants().first().common, "Sweetbay");
}

// After the first save the notice points to the Photographs section: the rebuilt page shows that section (and
// the keyboard is there), not the top of the form the user just left, scrolled far above.
TEST(PlantEditor, TheFirstSaveOpensTheStoredEntryAtItsPhotographs)
{
    EditorHarness h;
    // Kept small so that the form is taller than the window; without a scroll range the check
    // below could not pass.
    h.window.resize(800, 600);
    QApplication::setActiveWindow(&h.window);
    int finished = 0;
    PlantEditorPage* editor = startNew(h, "Plant", &finished);
    ASSERT_NE(editor, nullptr);
    type(child(editor, "field2Edit"), "Acer rubrum");
    auto* scroll = child<QScrollArea>(editor, "editorScrollArea");
    // Puts the view at the bottom before saving, so the position checked later cannot simply be
    // the top of an unscrolled form.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    click(child<QAbstractButton>(editor, "saveEntryButton"));
    ASSERT_TRUE(waitFor([&] { return child<QAbstractButton>(editor, "deleteEntryButton") != nullptr; }));
    EXPECT_EQ(DialogHooks::lastNotice(), "Entry saved. Photographs can now be attached.");
    // Looked up again because the first save rebuilds the page, and the pointer from before may no
    // longer be valid.
    scroll = child<QScrollArea>(editor, "editorScrollArea");
    auto* photos = child(editor, "editorPhotosWidget");
    ASSERT_TRUE(scroll && photos);
    // The section has to start within the upper third of the visible area. In a viewport 540
    // pixels high, its top must lie from 0 to 179. The scroll value above 0 rules out a page that
    // never moved.
    const auto photosAtTop = [&] {
        const int top = photos->mapTo(scroll->viewport(), QPoint(0, 0)).y();
        return scroll->verticalScrollBar()->value() > 0 && top >= 0 && top < scroll->viewport()->height() / 3;
    };
    EXPECT_TRUE(waitFor(photosAtTop)) << scroll->verticalScrollBar()->value() << " of "
                                      << scroll->verticalScrollBar()->maximum() << ", section at "
                                      << photos->mapTo(scroll->widget(), QPoint(0, 0)).y();
    // The object name alone is not enough, so the focused button must also lie inside the
    // photographs section.
    EXPECT_TRUE(waitFor([&] {
        QWidget* focused = QApplication::focusWidget();
        return focused && focused->objectName() == "addPhotoButton" && photos->isAncestorOf(focused);
    }));
}
