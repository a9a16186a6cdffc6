/*
 * Edits one entry, new or stored, and writes it to storage on a worker thread. The sections and
 * the page share one PlantEditorState: typed texts stay in the field widgets until save copies
 * them into it, and its flags decide which buttons work. Saving, deleting and leaving end in
 * finish, which reports whether anything was stored and closes the page. Alternatively, a newly
 * created entry can stay open, in which case the page is rebuilt around the stored entry. Widgets
 * that refer to the state must be destroyed before it.
 */
#include "entry/plant_editor_page.h"

#include "core/background_task.h"
#include "core/errors.h"
#include "entry/editor_fields_widget.h"
#include "entry/editor_photos_widget.h"
#include "entry/editor_traits_widget.h"
#include "storage/entry_types.h"
#include "storage/storage.h"
#include "ui/dialogs.h"
#include "ui/focus_order.h"
#include "ui/icons.h"
#include "ui/page_scaffold.h"
#include "ui/page_stack.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <utility>

namespace {
// Carries back the entry as the worker left it, with the photographs that could not be stored.
// Such failures do not undo the save; the entry itself is already written.
struct SaveResult {
    Plant plant;
    QStringList failures;
};
} // namespace

// actions_ keeps its own copy because the options' set is moved into the state, and
// reopenAsExisting needs the actions again to make a second state.
PlantEditorPage::PlantEditorPage(PlantStorage& storage, const Plant& plant, EditorOptions options, QWidget* parent)
    : QWidget(parent), storage_(storage), actions_(options.actions),
      state_(std::make_unique<PlantEditorState>(plant, options.existing, std::move(options.researchPhotos),
                                                std::move(options.actions)))
{
    build();
    buildShortcuts();
    photos_->_reloadEditorPhotos();
}

PlantEditorPage::PlantEditorPage(PlantStorage& storage, const QString& kind, QList<ResearchPhoto> researchPhotos,
                                 EditorActions actions, QWidget* parent)
    : PlantEditorPage(storage, newEntry(storage, kind),
                      EditorOptions{false, std::move(researchPhotos), std::move(actions)}, parent)
{
}

