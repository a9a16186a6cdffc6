#pragma once
#include "core/errors.h"
#include "core/json.h"
#include "entry/research_photo.h"
#include "storage/plant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

// One queued entry of an audit: its course-list slot, the entry as it was when queued (none for a slot
// without an entry), the photo categories it lacks and why it is skipped (empty when it is audited).
struct AuditTask {
    int slotNumber = -1;
    std::optional<Plant> plant;
    QStringList missingPhotos;
    QString skipReason;

    Json toJson() const;
    // FormatError when `map` is not an object or its entry is malformed.
    static AuditTask fromJson(const Json& map);
};

// One difference between an entry and fresh research.
struct LibraryAuditFinding {
    int row = 0;      // catalogue field number for plants, 0 for the other kinds
    QString original; // current value, trimmed
    QString proposed; // researched value, trimmed
    QString kind;     // "missing_value" or "possible_conflict"
    QString fieldKey; // the "_other_" key for the other kinds, empty for plants
    QString label;    // the field label for the other kinds, empty for plants

    // The key under which the page remembers a ticked finding: fieldKey, else the row as decimal text.
    QString selectionKey() const;
    bool operator==(const LibraryAuditFinding& other) const = default;
};

// One entry's audit result, as stored in its report file.
struct LibraryAuditReport {
    QString plantId;
    QString latin;
    qint64 originalUpdatedAt = 0;
    qint64 checkedAt = 0;
    QString taxonStatus;
    QString entryKind = QStringLiteral("Plant");
    QStringList sources;
    QStringList warnings;
    QList<LibraryAuditFinding> findings;
    QList<ResearchPhoto> photos;

    int additions() const;
    int conflicts() const;
    bool failed() const;
    Json toJson() const;
};

// What photo research gave for an audited entry.
struct AuditPhotoSearch {
    QList<ResearchPhoto> photos;
    QStringList warnings;
};

// Raised by research when the service as a whole failed (the key was refused, the rate limit was hit, the
// server failed, the model is unknown, the service answered from elsewhere or with a web page, no connection,
// a time-out): nothing is wrong with the entry, so the run stops and the entry stays at the head of the queue.
class ResearchServiceError : public AppError {
public:
    explicit ResearchServiceError(QString sentence, QString kindName = QStringLiteral("Network error"))
        : AppError(std::move(sentence)), kindName_(std::move(kindName))
    {
    }
    QString kindName() const override { return kindName_; }

private:
    QString kindName_;
};

// What an audit needs from research. The real one talks to the research service with the user's key and
// model; tests use a fake. Any error other than ResearchServiceError belongs to the entry.
class AuditResearch {
public:
    virtual ~AuditResearch() = default;
    // Fresh research for `entry`: botanical research for plants, the kind's research for the other kinds.
    virtual Plant research(const Plant& entry) = 0;
    // Photographs for `categories` in a new "ai-images-<microseconds>" folder inside `folder`.
    virtual AuditPhotoSearch collectPhotos(const QString& latin, const QStringList& sources, const QString& folder,
                                           const QStringList& categories, const QString& entryKind) = 0;
};

// Re-researches queued library entries one by one and writes one report per entry into
// <root>/library_audits. It never changes the library. The queue and progress files are the state: every
// processed task leaves the queue and is counted, so an interrupted run repeats at most the entry it was
// working on. Every file is replaced atomically; a crash leaves the old or the new file, never half of one.
namespace LibraryAudit {

using Progress = std::function<void(int percent, const QString& stage)>;

inline const QString MissingValue = QStringLiteral("missing_value");
inline const QString PossibleConflict = QStringLiteral("possible_conflict");
inline const QString ResearchFailed = QStringLiteral("Research failed");

QString reportDir(const QString& root);
// URL-safe Base64 of the identifier's UTF-8 bytes without "=", then ".json".
QString reportName(const QString& plantId);
QString reportFile(const QString& root, const QString& plantId);
QString queueFile(const QString& root);
QString progressFile(const QString& root);

// Works the queue to its end. An empty queue returns at once and touches nothing. A failure that belongs to
// one entry becomes its failure report (never replacing a good report) and the run goes on. A
// ResearchServiceError, an unreadable queue or a file that cannot be written ends the run with that error,
// the entry being processed kept at the head of the queue. `cancel` is looked at before each task; a
// cancelled run returns with the rest still queued.
void run(AuditResearch& research, const Progress& onProgress, const QString& root,
         const std::atomic<bool>* cancel = nullptr);

// The queued tasks; a missing file is an empty queue. FormatError when the file is not an array of tasks.
QList<AuditTask> queued(const QString& root);
// The progress object; an empty object when the file is missing or unreadable.
Json status(const QString& root);
// The entry's report, or nothing when the file is missing or cannot be read. Photographs whose file is not
// a regular file inside an "ai-images-<digits>" folder of this library's audit folder are dropped, as are
// findings and photographs that do not belong to the report's entry kind.
std::optional<LibraryAuditReport> report(const QString& root, const QString& plantId);

// Replaces the queue with `tasks` and starts a new progress file: status "running", nothing completed yet,
// `batchNumber` when given.
void startQueue(const QString& root, const QList<AuditTask>& tasks, std::optional<int> batchNumber);

// Findings of the plant catalogue's text rows (never the Latin name row) and of a kind's own field list.
QList<LibraryAuditFinding> compare(const Plant& current, const Plant& researched);
QList<LibraryAuditFinding> compareOther(const Plant& current, const Plant& researched);

// Lower case, trimmed, runs of white space as one space, a trailing run of ".", ";" or "," removed.
QString normalise(const QString& text);

// True when `path` is a regular file (not a link) directly inside <root>/library_audits/ai-images-<digits>/.
bool isAuditPhotoFile(const QString& root, const QString& path);
// Whether `fieldKey`/`row` names a field an audit may propose for an entry of `kind`.
bool findingBelongsToKind(const LibraryAuditFinding& finding, const QString& kind);

// Local time as ISO-8601 with six fractional digits and no zone (the progress file's "at").
QString localIsoTime(qint64 micros);

} // namespace LibraryAudit
