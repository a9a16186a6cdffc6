#pragma once
// Whether a disposable library has an activation of a new generation in flight. Read-only: the library
// storage asks it before every open, and the activation itself (import/application_activation) writes
// and completes the evidence named here. Nothing here writes, and a refusal is a StateError.
#include <QString>

namespace Generation {

// The evidence files in the application transaction root of a disposable library: the binding written
// once the candidate is copied, renamed to the completed name once recovery has proven the outcome.
// Frozen: transaction roots left on disk by an interrupted activation carry these names.
QString pendingActivationName();   // "X17D_Pending.json"
QString completedActivationName(); // "X17D_Completed.json"

} // namespace Generation

// True when `root` names a marked disposable library ("ZQV_X12_" + name) directly in its fixture parent
// on the library volume; any other root, including one whose fixture parent is refused, is not one.
bool _x17dIsDisposableRoot(const QString& root);
// StateError while a disposable library has a pending activation; nothing for any other library.
void _x17dCheckPending(const QString& root);
