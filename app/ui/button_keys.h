#pragma once

class QApplication;

// Keyboard habits of every page, installed once on the application:
// - Enter and Return press the focused push or tool button, as Space does (dialogs already did this for their
//   own push buttons, so those are left to the dialog);
// - a focused button that disables itself (a Start or Export that runs) hands the keyboard to its container
//   instead of the next control in the tab chain, so a second Enter or Space cannot press a neighbour; when the
//   button is enabled again and the keyboard is still parked there, the button takes it back.
void installButtonKeys(QApplication& application);