// Left to Qt, the children would be deleted by the QWidget base destructor, which runs after the
// members, state_ among them, are gone.
PlantEditorPage::~PlantEditorPage()
{
    // The section widgets refer to the state; they go first.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

// Makes an unsaved entry with a random identifier and this device's id. Nothing is written here,
// so leaving the page without saving leaves no trace of it in storage.
Plant PlantEditorPage::newEntry(PlantStorage& storage, const QString& kind)
{
    Plant plant = Plant::empty(PlantStorage::randomId(), storage.deviceId());
    EntryTypes::setKind(plant, kind);
    if (kind != EntryTypes::Plant)
        plant.setField(5, QStringLiteral("Other"));
    return plant;
}

// Runs from the constructor and again from reopenAsExisting, so it must set up everything that
// depends on the state. traits_ and deleteEntryButton_ are assigned only in some cases; whoever
// calls this a second time has to clear them first.
void PlantEditorPage::build()
{
    setObjectName(QStringLiteral("plantEditorPage"));
    const PageScaffold frame =
        buildPageScaffold(this, {QStringLiteral("editorTitleLabel"), QStringLiteral("editorScrollArea"), 900, 12,
                                 QStringLiteral("saveButton"), QStringLiteral("Save")});
    backButton_ = frame.back;
    scroll_ = frame.scroll;
    connect(backButton_, &QToolButton::clicked, this, &PlantEditorPage::requestLeave);
    titleLabel_ = frame.title;
    titleLabel_->setAccessibleName(state_->title());
    // A plant's Latin name stands in italics in the title too; the word before it does not.
    if (state_->existing() && state_->isPlantKind() && !state_->plant().latin.isEmpty()) {
        // Rich text is needed for the italics, so the name is escaped; a name containing "<" would
        // otherwise be read as markup. The accessible name set above remains the plain title.
        titleLabel_->setTextFormat(Qt::RichText);
        titleLabel_->setText(QStringLiteral("Edit: <i>") + state_->plant().latin.toHtmlEscaped() +
                             QStringLiteral("</i>"));
    } else {
        titleLabel_->setText(state_->title());
    }
    saveAction_ = frame.action;
    saveAction_->setIcon(makeIcon(IconName::Save));
    connect(saveAction_, &QToolButton::clicked, this, &PlantEditorPage::save);
    QWidget* column = frame.column->parentWidget();
    QVBoxLayout* layout = frame.column;

    auto* heading = makeLabel(state_->heading(), QStringLiteral("headline"), column);
    heading->setObjectName(QStringLiteral("editorHeadingLabel"));
    layout->addWidget(heading);
    layout->addWidget(makeLabel(QStringLiteral("All information is manually reviewable. A name is required; the NC "
                                               "CPP reference list does not limit new entries."),
                                QStringLiteral("caption"), column));
    fields_ = new EditorFieldsWidget(*state_, column);
    layout->addWidget(fields_);
    if (state_->isPlantKind()) {
        traits_ = new EditorTraitsWidget(*state_, column);
        connect(traits_, &EditorTraitsWidget::autoFillRequested, this, &PlantEditorPage::autoFill);
        layout->addWidget(traits_);
    }
    // The name is passed as a function, so the photographs section gets the text as it stands when
    // it asks, including edits not saved yet.
    photos_ = new EditorPhotosWidget(
        storage_, *state_, [this] { return fields_->nameText(); }, column);
    connect(photos_, &EditorPhotosWidget::busyChanged, this, &PlantEditorPage::updateEnablement);
    layout->addWidget(photos_);

    auto* buttons = new QHBoxLayout;
    saveEntryButton_ = makeButton(QStringLiteral("Save entry"), QStringLiteral("filled"), column);
    saveEntryButton_->setObjectName(QStringLiteral("saveEntryButton"));
    saveEntryButton_->setIcon(makeIcon(IconName::Save, currentScheme().onPrimary));
    connect(saveEntryButton_, &QPushButton::clicked, this, &PlantEditorPage::save);
    buttons->addWidget(saveEntryButton_);
    buttons->addStretch();
    if (state_->existing()) {
        deleteEntryButton_ = makeButton(QStringLiteral("Delete entry"), QStringLiteral("outlined"), column);
        deleteEntryButton_->setObjectName(QStringLiteral("deleteEntryButton"));
        deleteEntryButton_->setIcon(makeIcon(IconName::Delete, currentScheme().error));
        connect(deleteEntryButton_, &QPushButton::clicked, this, &PlantEditorPage::requestDelete);
        buttons->addWidget(deleteEntryButton_);
    }
    layout->addLayout(buttons);
    layout->addStretch();
    // These calls need the finished page: updateEnablement reaches into the photographs section
    // and the buttons, and the baseline is read from the fields.
    updateEnablement();
    takeBaseline();
    applyReadingTabOrder(this);
}

// Called once, by the constructor. The shortcuts belong to the page and are not widgets, so they
// survive the rebuild in reopenAsExisting; the save handler looks up saveEntryButton_ on each use
// and so finds the new button.
void PlantEditorPage::buildShortcuts()
{
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Back)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &PlantEditorPage::requestLeave);
    }
    // Ctrl+S is the Save button: the same checks, the same path, nothing while it is disabled.
    auto* saveShortcut = new QShortcut(QKeySequence::Save, this);
    saveShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveShortcut, &QShortcut::activated, this, [this] {
        if (saveEntryButton_->isEnabled())
            save();
    });
}

// Focus moves only on the first show, and through the event loop, so the handler checks again that
// the page is still visible.
void PlantEditorPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The first input takes the keyboard once the page is on screen.
    if (!std::exchange(focusedOnce_, true))
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && fields_)
                fields_->focusName();
        });
}

// Records what counts as unchanged. It has to run after the fields are built and before the user
// can type, or early edits would not be noticed.
void PlantEditorPage::takeBaseline()
{
    baselineCatalogue_ = fields_->catalogueTexts();
    baselineKind_ = fields_->kindTexts();
    baselineTraits_ = state_->plant().traits;
    baselinePending_ = int(state_->pending().size());
}

// Compares present values with the baseline rather than tracking edits, so typing a letter and
// removing it again counts as no change. Pending research photographs are compared by number: 3 at
// the start and 2 now is a change.
bool PlantEditorPage::hasUnsavedChanges() const
{
    return fields_->catalogueTexts() != baselineCatalogue_ || fields_->kindTexts() != baselineKind_ ||
           !(state_->plant().traits == baselineTraits_) || int(state_->pending().size()) != baselinePending_;
}

// Serves the back button, Escape and the Back key. Without changes the page closes at once;
// otherwise the answer to the question decides.
void PlantEditorPage::requestLeave()
{
    // Leaving while the entry is being written would drop the result the opener waits for.
    if (closing_ || state_->saving || state_->deleting)
        return;
    if (!hasUnsavedChanges()) {
        finish(false);
        return;
    }
    QPointer<PlantEditorPage> guard(this);
    confirm(
        this, QStringLiteral("Discard changes?"),
        QStringLiteral("The changes made to this entry since it was last saved will be lost."),
        QStringLiteral("Discard"),
        [guard](bool discard) {
            // The answer comes later, so the page may be gone or a save or deletion may have
            // started; both are checked again before closing.
            if (guard && discard && !guard->state_->saving && !guard->state_->deleting)
                guard->finish(false);
        },
        QStringLiteral("Keep editing"));
}

