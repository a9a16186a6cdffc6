#pragma once
#include "storage/plant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>

class PlantStorage;

// Which entries a printed portfolio holds: every live entry, the entries of one course batch (a section of
// the course plant list, or the entries outside it), or the entries of one kind.
struct PortfolioChoice {
    enum class Scope { AllEntries, CourseBatch, EntryKind };
    Scope scope = Scope::AllEntries;
    QString value; // the batch name or the entry kind; unused for AllEntries
};

// Progress of a portfolio export, shared with the screen that shows it; `cancel` stops the export with an
// error before anything is published.
struct PortfolioProgress {
    std::atomic<int> done{0};
    std::atomic<int> total{0};
    std::atomic<bool> cancel{false};
};

// The printable portfolio: a cover, a contents list, and one section per entry with its names, kind,
// catalogue fields, traits, photographs with their credits and its citations. Made with QPdfWriter, page
// by page, so only one photograph is decoded at a time whatever the size of the library.
namespace PortfolioPdf {

// The settings key remembering the name printed on the cover (stored in the library; frozen).
inline const QString StudentNameSetting = QStringLiteral("portfolio_student_name");

// The course batch of an entry: the section of the course plant list whose scientific name matches the
// entry's Latin name (case and surrounding blanks ignored), otherwise outsideBatch().
QString courseBatchOf(const Plant& plant);
// "Not on the course list".
QString outsideBatch();
// The batches the entries fall into, in course-list order, outsideBatch() last when any entry is outside.
QStringList courseBatches(const QList<Plant>& plants);

// The chosen live entries in portfolio order: by course batch (as courseBatches), then Latin name
// (case-insensitive, then as stored), then identifier.
QList<Plant> selectEntries(const QList<Plant>& plants, const PortfolioChoice& choice);

// Writes the portfolio of the chosen entries to `path`. The document is made on a thread beside the caller
// and its bytes stream straight into FileOps::writeAtomic (held at most a few megabytes at a time): a cancel
// (StateError "The export was cancelled."), a failed read or a failed write leaves no file at `path`, or the earlier
// file there unchanged. A choice holding no entry raises StateError "There are no entries to export." and writes
// nothing. `dateText` is printed on the cover. Needs a QGuiApplication (fonts); safe on a worker thread.
void write(PlantStorage& storage, const QString& path, const QString& studentName, const QString& dateText,
           const PortfolioChoice& choice, PortfolioProgress* progress = nullptr);

} // namespace PortfolioPdf
