#pragma once
#include "ui/theme.h"

#include <QWidget>

class QButtonGroup;
class QCheckBox;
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
    // Shows whether large photographs are reduced when added, without emitting photoReductionChosen.
    void showPhotoReduction(bool reduce);
    // Places the library-wide photograph reduction under the photograph setting.
    void setPhotoReduction(QWidget* widget);
    // Adds a self-contained section of another area (with a divider) after the appearance section.
    void addSection(QWidget* section);
    // Adds a list entry into a library-wide flow, below the appearance choices, in call order and above the
    // review entries.
    void addFlowEntry(QWidget* entry);
    // Places the "Import and export libraries" card after the edition text.
    void setExchangeCard(QWidget* card);

Q_SIGNALS:
    void themeChosen(ThemeMode mode);
    void accentChosen(const QString& name);
    // "Reduce large photographs when adding them" was switched.
    void photoReductionChosen(bool reduce);
    // "Student Pre-Submission Check" (false) or "Instructor Grading" (true) was chosen.
    void reviewRequested(bool instructor);

private:
    QWidget* buildAppearance();
    QWidget* buildAbout();
    QWidget* buildPhotographs();

    QButtonGroup* themeGroup_ = nullptr;
    int nextSectionIndex_ = 0;
    QVBoxLayout* flowEntries_ = nullptr;
    QList<Chip*> accentChips_;
    QCheckBox* reducePhotos_ = nullptr;
    QVBoxLayout* photoSettings_ = nullptr;
    QVBoxLayout* exchangeSlot_ = nullptr;
};
