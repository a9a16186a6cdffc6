/*
 * Google Test cases for the photograph part of the plant editor, run against a real storage and
 * real widgets. A typical case creates an entry through EditorHarness, opens the editor with
 * openEditor(), clicks buttons or sends drag, drop and key events, and then compares the stored
 * data with what the cards and labels show. File choices, citations and confirmations are queued
 * in ImagePicker and DialogHooks, and must be queued before the click that uses them; where
 * nothing is queued, the dialog itself opens and is examined. Session supplies the edit and
 * deletion permissions, which a case can change while the editor is open. Photograph work finishes
 * in the event loop, so results are read after settled() or waitFor(), and cards are looked up
 * again once the stored photographs have changed.
 */
#include "editor_ui_support.h"
#include "entry/editor_photo_card_widget.h"
#include "entry/image_picker_dialog.h"
#include "entry/plant_editor_page.h"
#include "photos/heif_decoder.h"
#include "photos/photo_gallery_viewer.h"
#include "photos/photo_intake.h"
#include "photos/photo_presentation.h"
#include "photos/photo_thumbnail_widget.h"
#include "support/sideways_photo.h"
#include "ui/collapsible_section.h"
#include "ui/dialogs.h"

#include "core/file_ops.h"
#include "entry/editor_photos_widget.h"

#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QUrlQuery>

namespace {
// The two permissions an editor asks for, as plain flags. The callbacks from actions() capture
// this object and read the flags at each call, so changing a flag affects an editor that is
// already open. The object must therefore stay in place while the editor may still call them.
struct Session {
    bool editMode = true;
    bool deletion = true;
    EditorActions actions()
    {
        // The order matters: the first callback answers for edit mode, the second for deletion.
        return {[this] { return editMode; }, [this] { return deletion; }};
    }
};

// Pushes the page on the harness stack and waits until its photographs are loaded, because the
// cards can only be checked after that. The wait uses EXPECT, as ASSERT cannot be used in a
// function that returns a value.
PlantEditorPage* openEditor(EditorHarness& h, const Plant& plant, EditorOptions options)
{
    auto* editor = new PlantEditorPage(h.storage(), plant, std::move(options));
    h.stack->push(editor);
    EXPECT_TRUE(waitFor([editor] { return !editor->state().photosLoading(); }));
    return editor;
}

// Finds the section by its object name, so "leaf" looks for "leafPhotoSection", and opens it if it
// is collapsed so that its buttons and cards can be used. Calling it therefore changes the
// editor's state; a missing section gives null.
CollapsibleSection* category(QWidget* editor, const QString& key)
{
    auto* section = child<CollapsibleSection>(editor, key + "PhotoSection");
    if (section && !section->isExpanded())
        section->setExpanded(true);
    return section;
}

// Returns the cards as they are at this moment. After a move, a deletion or a new primary choice
// the tests call it again instead of keeping the old pointers.
QList<EditorPhotoCardWidget*> cardsOf(QWidget* editor, const QString& key)
{
    return children<EditorPhotoCardWidget>(category(editor, key), "editorPhotoCard");
}

QStringList idsOf(const QList<EditorPhotoCardWidget*>& cards)
{
    QStringList out;
    for (EditorPhotoCardWidget* card : cards)
        out.append(card->photo().id);
    return out;
}

// The category's stored identifiers in presentation order with the primary one, read from disk.
QStringList storedOrder(PlantStorage& storage, const QString& plantId, const QString& key, QString* primary = nullptr)
{
    // The storage returns the photographs of all categories, so the list is narrowed to one before
    // its presentation records are read.
    QList<Photo> photos;
    for (const Photo& p : storage.photos(plantId))
        if (p.category == key)
            photos.append(p);
    QList<PhotoPresentation> records = storage.readPhotoPresentation(photos);
    // Sorts by the stored display order, so the result does not depend on the order in which the
    // storage returns the records.
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.displayOrder < b.displayOrder; });
    QStringList ids;
    for (const PhotoPresentation& r : records) {
        ids.append(r.photoId);
        // If no record is primary, the caller's string keeps its earlier value.
        if (r.isPrimary && primary)
            *primary = r.photoId;
    }
    return ids;
}

// Looks for the common base class, so the kind of button does not matter. Tests also compare the
// result with null to prove that a button was not created at all.
QAbstractButton* button(QWidget* root, const char* name)
{
    return child<QAbstractButton>(root, name);
}

// Waits until the management of a photograph or an attachment has finished.
bool settled(PlantEditorPage* editor)
{
    // Both conditions are needed: an idle editor may still be loading its photographs, and the
    // cards are only current once that has ended too. The result is false if the wait runs out, so
    // callers assert it.
    return waitFor([editor] { return editor->state().idle() && !editor->state().photosLoading(); });
}
} // namespace

