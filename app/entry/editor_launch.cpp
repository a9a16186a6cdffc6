/*
 * Opens the entry editor for an existing or a new entry and reports back when it closes. editEntry
 * and startNewEntry both check authorization, create a PlantEditorPage with homeEditorActions and
 * pass it to openPlantEditor, which refuses deleted entries and otherwise shows the page.
 * startNewEntry first goes through chooseEntryType and continues in its callback. Since these
 * callbacks run later, the context is held in a QPointer and checked before use.
 */
#include "entry/editor_launch.h"

#include "storage/entry_types.h"
#include "storage/storage.h"
#include "ui/dialogs.h"
#include "ui/page_stack.h"
#include "ui/sheet_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace HomeAuthorization {
// The argument has no influence on the result.
bool authorize(bool)
{
    return true;
}
} // namespace HomeAuthorization

namespace {
// The home screen is the bottom page of the stack; without a stack the context stands for it.
QWidget* homeOf(QWidget* context)
{
    PageStack* stack = PageStack::of(context);
    return stack && stack->count() > 0 ? stack->widget(0) : context;
}
} // namespace

EditorActions homeEditorActions(PlantStorage& storage, QWidget* home)
{
    QPointer<QWidget> guard(home);
    // Captured as a plain pointer, unlike the guarded `home`, so the storage must outlive the
    // returned actions.
    PlantStorage* library = &storage;
    EditorActions actions;
    actions.isEditModeActive = [guard] { return !guard.isNull() && HomeAuthorization::authorize(); };
    // Evaluated anew on every call, so closing or suspending the library takes effect in an editor
    // that is already open.
    actions.isPhotoDeletionAvailable = [guard, library] {
        return !guard.isNull() && HomeAuthorization::authorize() && library->databaseOpen() && !library->isSuspended();
    };
    return actions;
}

QString deletedEntryNotice()
{
    return QStringLiteral("This entry has been deleted and can no longer be edited.");
}

// Takes over `editor`: after a nullptr result the caller's pointer is dangling and must not be
// used.
PlantEditorPage* openPlantEditor(QWidget* context, PlantEditorPage* editor, std::function<void(bool)> closed)
{
    QPointer<QWidget> guard(context);
    // A tombstone is never edited: saving it would bring a deleted entry back as an edit.
    if (editor->state().existing() && editor->state().plant().deleted) {
        delete editor;
        notice(context, deletedEntryNotice());
        if (closed)
            QTimer::singleShot(0, context, [guard, closed] {
                if (guard)
                    closed(false);
            });
        return nullptr;
    }
    QObject::connect(editor, &PlantEditorPage::finished, context, [guard, closed](bool changed) {
        if (guard && closed)
            closed(changed);
    });
    if (PageStack* stack = PageStack::of(context)) {
        stack->push(editor);
    } else {
        // A standalone window has no stack to hold it, so it deletes itself on closing.
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->resize(900, 760);
        editor->show();
    }
    return editor;
}

void editEntry(QWidget* context, PlantStorage& storage, const Plant& entry, std::function<void()> onFinished)
{
    if (!HomeAuthorization::authorize() || !context)
        return;
    // The stored record decides: the entry may have been deleted since the caller read it.
    Plant current = entry;
    try {
        // Only the deleted flag is taken from storage; the other values stay as the caller passed
        // them. If `entry` says false and the record says true, `current` becomes deleted and
        // openPlantEditor refuses it. A record that is not found leaves the flag unchanged.
        if (std::optional<Plant> stored = storage.byId(entry.id))
            current.deleted = current.deleted || stored->deleted;
    } catch (const std::exception&) {
        // Unreadable now: the editor's own save reports the failure.
    }
    auto* editor =
        new PlantEditorPage(storage, current, EditorOptions{true, {}, homeEditorActions(storage, homeOf(context))});
    openPlantEditor(context, editor, [onFinished](bool) {
        if (onFinished)
            onFinished();
    });
}

void startNewEntry(QWidget* context, PlantStorage& storage, std::function<void()> onFinished,
                   std::function<void(const QString&)> onCreated)
{
    // A hidden context ends the call here without running either callback.
    if (!HomeAuthorization::authorize() || !context || !context->isVisible())
        return;
    PlantStorage* library = &storage;
    QPointer<QWidget> guard(context);
    chooseEntryType(context, [guard, library, onFinished, onCreated](std::optional<QString> kind) {
        // Covers both a dismissed choice and a context destroyed while the dialog was open.
        if (!kind || !guard)
            return;
        auto* editor = new PlantEditorPage(*library, *kind, {}, homeEditorActions(*library, homeOf(guard)));
        editor->setStaysOpenAfterCreate(true);
        if (onCreated)
            QObject::connect(editor, &PlantEditorPage::created, guard,
                             [onCreated](const QString& id) { onCreated(id); });
        openPlantEditor(guard, editor, [onFinished](bool) {
            if (onFinished)
                onFinished();
        });
    });
}

void chooseEntryType(QWidget* context, std::function<void(std::optional<QString>)> done)
{
    QPointer<QWidget> guard(context);
    auto* dialog = new SheetDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("entryTypeDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Choose entry type"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Choose entry type"), dialog);
    title->setProperty("role", "title");
    layout->addWidget(title);
    // Shared between the button handlers and the finished handler, which run after this function
    // has returned. It stays empty unless a type is clicked.
    auto chosen = std::make_shared<std::optional<QString>>();
    for (const QString& kind : EntryTypes::all()) {
        auto* option = new QPushButton(kind, dialog);
        option->setObjectName(QStringLiteral("entryType") + kind + QStringLiteral("Button"));
        option->setProperty("variant", "text");
        option->setStyleSheet(QStringLiteral("text-align: left;"));
        option->setAccessibleName(kind);
        // The kind is stored before accept(), because accepting emits finished and that handler
        // reads it.
        QObject::connect(option, &QPushButton::clicked, dialog, [dialog, chosen, kind] {
            *chosen = kind;
            dialog->accept();
        });
        layout->addWidget(option);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("entryTypeCancelButton"));
    cancel->setProperty("variant", "text");
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // Choosing, cancelling and pressing Escape all end in finished, so `done` is called from this
    // one place.
    QObject::connect(dialog, &QDialog::finished, dialog, [guard, chosen, done] {
        if (guard)
            done(*chosen);
    });
    // Returns at once; the answer arrives through `done`.
    dialog->open();
}
