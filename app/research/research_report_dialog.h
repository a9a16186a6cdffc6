#pragma once
#include <QString>

class QWidget;

// "Photograph collection report": the warnings of a research draft, scrollable, with an "OK" button.
// Opened window-modal without a nested event loop.
void showResearchReport(QWidget* context, const QString& warnings);