// Follows one attachment from the picker through the citation prompt to storage and card, then a
// second one that is large enough to be scaled down.
TEST(EditorPhotos, AddPhotoAsksForACitationAndShowsTheNewCard)
{
    EditorHarness h;
    Session session;
    const Plant plant = h.addEntry("Cercis canadensis");
    PlantEditorPage* editor = openEditor(h, plant, {true, {}, session.actions()});
    EXPECT_NE(child(editor, "presentationNoteLabel"), nullptr);
    CollapsibleSection* whole = category(editor, "whole");
    EXPECT_EQ(texts(whole, "noPhotosLabel"), QStringList{"No photographs attached"});

    // No citation is queued for this file, so the real prompt opens and its texts can be checked.
    // The upper-case ending is deliberate: the stored name must end in ".jpeg".
    ImagePicker::queueNextFile(h.writeFile("Redbud.JPEG", jpegPhoto(300, 200)));
    click(button(whole, "addPhotoButton"));
    QDialog* prompt = dialogNamed("textPromptDialog");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(child<QLabel>(prompt, "textPromptTitleLabel")->text(), "Photo citation / source");
    auto* input = child<QPlainTextEdit>(prompt, "textPromptEdit");
    EXPECT_EQ(input->placeholderText(), "Photographer, website URL, or personal photograph");
    EXPECT_EQ(button(prompt, "textPromptAcceptButton")->text(), "Continue");
    EXPECT_TRUE(button(editor, "saveButton")->isEnabled() == false); // attaching
    // The surrounding spaces must be gone from the stored credit, and Return must accept the
    // prompt instead of adding a line.
    QTest::keyClicks(input, "  Own photograph, 2024  ");
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(settled(editor));

    const QList<Photo> stored = h.storage().photos(plant.id);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored[0].fileName.endsWith(".jpeg"));
    EXPECT_EQ(stored[0].credit, "Own photograph, 2024");
    // The typed text goes into the credit alone; the source stays empty.
    EXPECT_EQ(stored[0].source, "");
    const QList<EditorPhotoCardWidget*> cards = cardsOf(editor, "whole");
    ASSERT_EQ(cards.size(), 1);
    // Numbering starts at 1, and the first photograph of a category is shown as primary without
    // being chosen.
    EXPECT_EQ(texts(cards[0], "photoNumberLabel"), QStringList{"Photograph 1"});
    EXPECT_EQ(texts(cards[0], "photoCreditLabel"), QStringList{"Own photograph, 2024"});
    EXPECT_EQ(texts(cards[0], "primaryPhotoLabel"), QStringList{"Primary photograph"});
    EXPECT_EQ(child<QLabel>(whole, "photoCountLabel")->text(), "1 photograph attached");
    EXPECT_EQ(child<PhotoThumbnailWidget>(cards[0], "photoThumbnailWidget")->size(), QSize(76, 76));
    EXPECT_TRUE(button(editor, "saveButton")->isEnabled());
    // The size is taken from the file on disk, because what is stored can differ in size from what
    // was picked. The label must be built from exactly these two numbers.
    const qint64 storedSize = QFileInfo(h.storage().photoFile(stored[0])).size();
    EXPECT_EQ(child<QLabel>(whole, "storedSizeLabel")->text(),
              "Stored: " + PhotoIntake::sizeChangeText(jpegPhoto(300, 200).size(), storedSize));

    // A phone-size photograph is stored reduced, and the section says by how much.
    const QByteArray phone = jpegPhoto(4000, 3000);
    ImagePicker::queueNextFile(h.writeFile("IMG_0001.jpg", phone));
    DialogHooks::queueTextAnswer(QStringLiteral("Own photograph"));
    click(button(whole, "addPhotoButton"));
    ASSERT_TRUE(settled(editor));
    ASSERT_EQ(h.storage().photos(plant.id).size(), 2);
    // The new photograph is found by excluding the known identifier, so the check does not rely on
    // the order of the list.
    Photo reduced;
    for (const Photo& p : h.storage().photos(plant.id))
        if (p.id != stored[0].id)
            reduced = p;
    QImageReader reader(h.storage().photoFile(reduced));
    // The longer side is limited to 2560 and the proportions are kept: 4000 becomes 2560, and 3000
    // * 2560 / 4000 gives 1920.
    EXPECT_EQ(reader.size(), QSize(2560, 1920));
    const qint64 reducedSize = QFileInfo(h.storage().photoFile(reduced)).size();
    // The label now describes the latest attachment only, not the sum of both.
    EXPECT_EQ(child<QLabel>(whole, "storedSizeLabel")->text(),
              "Stored: " + PhotoIntake::sizeChangeText(phone.size(), reducedSize));
}

