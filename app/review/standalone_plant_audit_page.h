#pragma once
#include "review/completeness.h"
#include "review/entry_check_source.h"
#include "storage/photo.h"
#include "storage/plant.h"

#include <QHash>
#include <QList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class GradeMarks;
class PlantStorage;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QScrollArea;

// Opens the editor on an entry for the grading flow and calls `finished` once it has closed (at once when
// nothing could be opened). May raise an error, which the caller reports.
using CorrectAction = std::function<void(const Plant& entry, std::function<void()> finished)>;

// The checks of one entry, grouped by section, with the entry's photographs under the photograph checks.
// In Instructor Mode each check has a mark selector and, for an entry of the own library, the page opens
// the editor on the entry. It applies the marks it was given (held in memory by the page below it) and
// writes a mark through them. The entry comes from a source: the library, or a student's bundle, of which
// nothing but the marks can be changed.
class StandalonePlantAuditPage : public QWidget {
    Q_OBJECT
public:
    StandalonePlantAuditPage(PlantStorage& storage, const Plant& entry, std::shared_ptr<GradeMarks> marks,
                             bool unlocked, CorrectAction onCorrect, QWidget* parent = nullptr);
    StandalonePlantAuditPage(std::shared_ptr<const EntryCheckSource> source, const Plant& entry,
                             std::shared_ptr<GradeMarks> marks, bool unlocked, CorrectAction onCorrect,
                             QWidget* parent = nullptr);

    // Reads the entry, inspects it and reads its photographs off the UI thread; a deleted entry is the
    // error "Plant no longer exists.".
    void reload();
    // Sets ("present", "missing", "na") or removes ("auto") the mark of one check, then reloads.
    void mark(const CheckField& check, const QString& value);
    // Opens the editor on the entry through onCorrect and reloads when it has closed.
    void correct(const Plant& entry);
    // Back to the review page (back button, Escape, Alt+Left); not while a mark or a correction runs.
    void leave();

    bool isBusy() const { return busy_; }
    const std::optional<AuditResult>& result() const { return result_; }
    int completedReloads() const { return completedReloads_; }

Q_SIGNALS:
    void reloaded();

private:
    struct Loaded {
        AuditResult result;
        QList<Photo> photos;
    };

    void render();
    QWidget* checkCard(const CheckField& check, QWidget* parent);
    QWidget* photoStrip(const QString& category, QWidget* parent);
    void setBusy(bool busy);

    std::shared_ptr<const EntryCheckSource> source_;
    Plant entry_;
    std::shared_ptr<GradeMarks> marks_;
    bool unlocked_;
    CorrectAction onCorrect_;

    std::optional<AuditResult> result_;
    QList<Photo> photos_;
    bool busy_ = false;
    QString refocus_; // the selector that had the focus when a mark began
    bool clearBusyAfterReload_ = false;
    QString error_;
    int generation_ = 0;
    int completedReloads_ = 0;
    QHash<QString, bool> expanded_;

    QToolButton* back_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QStackedWidget* states_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QVBoxLayout* content_ = nullptr;
};

// The object name of a widget that belongs to one check: "field12MarkComboBox" for key "field:12" and
// suffix "MarkComboBox".
QString checkWidgetName(const QString& checkKey, const QString& suffix);
