#pragma once
#include "entry/plant_editor_page.h"

#include <QString>
#include <functional>

class PlantStorage;
class QWidget;

// The home screen's authorization for changing the library. The home screen stays unlocked for its whole
// life in this edition, so it always grants.
namespace HomeAuthorization {
bool authorize(bool forcePassword = false);
}

// The Edit Mode and deletion actions of an editor opened from the home screen: Edit Mode holds while `home`
// exists; deletion is possible while it exists, the library database is open and the library is not
// suspended.
EditorActions homeEditorActions(PlantStorage& storage, QWidget* home);

// The notice shown instead of an editor on a deleted entry.
QString deletedEntryNotice();

// Pushes the editor on the page stack that holds `context` (or shows it as a window when there is none);
// `closed(changed)` runs once it has closed, unless `context` is gone by then. An editor on a deleted
// entry is refused: it is deleted, the notice above shows, `closed(false)` runs and nullptr is returned.
PlantEditorPage* openPlantEditor(QWidget* context, PlantEditorPage* editor, std::function<void(bool)> closed);

// Edit from the detail page: authorizes, then opens the editor on a copy of `entry` unless the stored
// record is deleted.
void editEntry(QWidget* context, PlantStorage& storage, const Plant& entry, std::function<void()> onFinished);

// "Add / Research" on the home screen: authorizes, asks "Choose entry type", then opens the editor on a new
// entry of that kind. After its first save the editor stays open on the stored entry; `onCreated` gets the
// new entry's identifier then. `onFinished` runs when the editor has closed (not when the choice was
// dismissed).
void startNewEntry(QWidget* context, PlantStorage& storage, std::function<void()> onFinished,
                   std::function<void(const QString& id)> onCreated = {});

// The "Choose entry type" dialog: `done` receives "Plant", "Disease", "Insect" or "Weed", or nothing when
// it was dismissed. Not called when `context` is destroyed first.
void chooseEntryType(QWidget* context, std::function<void(std::optional<QString>)> done);