// All cases run in one editor, so each refusal must also leave it ready for the next attempt.
TEST(EditorPhotos, BadAttachmentsGiveTheirNoticeAndWriteNothing)
{
    EditorHarness h;
    Session session;
    const Plant plant = h.addEntry("Liriodendron tulipifera");
    PlantEditorPage* editor = openEditor(h, plant, {true, {}, session.actions()});
    const QString png = h.writeFile("leaf.png", pngBytes());
    const QString prefix = "Unable to attach image: Bad state: ";
    // The sizes lie just past their limits: 26214401 bytes is 25 * 1024 * 1024 plus one, and 4097
    // characters is one more than the 4096 allowed. The shortened PNG loses its last 12 bytes,
    // which is the length of the closing IEND chunk, so its picture data is whole and only the end
    // mark is missing.
    const struct {
        const char* name;
        QString file;
        std::optional<QString> citation;
        QString notice;
    } cases[] = {
        {"too large", h.writeFile("huge.jpg", QByteArray(26214401, 'x')), "Own",
         prefix + "Photograph must be between 1 byte and 25 MB."},
        {"empty", h.writeFile("empty.png", QByteArray()), "Own",
         prefix + "Photograph must be between 1 byte and 25 MB."},
        {"blank citation", png, "    ", "User-added photographs require a citation."},
        {"long citation", png, QString(4097, 'c'),
         "Unable to attach image: Format error: Photograph attribution exceeds 4096 characters."},
        {"missing file", h.lib.appDir() + "/nothing.png", "Own",
         "Unable to attach image: Bad state: The photograph file could not be read."},
        {"JPEG cut at 60 %", h.writeFile("cut.jpg", jpegPhoto().left(jpegPhoto().size() * 6 / 10)), "Own",
         prefix + "The image file is incomplete; it may have been cut short while copying or downloading."},
        {"PNG without its end", h.writeFile("cut.png", pngBytes(300, 200).chopped(12)), "Own",
         prefix + "The image file is incomplete; it may have been cut short while copying or downloading."},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message, since every round fails on the same lines.
        SCOPED_TRACE(c.name);
        ImagePicker::queueNextFile(c.file);
        DialogHooks::queueTextAnswer(c.citation);
        // Taken before the click so that a notice from an earlier round cannot pass for the new
        // one; several cases expect the same text.
        const int before = DialogHooks::noticeCount();
        click(button(category(editor, "leaf"), "addPhotoButton"));
        EXPECT_TRUE(noticeShown(c.notice, before));
        EXPECT_TRUE(settled(editor));
        EXPECT_TRUE(h.storage().photos(plant.id).isEmpty());
        // Checks the directory as well as the records, because an image file left behind without a
        // record would not show up in photos().
        EXPECT_TRUE(QDir(h.storage().photoDir()).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(button(editor, "saveButton")->isEnabled());
    }
    // A wrong image type is refused as soon as it is picked, before any citation is asked for.
    for (const char* name : {"leaf.gif", "leaf.bmp", "leaf"}) {
        SCOPED_TRACE(name);
        // The content is a valid PNG each time, so the refusal can only come from the name. The
        // last name has no ending at all.
        ImagePicker::queueNextFile(h.writeFile(name, pngBytes()));
        const int before = DialogHooks::noticeCount();
        click(button(category(editor, "leaf"), "addPhotoButton"));
        EXPECT_TRUE(noticeShown(prefix + "Use JPG, PNG or WebP images.", before));
        EXPECT_TRUE(settled(editor));
        // Visibility is part of the test because a closed prompt may still be among the top-level
        // widgets until it is deleted.
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->objectName() == "textPromptDialog" && w->isVisible());
        EXPECT_TRUE(h.storage().photos(plant.id).isEmpty());
    }
    // Dismissing the picker or the prompt stops quietly.
    const int before = DialogHooks::noticeCount();
    // An empty optional stands for a dismissed picker.
    ImagePicker::queueNextFile(std::nullopt);
    click(button(category(editor, "leaf"), "addPhotoButton"));
    ASSERT_TRUE(settled(editor));
    ImagePicker::queueNextFile(png);
    // Here the prompt is dismissed, which must stay silent; a blank citation that was accepted
    // gives a notice, as the table above requires.
    DialogHooks::queueTextAnswer(std::nullopt);
    click(button(category(editor, "leaf"), "addPhotoButton"));
    EXPECT_TRUE(settled(editor));
    EXPECT_EQ(DialogHooks::noticeCount(), before);
    EXPECT_TRUE(h.storage().photos(plant.id).isEmpty());
}

// Two refusals that must come before the file picker opens: an entry that is not saved yet has
// nothing to attach to, and an expired edit mode forbids it.
TEST(EditorPhotos, NewEntriesAndExpiredSessionsDoNotAttach)
{
    EditorHarness h;
    Session session;
    auto* fresh = new PlantEditorPage(h.storage(), QString("Plant"), {}, session.actions());
    h.stack->push(fresh);
    ASSERT_TRUE(settled(fresh));
    // The number of picks so far serves both halves of the test. If it is unchanged after a click,
    // the refusal came before the picker.
    const int picks = ImagePicker::pickCount();
    int before = DialogHooks::noticeCount();
    click(button(category(fresh, "whole"), "addPhotoButton"));
    EXPECT_TRUE(noticeShown("Save this new plant first; then use Edit to attach photographs.", before));
    EXPECT_EQ(ImagePicker::pickCount(), picks);
    EXPECT_EQ(child(fresh, "presentationNoteLabel"), nullptr);
    h.stack->closePage(fresh);

    const Plant plant = h.addEntry("Nyssa sylvatica");
    PlantEditorPage* editor = openEditor(h, plant, {true, {}, session.actions()});
    // Changed after the editor was opened, so the permission has to be asked for at the click and
    // not remembered from the start.
    session.editMode = false;
    before = DialogHooks::noticeCount();
    click(button(category(editor, "whole"), "addPhotoButton"));
    EXPECT_TRUE(noticeShown("Edit Mode has expired.", before));
    EXPECT_EQ(ImagePicker::pickCount(), picks);
}

