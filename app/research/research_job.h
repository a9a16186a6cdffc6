#pragma once
#include "core/http_client.h"
#include "entry/research_photo.h"
#include "research/research.h"
#include "storage/plant.h"

#include <QList>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

// A researched entry waiting for review, with the photographs offered for it.
struct ResearchDraft {
    Plant plant;
    QList<ResearchPhoto> photos;
    QString warnings;        // the photograph collection report, lines joined by a line feed
    QString temporaryPhotos; // the folder that holds the downloaded photographs
};

// What one research job needs; the key lives only here and in memory, never in a file.
struct ResearchJobInput {
    QString apiKey;
    QString deviceId;
    QString id;
    QString latin; // the Latin name for plants, the name for other kinds
    QString model;
    QString kind = QStringLiteral("Plant");
    QString root; // the library root folder
};

// The research job and its files in the library root: the pending draft (replaced atomically, so a crash
// leaves the previous draft or the new one) and the failure text of the last failed job.
namespace ResearchJobs {

QString draftFile(const QString& root);   // <root>/pending_ai_review.json
QString failureFile(const QString& root); // <root>/pending_ai_failure.txt

// Researches the entry, infers traits, collects photographs and writes the draft, then removes the failure
// file. Research failures (and cancellation) raise and leave every file as it was; photograph failures only
// add a warning.
ResearchDraft run(std::shared_ptr<HttpClient> http, const std::atomic_bool* cancel, const ResearchJobInput& input,
                  const ResearchProgress& onProgress = {});

// The pending draft, or nothing when there is none. Photographs are accepted only as regular files inside the
// draft's own temporary folder, with the extension taken from their bytes; vanished ones are dropped.
// A draft that cannot be decoded raises FormatError.
std::optional<ResearchDraft> load(const QString& root);

// Removes the draft file, the failure file, and the draft's temporary folder when that is a real folder
// named ai-images-<digits> directly inside the root (never anything else).
void discard(const QString& root);

// Records the text of a failed job (flushed). A cancelled job is no failure and records nothing.
void writeFailure(const QString& root, const QString& text);
// Removes the failure record (the user closed it); a missing one is fine.
void clearFailure(const QString& root);
std::optional<QString> readFailure(const QString& root);

// The https URLs of the entry's _research_sources field, in order; empty when missing or malformed.
QStringList researchSourcesOf(const Plant& plant);

Json draftJson(const ResearchDraft& draft);
// True for a direct child of `root` named ai-images-<digits> that is a folder, not a link.
bool isTemporaryPhotoFolder(const QString& root, const QString& folder);

} // namespace ResearchJobs
