#pragma once
#include "ui/theme.h"

#include <QWidget>

class QButtonGroup;
class QPushButton;
class QVBoxLayout;
class Chip;
class CollapsibleSection;

// The settings tab: appearance (theme mode and accent), the entry points into library-wide flows,
// the edition text and the about entry.
class SettingsTab : public QWidget {
    Q_OBJECT
public:
    explicit SettingsTab(QWidget* parent = nullptr);

    // Shows the current choices without emitting the change signals.
    void showAppearance(ThemeMode mode, const QString& accent);
    // Places the "Import and export libraries" card after the edition text.
    void setExchangeCard(QWidget* card);

Q_SIGNALS:
    void themeChosen(ThemeMode mode);
    void accentChosen(const QString& name);

private:
    QWidget* buildAppearance();
    QWidget* buildAbout();

    QButtonGroup* themeGroup_ = nullptr;
    QList<Chip*> accentChips_;
    QVBoxLayout* exchangeSlot_ = nullptr;
};