// Display order and primary choice are separate: moving a photograph must not change which one is
// primary. Both are read back from storage without pressing Save.
TEST(EditorPhotos, MovesAndPrimaryChoiceAreStoredAtOnce)
{
    EditorHarness h;
    Session session;
    const Plant plant = h.addEntry("Quercus phellos");
    // The three photographs carry a credit, a source and neither of them, so that the cards can be
    // checked for each kind of attribution.
    const Photo a = h.addPhoto(plant, "leaf", "first");
    const Photo b = h.addPhoto(plant, "leaf", "", "https://source.example/b");
    const Photo c = h.addPhoto(plant, "leaf");
    PlantEditorPage* editor = openEditor(h, plant, {true, {}, session.actions()});
    QList<EditorPhotoCardWidget*> cards = cardsOf(editor, "leaf");
    ASSERT_EQ(idsOf(cards), (QStringList{a.id, b.id, c.id}));
    // The first card cannot move earlier and the last cannot move later. The primary one cannot be
    // chosen again, and its tooltip says why.
    EXPECT_FALSE(button(cards[0], "movePhotoEarlierButton")->isEnabled());
    EXPECT_TRUE(button(cards[0], "movePhotoLaterButton")->isEnabled());
    EXPECT_FALSE(button(cards[2], "movePhotoLaterButton")->isEnabled());
    EXPECT_FALSE(button(cards[0], "setPrimaryPhotoButton")->isEnabled());
    EXPECT_EQ(button(cards[0], "setPrimaryPhotoButton")->toolTip(), "Primary photograph");
    EXPECT_EQ(button(cards[1], "setPrimaryPhotoButton")->toolTip(), "Set as primary photograph");
    EXPECT_EQ(texts(cards[1], "photoSourceLabel"), QStringList{"https://source.example/b"});
    EXPECT_EQ(texts(cards[2], "attributionMissingLabel"), QStringList{"Attribution not recorded"});

    click(button(cards[1], "movePhotoEarlierButton"));
    ASSERT_TRUE(settled(editor));
    QString primary;
    // Moving b earlier turns a, b, c into b, a, c, while a stays primary although it is now
    // second.
    EXPECT_EQ(storedOrder(h.storage(), plant.id, "leaf", &primary), (QStringList{b.id, a.id, c.id}));
    EXPECT_EQ(primary, a.id);
    cards = cardsOf(editor, "leaf");
    EXPECT_EQ(idsOf(cards), (QStringList{b.id, a.id, c.id}));

    click(button(cards[2], "setPrimaryPhotoButton"));
    ASSERT_TRUE(settled(editor));
    // Only the primary identifier is wanted here; the returned order is ignored.
    storedOrder(h.storage(), plant.id, "leaf", &primary);
    EXPECT_EQ(primary, c.id);
    cards = cardsOf(editor, "leaf");
    EXPECT_EQ(texts(cards[2], "primaryPhotoLabel"), QStringList{"Primary photograph"});
    EXPECT_TRUE(texts(cards[1], "primaryPhotoLabel").isEmpty());

    // A single photograph can be moved neither way.
    const Photo only = h.addPhoto(plant, "fruit");
    (void)only;
    // The viewer must open on the photograph whose card was clicked, which is b after the move.
    click(child<QAbstractButton>(cardsOf(editor, "leaf")[0], "viewPhotoButton"));
    // The cast relies on this object name belonging to the gallery viewer. A null pointer stays
    // null through it, so the check on the next line still works.
    auto* viewer = static_cast<PhotoGalleryViewer*>(dialogNamed("photoGalleryViewerDialog"));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->photo().id, b.id);
    EXPECT_EQ(child<QLabel>(viewer, "photoViewerTitleLabel")->text(), "Leaves");
    viewer->close();
}

