/*
 * Turns ticked audit suggestions into a plan for the editor by checking the report against what is
 * stored now. prepare() first compares the entry itself, then the photographs on disk, then the
 * field values, and the first refusal discards the partly built plan. Image types come from
 * leading bytes, not from names or extensions carried in the report.
 */
#include "audit/audit_apply.h"

#include "core/platform_files.h"
#include "storage/entry_types.h"
#include "storage/storage.h"

#include <QFile>

namespace {

AuditApplyCheck refuse(const QString& sentence)
{
    return AuditApplyCheck{std::nullopt, sentence};
}

// The first bytes of a file, without following a link; empty when it cannot be read.
QByteArray headOf(const QString& path)
{
    if (entryType(path) != EntryType::File)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(16);
}

} // namespace

namespace AuditApply {

std::optional<QString> extensionForBytes(const QByteArray& bytes)
{
    // The WEBP test needs bytes 0 to 11: "RIFF", four bytes in between, then "WEBP" at offset 8.
    // The minimum holds for the other formats too, so an 11-byte file starting with FF D8 FF
    // yields nothing.
    if (bytes.size() < 12)
        return std::nullopt;
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("jpg");
    if (bytes.startsWith("\x89PNG"))
        return QStringLiteral("png");
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    return std::nullopt;
}

AuditApplyCheck prepare(PlantStorage& storage, const LibraryAuditReport& report, const QSet<QString>& fieldKeys,
                        const QSet<QString>& photoCategories)
{
    const std::optional<Plant> stored = storage.byId(report.plantId);
    if (!stored || stored->deleted)
        return refuse(PlantGone);
    const QString kind = EntryTypes::kind(*stored);
    if (stored->updatedAt != report.originalUpdatedAt || kind != report.entryKind)
        return refuse(PlantChanged);

    AuditApplyPlan plan;
    if (!photoCategories.isEmpty()) {
        // Categories count as present when a photo's file exists on disk; a record whose file is
        // gone doesn't block a candidate.
        QSet<QString> present;
        for (const Photo& photo : storage.photos(stored->id))
            if (entryType(storage.photoFile(photo)) == EntryType::File)
                present.insert(photo.category);
        const QStringList categories = EntryTypes::photoLabels(kind).keys();
        for (const ResearchPhoto& photo : report.photos) {
            // A ticked category that this kind doesn't have is passed over without a refusal.
            if (!photoCategories.contains(photo.category) || !categories.contains(photo.category))
                continue;
            if (present.contains(photo.category))
                return refuse(PhotoAdded);
            // A report may come from another device: only our own audit photo folders are read from.
            if (!LibraryAudit::isAuditPhotoFile(storage.root(), photo.file))
                return refuse(PhotoMissing);
            const std::optional<QString> extension = extensionForBytes(headOf(photo.file));
            if (!extension)
                return refuse(PhotoMissing);
            ResearchPhoto taken = photo;
            taken.extension = *extension;
            plan.photos.append(taken);
        }
    }

    plan.copy = stored->copy();
    for (const LibraryAuditFinding& finding : report.findings) {
        if (!fieldKeys.contains(finding.selectionKey()))
            continue;
        if (!LibraryAudit::findingBelongsToKind(finding, kind))
            return refuse(FieldChanged);
        const QString key = finding.fieldKey.isEmpty() ? QString::number(finding.row) : finding.fieldKey;
        // The comparison uses the working copy, so earlier findings count. After one changes a key
        // from "A" to "B", a second finding for that key with original "A" is refused.
        if (plan.copy.fields.value(key) != finding.original)
            return refuse(FieldChanged);
        if (finding.fieldKey.isEmpty())
            plan.copy.setField(finding.row, finding.proposed);
        else
            plan.copy.fields.insert(finding.fieldKey, finding.proposed);
    }
    return AuditApplyCheck{plan, QString()};
}

} // namespace AuditApply
