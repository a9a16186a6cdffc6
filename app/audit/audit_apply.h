#pragma once
#include "audit/library_audit.h"
#include "entry/research_photo.h"
#include "storage/plant.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

class PlantStorage;

// What taking over ticked audit suggestions leads to: a copy of the entry with the ticked values and the
// photographs to offer in the editor, or the sentence that explains why nothing can be taken over. Nothing
// is written here; the user still approves every change in the editor.
struct AuditApplyPlan {
    Plant copy;
    QList<ResearchPhoto> photos;
};

struct AuditApplyCheck {
    std::optional<AuditApplyPlan> plan;
    QString refusal; // the notice when there is no plan
};

namespace AuditApply {

inline const QString PlantGone = QStringLiteral("Plant no longer exists.");
inline const QString PlantChanged =
    QStringLiteral("Plant changed since verification. Rerun the audit before applying results.");
inline const QString PhotoAdded =
    QStringLiteral("A photograph was added since the report. No existing photos will be replaced.");
inline const QString PhotoMissing = QStringLiteral("Temporary photo is missing; please rerun research.");
inline const QString FieldChanged = QStringLiteral("A field changed since research. Rerun the audit.");

// Loads the entry and checks the ticked photographs (in report order) and findings (in report order)
// against it. A photograph is taken only from a regular file inside this library's audit photo folders,
// with its extension read from its bytes; a finding only when its field belongs to the entry's kind.
// Storage errors propagate.
AuditApplyCheck prepare(PlantStorage& storage, const LibraryAuditReport& report, const QSet<QString>& fieldKeys,
                        const QSet<QString>& photoCategories);

// "jpg", "png" or "webp" from the first bytes; nothing for anything else.
std::optional<QString> extensionForBytes(const QByteArray& bytes);

} // namespace AuditApply