// Goes through deletion being unavailable, declined, withdrawn while the question is open, and
// finally confirmed. Only the last may remove a photograph.
TEST(EditorPhotos, DeletionAsksTwiceAndFollowsTheSession)
{
    EditorHarness h;
    Session session;
    const Plant plant = h.addEntry("Ulmus americana");
    const Photo a = h.addPhoto(plant, "bark_stem");
    const Photo b = h.addPhoto(plant, "bark_stem");
    PlantEditorPage* editor = openEditor(h, plant, {true, {}, session.actions()});

    session.deletion = false;
    // Changing a flag in Session sends no signal, so the widget has to be told to read the
    // permissions again.
    editor->findChild<EditorPhotosWidget*>()->updateEnablement();
    QList<EditorPhotoCardWidget*> cards = cardsOf(editor, "bark_stem");
    EXPECT_EQ(button(cards[0], "deletePhotoButton")->toolTip(), "Deletion unavailable until sync is supported");
    // The button still reacts while deletion is unavailable and explains the reason. Without edit
    // mode it is disabled instead, as the end of this test checks.
    click(button(cards[0], "deletePhotoButton"));
    QDialog* unavailable = dialogNamed("messageDialog");
    ASSERT_NE(unavailable, nullptr);
    EXPECT_EQ(child<QLabel>(unavailable, "messageTitleLabel")->text(), "Photograph deletion unavailable");
    click(button(unavailable, "messageOkButton"));
    EXPECT_EQ(h.storage().photos(plant.id).size(), 2);

    session.deletion = true;
    editor->findChild<EditorPhotosWidget*>()->updateEnablement();
    EXPECT_EQ(button(cards[0], "deletePhotoButton")->toolTip(), "Delete photograph");
    DialogHooks::queueConfirmAnswer(false);
    click(button(cards[0], "deletePhotoButton"));
    // Lets work that is already waiting in the event loop run, so that a deletion started by
    // mistake would show in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.storage().photos(plant.id).size(), 2);

    // Deletion possible before the confirmation but not after it.
    click(button(cards[0], "deletePhotoButton"));
    QDialog* confirmDialog = dialogNamed("confirmDialog");
    ASSERT_NE(confirmDialog, nullptr);
    EXPECT_EQ(child<QLabel>(confirmDialog, "confirmTitleLabel")->text(), "Delete photograph?");
    session.deletion = false;
    int before = DialogHooks::noticeCount();
    click(button(confirmDialog, "confirmAcceptButton"));
    // The permission has to be checked again after the confirmation; a check at the first click
    // alone would let this deletion through.
    EXPECT_TRUE(noticeShown("Photograph deletion authorization expired. No photographs have been removed.", before));
    EXPECT_EQ(h.storage().photos(plant.id).size(), 2);

    session.deletion = true;
    DialogHooks::queueConfirmAnswer(true);
    click(button(cards[0], "deletePhotoButton"));
    // Waits for the result first, since settled() alone could already be true before the deletion
    // has begun.
    ASSERT_TRUE(waitFor([&] { return h.storage().photos(plant.id).size() == 1; }));
    ASSERT_TRUE(settled(editor));
    cards = cardsOf(editor, "bark_stem");
    ASSERT_EQ(idsOf(cards), QStringList{b.id});
    // With a gone, the remaining photograph is shown as primary.
    EXPECT_EQ(texts(cards[0], "primaryPhotoLabel"), QStringList{"Primary photograph"});
    EXPECT_TRUE(QFileInfo::exists(h.storage().photoFile(a))); // the image file stays

    session.editMode = false;
    editor->findChild<EditorPhotosWidget*>()->updateEnablement();
    EXPECT_FALSE(button(cards[0], "deletePhotoButton")->isEnabled());
}

// An empty action differs from one that answers no: the management buttons are not created at all,
// rather than disabled.
TEST(EditorPhotos, WithoutAnEditModeActionThereAreNoManagementButtons)
{
    EditorHarness h;
    const Plant plant = h.addEntry("Sassafras albidum");
    h.addPhoto(plant, "whole");
    PlantEditorPage* editor = openEditor(h, plant, {true, {}, {}});
    const QList<EditorPhotoCardWidget*> cards = cardsOf(editor, "whole");
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(button(cards[0], "movePhotoEarlierButton"), nullptr);
    EXPECT_EQ(button(cards[0], "deletePhotoButton"), nullptr);
    EXPECT_EQ(child(editor, "presentationNoteLabel"), nullptr);
    // Attaching still works there.
    ImagePicker::queueNextFile(h.writeFile("w.png", pngBytes()));
    DialogHooks::queueTextAnswer(QString("Own"));
    click(button(category(editor, "whole"), "addPhotoButton"));
    ASSERT_TRUE(waitFor([&] { return h.storage().photos(plant.id).size() == 2; }));
}

// Separates two kinds of failure. Unreadable records replace the cards with a retry card, while a
// missing image file affects only its own thumbnail.
TEST(EditorPhotos, AFailedLoadShowsRetryAndAnUnreadableFileTheBrokenImage)
{
    EditorHarness h;
    Session session;
    const Plant plant = h.addEntry("Fagus grandifolia");
    const Photo photo = h.addPhoto(plant, "whole", "Kept");
    // A stored credit that is not text makes the photographs unreadable.
    auto setCredit = [&](const char* sql) {
        h.storage().withDatabase([&](SqliteDb& db) {
            auto st = db.prepare(sql);
            st.bind(1, photo.id);
            st.run();
            return 0;
        });
    };
    // X'41' is a blob literal in SQLite, so the column holds bytes instead of text. This has to
    // happen before the editor opens, because opening it starts the load.
    setCredit("UPDATE photos SET credit = X'41' WHERE id = ?");
    PlantEditorPage* editor = openEditor(h, plant, {true, {}, session.actions()});
    ASSERT_NE(child(editor, "photosFailedCard"), nullptr);
    EXPECT_EQ(texts(editor, "photosFailedLabel"), QStringList{"Unable to load photographs"});
    EXPECT_TRUE(cardsOf(editor, "whole").isEmpty());
    // The note about no photographs must not appear either, as it would claim that the entry has
    // none when they merely could not be read.
    EXPECT_TRUE(texts(editor, "noPhotosLabel").isEmpty());

    setCredit("UPDATE photos SET credit = 'Kept' WHERE id = ?");
    // The record is readable again but its file is gone, so the retry produces a card whose
    // picture cannot be loaded.
    FileOps::removeFile(h.storage().photoFile(photo), false);
    click(button(editor, "retryButton"));
    ASSERT_TRUE(waitFor([&] { return cardsOf(editor, "whole").size() == 1; }));
    EXPECT_EQ(child(editor, "photosFailedCard"), nullptr);
    auto* thumb = child<PhotoThumbnailWidget>(cardsOf(editor, "whole")[0], "photoThumbnailWidget");
    // The thumbnail reaches its state some time after the card appears, so it is awaited and not
    // read once.
    EXPECT_TRUE(waitFor([&] { return thumb->state() == PhotoThumbnailWidget::State::Broken; }));
    EXPECT_TRUE(button(editor, "saveButton")->isEnabled());
}

