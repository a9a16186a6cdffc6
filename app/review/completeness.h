#pragma once
#include "storage/photo.h"
#include "storage/plant.h"

#include <QHash>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>

class GradeMarks;
class PlantStorage;

// One completeness check of one entry: a required field that holds text, or a photo category that holds
// a usable photograph. An instructor's mark overrides the automatic result.
struct CheckField {
    QString key;     // "field:12", "_other_<slug>" or "photo:<category>"
    QString label;   // the subject as shown to users
    QString section; // "General", "Leaves", ..., "Details", "Photographs"
    bool detected = false;
    QString mark; // "present", "missing", "na"; empty when no mark applies

    bool isNA() const { return mark == QLatin1String("na"); }
    bool present() const
    {
        if (mark.isEmpty())
            return detected;
        return mark != QLatin1String("missing");
    }
    bool isPhotoCheck() const { return key.startsWith(QLatin1String("photo:")); }
};

// The checks of one entry, in check order.
struct AuditResult {
    Plant plant;
    QList<CheckField> checkFields;
    int completed() const;
};

// Progress of inspectAll, shared with the screen that shows it; `cancel` stops the inspection with an error.
struct InspectProgress {
    std::atomic<int> done{0};
    std::atomic<int> total{0};
    std::atomic<bool> cancel{false};
};

// Checks every library entry for completeness and writes the grading report. It judges completeness
// only, never botanical correctness. Safe to use from a worker thread when its marks are not changed
// meanwhile.
class CompletenessService {
public:
    CompletenessService(PlantStorage& storage, const GradeMarks& marks);
    // A service for entries that are not in an open library (a student's bundle): only inspectEntries() and
    // csvBytes() apply; the library calls refuse with a StateError.
    explicit CompletenessService(const GradeMarks& marks);

    // Whether a photograph file counts (exists and is not empty), asked by file name.
    using PhotoFileState = std::function<bool(const QString& fileName)>;

    // Frozen: the report's name in the library folder, where instructors look for it.
    static QString reportFileName() { return QStringLiteral("Sorrelane_Completeness.csv"); }

    // The checks of one entry; marks are attached only when `withMarks`. A failed library read or a photo
    // file whose length cannot be read raises the error.
    AuditResult inspect(const Plant& plant, bool withMarks) const;
    // One result per live entry, in library order. The photograph records are read once for the whole
    // library; each photograph file is looked at once at most, until one of its category counts.
    QList<AuditResult> inspectAll(bool withMarks, InspectProgress* progress = nullptr) const;
    // The same checks on entries and photograph records that do not come from the library: one result per
    // live entry of `plants`, in their order, each photograph file judged by `fileState`.
    QList<AuditResult> inspectEntries(const QList<Plant>& plants, const QList<Photo>& photos,
                                      const PhotoFileState& fileState, bool withMarks) const;

    // Writes Sorrelane_Completeness.csv beside plants.sqlite atomically (a failure keeps the earlier
    // report) and returns its full path.
    QString exportCsv(const QList<AuditResult>& results) const;
    // The report's bytes: UTF-8 without a byte-order mark, line feeds, every data cell quoted.
    static QByteArray csvBytes(const QList<AuditResult>& results);
    // One cell as the report quotes it, formula guard included.
    static QString csvCell(const QString& value) { return _csv(value); }

private:
    class ReportWriter;
    struct PhotoFiles {
        QStringList byCategory[5]; // file names of whole, leaf, bark_stem, flower, fruit, in stored order
    };

    // `fileState` null: the files in the library's photos folder.
    AuditResult _inspect(const Plant& plant, const PhotoFiles& photos, bool withMarks,
                         const PhotoFileState* fileState = nullptr) const;
    PlantStorage& _storage() const;
    // One quoted cell: doubled quotes, and a leading ' before text a spreadsheet would run as a formula.
    static QString _csv(const QString& value);

    // One kind's checks, undetected, and where each one's value comes from: a catalogue number (> 0),
    // the kind field under the check's key, or photo category i (PhotoSource - i).
    static constexpr int KindFieldSource = 0;
    static constexpr int PhotoSource = -1;
    struct KindChecks {
        QList<CheckField> checks;
        QList<int> sources;
    };

    PlantStorage* storage_;
    const GradeMarks& marks_;
    QList<KindChecks> kindChecks_; // in EntryTypes::all() order
};

// The share of present checks as a whole percentage, halves rounded up, in integer arithmetic; 0 for none.
int completenessPercent(int present, int total);
// "present/total" of the checks of one section; "0/0" when the entry has none of that section.
QString sectionSummary(const AuditResult& result, const QString& section);