// Turns the page of a newly created entry into the editor of the stored one: old widgets out, new
// state in, then build again. The order has to stay, since build reads the state and the code
// after it uses the new sections.
void PlantEditorPage::reopenAsExisting(const Plant& saved)
{
    // The sections refer to the state, so they go before it is replaced.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    // The page's layout is not a widget, so the line above leaves it; it has to go before build
    // lays the page out again.
    delete layout();
    // Both point to deleted widgets now. For a kind that is not a plant, build assigns no new
    // traits_, and updateEnablement would follow the old pointer.
    traits_ = nullptr;
    deleteEntryButton_ = nullptr;
    // The save has already worked through the research photographs, so the new state starts with
    // none pending and the next save does not store them twice.
    state_ = std::make_unique<PlantEditorState>(saved, true, QList<ResearchPhoto>{}, actions_);
    build();
    photos_->_reloadEditorPhotos();
    // Keeps showEvent from moving the focus to the name later on, after it may have gone to the
    // add button.
    focusedOnce_ = true;
    fields_->focusName();
    // The saved notice points to the Photographs section, so the rebuilt page opens there rather than at the
    // top. The new sections are laid out over the next passes of the event loop: the place is taken as soon as
    // the scroll range reaches it.
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Shared by all calls of the handler below. Once it is true, later changes of the range no
    // longer move the page, so the user's own scrolling is kept.
    auto placed = std::make_shared<bool>(false);
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar, placed](int, int maximum) {
        if (*placed || !photos_)
            return;
        // Leaves 12 pixels above the section: at height 500 the target is 488. Zero or less means
        // that the section has no usable position yet.
        const int target = photos_->mapTo(scroll_->widget(), QPoint(0, 0)).y() - 12;
        if (target <= 0 || maximum <= 0)
            return;
        // With a target of 1400 and a maximum of 900 the page goes to 900 and waits; when the
        // maximum grows to 1600 it goes to 1400 and stops there.
        if (target > maximum) {
            bar->setValue(maximum); // as near as the page reaches for now
            return;
        }
        *placed = true;
        bar->setValue(target);
        focusAddPhoto();
    });
}

void PlantEditorPage::focusAddPhoto()
{
    // The keyboard follows the view, so the next Tab does not pull the page back up to the name; the button
    // waits for the photographs to be read, and a user who moved on meanwhile keeps their place.
    QWidget* name = QApplication::focusWidget();
    auto* add = photos_ ? photos_->findChild<QPushButton*>(QStringLiteral("addPhotoButton")) : nullptr;
    if (!add || !isVisible())
        return;
    if (add->isEnabled()) {
        add->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The handler has to disconnect itself, but the connection is known only after connect
    // returns; the shared pointer lets it read the value by then. It stays connected while the
    // button is still disabled and acts once.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(photos_, &EditorPhotosWidget::busyChanged, add, [this, add, name, once] {
        if (!add->isEnabled())
            return;
        disconnect(*once);
        if (QApplication::focusWidget() == name)
            add->setFocus(Qt::OtherFocusReason);
    });
}

// Sets the buttons from the state's flags and closing_. It does not watch them, so each change of
// saving, deleting or closing_ must be followed by a call.
void PlantEditorPage::updateEnablement()
{
    const bool idle = state_->idle() && !closing_;
    saveAction_->setEnabled(idle);
    saveEntryButton_->setEnabled(idle);
    if (deleteEntryButton_)
        deleteEntryButton_->setEnabled(idle);
    if (traits_)
        traits_->autoFillButton()->setEnabled(!state_->saving);
    // Leaving while the entry is being written would drop the result the opener waits for.
    backButton_->setEnabled(!state_->saving && !state_->deleting);
    photos_->updateEnablement();
}

void PlantEditorPage::autoFill()
{
    // Works from the texts on screen, which may be newer than the working copy, as they are copied
    // there only on save.
    state_->autoFill(fields_->catalogueTexts());
    traits_->refresh();
}