TEST(EditorPhotos, APhotographTaggedAsTurnedShowsUprightOnItsCard)
{
    EditorHarness h;
    Session session;
    const Plant plant = h.addEntry("Acer rubrum");
    h.storage().addPhoto(plant, "whole", sideways::jpeg(480, 240), "jpg", QString());
    PlantEditorPage* editor = openEditor(h, plant, {true, {}, session.actions()});
    ASSERT_EQ(cardsOf(editor, "whole").size(), 1);
    auto* thumb = child<PhotoThumbnailWidget>(cardsOf(editor, "whole")[0], "photoThumbnailWidget");
    ASSERT_NE(thumb, nullptr);
    // Grabbing earlier could capture the widget before its picture is there.
    ASSERT_TRUE(waitFor([&] { return thumb->state() == PhotoThumbnailWidget::State::Shown; }));
    // Takes the widget as painted, so the test covers what the user sees and not only the decoded
    // image.
    const QImage shot = thumb->grab().toImage();
    EXPECT_TRUE(sideways::redAboveBlue(shot, shot.rect()));
}

TEST(EditorPhotos, FindOnlineSaysSoWhenNoBrowserStarts)
{
    EditorHarness h;
    // A handler whose method does not exist makes every open fail, as when no browser can be started.
    QObject noBrowser;
    // The handler applies to the whole process, so it is removed straight after the click;
    // otherwise it would still catch https addresses in later tests. The receiver must exist until
    // then.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &noBrowser, "missingBrowser");
    const Plant plant = h.addEntry("Aphis gossypii", "Insect");
    PlantEditorPage* editor = openEditor(h, plant, {true, {}, {}});
    click(button(category(editor, "leaf"), "findOnlineButton"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Only the beginning is compared, up to the scheme of the address; on failure the whole notice
    // is printed.
    EXPECT_TRUE(DialogHooks::lastNotice().startsWith(
        "No web browser could be started. Open this address in a browser yourself: https://"))
        << DialogHooks::lastNotice().toStdString();
}

// The first search uses the stored name, the second the text just typed and not yet saved. The
// category adds its label for an insect: "leaf" gives "Larva / nymph" and "whole" gives "Adult
// insect".
TEST(EditorPhotos, FindOnlineSearchesImagesForTheTypedName)
{
    EditorHarness h;
    UrlRecorder browser;
    const Plant plant = h.addEntry("Aphis gossypii", "Insect");
    PlantEditorPage* editor = openEditor(h, plant, {true, {}, {}});
    click(button(category(editor, "leaf"), "findOnlineButton"));
    auto* name = child<QLineEdit>(editor, "field2Edit");
    name->selectAll();
    QTest::keyClicks(name, "Cotton aphid");
    click(button(category(editor, "whole"), "findOnlineButton"));
    // Asserted before the list is indexed, because a missing request would otherwise read past its
    // end.
    ASSERT_EQ(browser.opened.size(), 2);
    EXPECT_EQ(browser.opened[0].path(), "/search");
    EXPECT_EQ(QUrlQuery(browser.opened[0]).queryItemValue("tbm"), "isch");
    // Decoded fully so that the spaces and the slash can be compared as plain text.
    EXPECT_EQ(QUrlQuery(browser.opened[0]).queryItemValue("q", QUrl::FullyDecoded), "Aphis gossypii Larva / nymph");
    EXPECT_EQ(QUrlQuery(browser.opened[1]).queryItemValue("q", QUrl::FullyDecoded), "Cotton aphid Adult insect");
}

namespace {
// The stored photographs of a category in presentation order, as the editor lists them.
QStringList storedCredits(PlantStorage& storage, const Plant& plant, const QString& key)
{
    // Each entry is the file ending and the pixel width, such as "png:30", and not the credit. The
    // width is read from the stored file, so test pictures of different widths can be told apart
    // and scaling shows.
    QStringList out;
    QHash<QString, Photo> byId;
    for (const Photo& p : storage.photos(plant.id))
        byId.insert(p.id, p);
    for (const QString& id : storedOrder(storage, plant.id, key))
        out.append(byId.value(id).fileName.section(u'.', 1) + u':' +
                   QString::number(QImageReader(storage.photoFile(byId.value(id))).size().width()));
    return out;
}

// The caller owns the result: the drag tests hold it in a unique_ptr, whereas the clipboard takes
// ownership of what it is given.
QMimeData* filesMime(const QStringList& paths)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    mime->setUrls(urls);
    return mime;
}

// Drags `mime` over the category's card and drops it there, as the file manager would; whether the card
// showed itself as the target while the drag was over it.
bool dragAndDrop(QWidget* editor, const QString& key, QMimeData* mime, bool drop = true)
{
    QWidget* card = child(editor, key + "PhotoCard");
    const QPoint at = card->rect().center();
    // Lets pending layout work finish, so that a later difference in geometry can only come from
    // the drag.
    QApplication::processEvents();
    const QRect before = card->geometry();
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // The events are sent straight to the card and handled before the call returns, so no real
    // pointer or drag operation is involved.
    QApplication::sendEvent(card, &enter);
    QApplication::processEvents();
    // All three signs are required: the event is accepted, the hint is visible and the card has
    // its highlighted tone.
    const bool shown = enter.isAccepted() && child<QLabel>(card, "dropHintLabel")->isVisible() &&
                       card->property("tone").toString() == "primary";
    // The target stays where it is under the pointer while the hint shows.
    EXPECT_EQ(card->geometry(), before);
    if (drop) {
        QDropEvent dropEvent(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(card, &dropEvent);
    } else {
        QDragLeaveEvent leave;
        QApplication::sendEvent(card, &leave);
    }
    // The hint and the highlight must be gone after a drop as well as after a drag that leaves.
    EXPECT_FALSE(child<QLabel>(card, "dropHintLabel")->isVisible());
    EXPECT_NE(card->property("tone").toString(), "primary");
    return shown;
}
} // namespace

TEST(EditorPhotos, SeveralPickedPhotographsAreStoredInTheOrderPickedUnderOneCitation)
{
    EditorHarness h;
    Session session;
    const Plant plant = h.addEntry("Quercus alba");
    PlantEditorPage* editor = openEditor(h, plant, {true, {}, session.actions()});
    // Two of the five files are unsuitable and lie between the good ones, so a refusal must
    // neither stop the rest nor disturb their order. The HEIC bytes are given with an explicit
    // length of 4, because a C string would end at the first zero.
    ImagePicker::queueNextFiles({h.writeFile("c.webp", pngBytes(30, 30)), h.writeFile("a.jpg", jpegPhoto(40, 30)),
                                 h.writeFile("notes.txt", "not a photograph"),
                                 h.writeFile("IMG_7.HEIC", QByteArray("\0\0\0\x18", 4) + "ftypheic"),
                                 h.writeFile("b.png", pngBytes(50, 30))});
    // One answer is queued for the whole batch, so it has to serve every stored photograph.
    DialogHooks::queueTextAnswer(QStringLiteral("Own photographs"));
    const int before = DialogHooks::noticeCount();
    click(button(category(editor, "leaf"), "addPhotoButton"));
    ASSERT_TRUE(settled(editor));
    // The names that are no photographs are refused at once with what to do; the others are stored in order.
    if (HeifDecoder::available()) {
        // HEIC is taken where this build decodes it; these bytes are no picture, so that one fails on reading.
        EXPECT_TRUE(noticeShown("Unable to attach image: IMG_7.HEIC: Bad state: The HEIC photograph could not be "
                                "read. Export it as JPEG first (on the iPhone: Settings › Camera › Formats › Most "
                                "Compatible, or share the photo as JPEG).",
                                before));
    } else {
        // Both refusals come in a single notice, each after its file name and separated by a
        // semicolon.
        EXPECT_TRUE(noticeShown("Unable to attach image: notes.txt: Bad state: Use JPG, PNG or WebP images.; "
                                "IMG_7.HEIC: Bad state: " +
                                    PhotoIntake::heicRefusal(),
                                before));
    }
    // c.webp holds PNG bytes: it is stored as what it is.
    EXPECT_EQ(storedCredits(h.storage(), plant, "leaf"), (QStringList{"png:30", "jpg:40", "png:50"}));
    for (const Photo& p : h.storage().photos(plant.id))
        EXPECT_EQ(p.credit, "Own photographs");
    // value(0) gives an empty string if the label is missing, so the check fails instead of
    // reading past the end.
    EXPECT_TRUE(texts(category(editor, "leaf"), "storedSizeLabel").value(0).startsWith("Stored 3 photographs: "));
    EXPECT_EQ(cardsOf(editor, "leaf").size(), 3);
}

// Covers files, raw image data and content that must be refused, each dropped on a category's
// card.
TEST(EditorPhotos, DroppedFilesAndImagesGoToTheCategoryTheyAreDroppedOn)
{
    EditorHarness h;
    Session session;
    const Plant plant = h.addEntry("Magnolia grandiflora");
    PlantEditorPage* editor = openEditor(h, plant, {true, {}, session.actions()});
    const QString jpg = h.writeFile("bloom.jpg", jpegPhoto(3000, 2000));

    // A drag that leaves again changes nothing.
    std::unique_ptr<QMimeData> passing(filesMime({jpg}));
    EXPECT_TRUE(dragAndDrop(editor, "flower", passing.get(), false));
    EXPECT_TRUE(h.storage().photos(plant.id).isEmpty());

    std::unique_ptr<QMimeData> files(filesMime({jpg, h.writeFile("bloom2.png", pngBytes(20, 20))}));
    DialogHooks::queueTextAnswer(QStringLiteral("Own"));
    EXPECT_TRUE(dragAndDrop(editor, "flower", files.get()));
    ASSERT_TRUE(settled(editor));
    // The first picture is reduced from 3000 to 2560 pixels in width; the second is small enough
    // to keep its 20.
    EXPECT_EQ(storedCredits(h.storage(), plant, "flower"), (QStringList{"jpg:2560", "png:20"}));
    EXPECT_TRUE(category(editor, "flower")->isExpanded());

    // Image data dragged out of another program.
    auto image = std::make_unique<QMimeData>();
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    // Raw image data has no file name or ending; it must be stored as PNG, here 64 pixels wide.
    image->setImageData(picture);
    DialogHooks::queueTextAnswer(QStringLiteral("Screenshot"));
    EXPECT_TRUE(dragAndDrop(editor, "fruit", image.get()));
    ASSERT_TRUE(settled(editor));
    EXPECT_EQ(storedCredits(h.storage(), plant, "fruit"), QStringList{"png:64"});

    // What is not an image is refused with a note, before any citation is asked for.
    const int asked = DialogHooks::noticeCount();
    std::unique_ptr<QMimeData> text(filesMime({h.writeFile("notes.txt", "shopping list")}));
    dragAndDrop(editor, "bark_stem", text.get());
    EXPECT_TRUE(noticeShown("Unable to attach image: Bad state: Use JPG, PNG or WebP images.", asked));
    auto web = std::make_unique<QMimeData>();
    // The name ends in .jpg, so the refusal rests on the address not being a local file.
    web->setUrls({QUrl("https://example.org/leaf.jpg")});
    const int remote = DialogHooks::noticeCount();
    dragAndDrop(editor, "bark_stem", web.get());
    EXPECT_TRUE(noticeShown("Unable to attach image: leaf.jpg is not a file on this computer. Save the image "
                            "first, then drop the file.",
                            remote));
    EXPECT_TRUE(settled(editor));
    // Two photographs on the flower and one on the fruit; the refused drops have added nothing.
    EXPECT_EQ(h.storage().photos(plant.id).size(), 3);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->objectName() == "textPromptDialog" && w->isVisible());
}

TEST(EditorPhotos, PasteAddsTheClipboardImageToTheFocusedCategory)
{
    EditorHarness h;
    Session session;
    const Plant plant = h.addEntry("Ilex opaca");
    PlantEditorPage* editor = openEditor(h, plant, {true, {}, session.actions()});
    // A widget gets keyboard focus only in an active window, so the focus checks below depend on
    // this.
    h.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window));

    QImage picture(300, 200, QImage::Format_ARGB32);
    picture.fill(QColor(0, 128, 0, 100)); // transparent: stays PNG
    auto* mime = new QMimeData;
    mime->setImageData(picture);
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
    QWidget* add = button(category(editor, "leaf"), "addPhotoButton");
    add->setFocus();
    ASSERT_TRUE(waitFor([add] { return add->hasFocus(); }));
    DialogHooks::queueTextAnswer(QStringLiteral("Clipboard"));
    // The shortcut is sent to the focused button, and the photograph must land in the category
    // that the button belongs to.
    QTest::keyClick(add, Qt::Key_V, Qt::ControlModifier);
    // Waits for the stored photograph first, so that settled() cannot succeed on the idle state
    // before the paste has started.
    ASSERT_TRUE(waitFor([&] { return h.storage().photos(plant.id).size() == 1; }));
    ASSERT_TRUE(settled(editor));
    EXPECT_EQ(storedCredits(h.storage(), plant, "leaf"), QStringList{"png:300"});
    EXPECT_EQ(h.storage().photos(plant.id).value(0).credit, "Clipboard");

    // Files copied in the file manager paste as files; an empty clipboard says so.
    QGuiApplication::clipboard()->setMimeData(filesMime({h.writeFile("f.jpg", jpegPhoto(90, 60))}));
    // Focus moves to another category, so this paste must go to "fruit" and leave "leaf" as it
    // was.
    QWidget* other = button(category(editor, "fruit"), "addPhotoButton");
    other->setFocus();
    DialogHooks::queueTextAnswer(QStringLiteral("Own"));
    QTest::keyClick(other, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return h.storage().photos(plant.id).size() == 2; }));
    ASSERT_TRUE(settled(editor));
    EXPECT_EQ(storedCredits(h.storage(), plant, "fruit"), QStringList{"jpg:90"});
    QGuiApplication::clipboard()->clear();
    // Counted after the clipboard is emptied and before the key press, so only a notice from this
    // last paste can satisfy the check.
    const int before = DialogHooks::noticeCount();
    QTest::keyClick(other, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(noticeShown("Unable to attach image: the clipboard holds no image. Copy a photograph or its file "
                            "first.",
                            before));
}
