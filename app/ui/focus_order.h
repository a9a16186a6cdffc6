#pragma once

class QWidget;

// Sets the Tab order of every focusable widget under `root` to its reading order: the order of the layouts
// the widgets sit in (top to bottom, left to right, as the page is built), with widgets outside any layout
// in the order they were added. Pages call it after they add widgets later (photo cards, result cards), which
// Qt would otherwise put at the end of the order.
void applyReadingTabOrder(QWidget* root);