// Checks the name, copies the inputs into the state, writes on a worker thread, and then closes
// the page, reopens it or stays put after a failure.
void PlantEditorPage::save()
{
    if (!state_->idle() || closing_)
        return;
    const std::optional<QString> nameError = state_->nameError(fields_->nameText());
    // Passed on even when there is no error, so a message from an earlier attempt does not stay.
    fields_->setNameError(nameError);
    if (nameError) {
        fields_->focusName();
        return;
    }
    state_->saving = true;
    updateEnablement();
    // Must come before the worker's copy is taken below, or the texts just typed would be missing
    // from what is stored.
    state_->applyInputs(fields_->catalogueTexts(), fields_->kindTexts());
    PlantStorage* storage = &storage_;
    const QString event = state_->existing() ? QStringLiteral("edit") : QStringLiteral("create");
    runInBackground(
        this,
        [storage, plant = state_->plant(), event, pending = state_->pending()]() mutable {
            // Deleted elsewhere since the editor opened: an edit must not bring the tombstone back.
            if (event == QLatin1String("edit"))
                if (const std::optional<Plant> stored = storage->byId(plant.id); stored && stored->deleted)
                    throw StateError(QStringLiteral("This entry has been deleted and can no longer be edited."));
            // Marking changes the worker's copy of the entry, so it comes before the save and is
            // written with it. The photographs themselves follow once the entry is stored.
            EditorPhotoWork::markResearchPhotos(plant, pending);
            storage->save(plant, event);
            return SaveResult{plant, EditorPhotoWork::storeResearchPhotos(*storage, plant, pending)};
        },
        [this](TaskOutcome<SaveResult> outcome) {
            state_->saving = false;
            // The page stays open with the typed texts. The baseline is not renewed, so leaving
            // afterwards still asks about those changes.
            if (!outcome.ok()) {
                notice(this, QStringLiteral("Unable to save: ") + outcome.error);
                updateEnablement();
                return;
            }
            // Takes over the worker's version, which may carry marks that the page's own copy
            // lacks.
            state_->plant() = outcome.value->plant;
            if (!outcome.value->failures.isEmpty())
                notice(this, EditorPhotoWork::failureNotice(outcome.value->failures));
            if (state_->existing() || !staysOpenAfterCreate_) {
                finish(true);
                return;
            }
            // A new entry stays open as the stored entry, so photographs can be attached at once.
            storedSomething_ = true;
            const Plant saved = outcome.value->plant;
            reopenAsExisting(saved);
            if (outcome.value->failures.isEmpty())
                notice(this, QStringLiteral("Entry saved. Photographs can now be attached."));
            Q_EMIT created(saved.id);
        });
}

// Asks first, then deletes on a worker thread. The conditions are tested again after the answer,
// because a save may have started while the question was open.
void PlantEditorPage::requestDelete()
{
    if (!state_->existing() || !state_->idle() || closing_)
        return;
    confirm(this, QStringLiteral("Delete entry?"),
            QStringLiteral(
                "This entry will be hidden from the library and future identification results. Its record "
                "is retained as a synchronization tombstone and can be restored from Recently deleted in Settings."),
            QStringLiteral("Delete entry"), [this](bool confirmed) {
                if (!confirmed || !state_->idle() || closing_)
                    return;
                // Tested after the answer, since the time may run out while the question is open.
                if (state_->editModeExpired()) {
                    notice(this, QStringLiteral("Edit Mode has expired."));
                    return;
                }
                state_->deleting = true;
                updateEnablement();
                PlantStorage* storage = &storage_;
                // The working copy is marked deleted only once the tombstone is stored, so a failed deletion
                // cannot turn a later save into one.
                runInBackground(
                    this,
                    [storage, plant = state_->plant()]() mutable {
                        // The worker erases its own copy and returns it, so the page learns of the
                        // change only through a successful outcome.
                        storage->erase(plant);
                        return plant;
                    },
                    [this](TaskOutcome<Plant> outcome) {
                        state_->deleting = false;
                        if (!outcome.ok()) {
                            notice(this, QStringLiteral("Deletion failed: ") + outcome.error);
                            updateEnablement();
                            return;
                        }
                        state_->plant() = *outcome.value;
                        finish(true);
                    });
            });
}

void PlantEditorPage::finish(bool changed)
{
    if (closing_)
        return;
    // Set before the signal, so a listener that leads back here meets the check above and
    // `finished` is not emitted twice. It also keeps the save and delete buttons disabled from now
    // on.
    closing_ = true;
    updateEnablement();
    Q_EMIT finished(changed || storedSomething_);
    // A page on a stack is closed by the stack; a page that is its own window closes and deletes
    // itself. Embedded in another widget, it only emits the signal and leaves the rest to its
    // owner.
    if (PageStack* stack = PageStack::of(this)) {
        stack->closePage(this);
    } else if (isWindow()) {
        close();
        deleteLater();
    }
}
