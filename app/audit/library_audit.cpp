/*
 * Researches queued library entries one by one and stores a report per entry as JSON under the
 * library root. startQueue() writes the tasks and a progress file; run() takes the first task, has
 * auditEntry() research and compare it, writes the report, then shortens the queue and updates the
 * progress. The queue on disk decides what is left, so a run that stops early continues from
 * there. Findings are only proposals: the entry itself is not changed here. report() reads a
 * stored report back and drops findings and photographs that do not fit its kind or folder.
 */
#include "audit/library_audit.h"

#include "core/clock.h"
#include "core/file_ops.h"
#include "core/file_tree.h"
#include "core/platform_files.h"
#include "entry/entry_field_layout.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

// Audit files are small; anything larger is not one of ours.
constexpr qint64 MaxAuditFileBytes = qint64(64) << 20;

// warningsFor() compares these two texts exactly with the research's "_taxon_verification" field,
// so a change of wording on one side alone makes every entry look unconfirmed.
const QString PlantMatch = QStringLiteral("NC State research reported a match (verify sources)");
const QString OtherMatch = QStringLiteral("Extension research reported a match — review evidence");
const QString RightsWarning =
    QStringLiteral("Photography rights must be reviewed before redistribution. An unknown license is not permission.");

// Absent keys and values of another type both give the fallback, so optional fields never throw.
QString textOf(const Json& map, const char* key, const QString& fallback = QString())
{
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? json::toQString(*it) : fallback;
}

QStringList textElements(const Json& map, const char* key)
{
    QStringList out;
    const auto it = map.find(key);
    if (it == map.end() || !it->is_array())
        return out;
    for (const Json& element : *it)
        if (element.is_string())
            out.append(json::toQString(element));
    return out;
}

Json textArray(const QStringList& list)
{
    Json out = Json::array();
    for (const QString& text : list)
        out.push_back(json::str(text));
    return out;
}

// The sources arrive as a JSON list stored as text in one field. Text that does not parse, or is
// not a list, counts as no sources, which in turn makes warningsFor() ask for an independent
// check.
QStringList researchSources(const Plant& plant)
{
    const QString text = plant.fields.value(QStringLiteral("_research_sources"));
    if (text.isEmpty())
        return {};
    try {
        const Json decoded = json::parse(text, QStringLiteral("research sources"));
        if (!decoded.is_array())
            return {};
        QStringList out;
        for (const Json& element : decoded)
            if (element.is_string())
                out.append(json::toQString(element));
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

// Differences in case, spacing or closing punctuation are no finding: "Full sun." against "full
// sun" gives none. An empty current value against "Full sun" gives MissingValue, and "Shade"
// against "Full sun" gives PossibleConflict. Empty research never proposes clearing a value. The
// stored texts are trimmed but keep their case and punctuation.
std::optional<LibraryAuditFinding> finding(const QString& currentRaw, const QString& researchedRaw)
{
    const QString current = currentRaw.trimmed();
    const QString proposed = researchedRaw.trimmed();
    if (proposed.isEmpty() || LibraryAudit::normalise(current) == LibraryAudit::normalise(proposed))
        return std::nullopt;
    LibraryAuditFinding f;
    f.original = current;
    f.proposed = proposed;
    f.kind = current.isEmpty() ? LibraryAudit::MissingValue : LibraryAudit::PossibleConflict;
    return f;
}

// findingFromJson() requires "row", "original", "proposed" and "kind"; renaming one of them here
// makes stored reports unreadable.
Json findingJson(const LibraryAuditFinding& f)
{
    Json out = Json::object();
    out["row"] = f.row;
    out["original"] = json::str(f.original);
    out["proposed"] = json::str(f.proposed);
    out["kind"] = json::str(f.kind);
    out["fieldKey"] = json::str(f.fieldKey);
    out["label"] = json::str(f.label);
    return out;
}

Json photoJson(const ResearchPhoto& p)
{
    Json out = Json::object();
    out["category"] = json::str(p.category);
    out["sourceUrl"] = json::str(p.sourceUrl);
    out["pageUrl"] = json::str(p.pageUrl);
    out["author"] = json::str(p.author);
    out["license"] = json::str(p.license);
    out["licenseUrl"] = json::str(p.licenseUrl);
    out["file"] = json::str(p.file);
    out["extension"] = json::str(p.extension);
    return out;
}

// All eight keys must be present as strings, though they may be empty. A photograph that fails
// this is dropped by report() without losing the rest of the report.
std::optional<ResearchPhoto> photoFromJson(const Json& map)
{
    if (!map.is_object())
        return std::nullopt;
    static const char* keys[] = {"category", "sourceUrl",  "pageUrl", "author",
                                 "license",  "licenseUrl", "file",    "extension"};
    for (const char* key : keys) {
        const auto it = map.find(key);
        if (it == map.end() || !it->is_string())
            return std::nullopt;
    }
    return ResearchPhoto{textOf(map, "category"), textOf(map, "sourceUrl"), textOf(map, "pageUrl"),
                         textOf(map, "author"),   textOf(map, "license"),   textOf(map, "licenseUrl"),
                         textOf(map, "file"),     textOf(map, "extension")};
}

// Stricter than photoFromJson(): a malformed finding throws, and report() then treats the whole
// report as absent.
LibraryAuditFinding findingFromJson(const Json& map)
{
    if (!map.is_object())
        throw FormatError(QStringLiteral("An audit finding is not an object."));
    const auto row = map.find("row");
    if (row == map.end() || !row->is_number_integer())
        throw FormatError(QStringLiteral("An audit finding has no valid row."));
    for (const char* key : {"original", "proposed", "kind"}) {
        const auto it = map.find(key);
        if (it == map.end() || !it->is_string())
            throw FormatError(QStringLiteral("An audit finding has no valid %1.").arg(QLatin1String(key)));
    }
    LibraryAuditFinding f;
    const qint64 rowValue = row->get<qint64>();
    // The range is checked before narrowing to int, so a huge stored number cannot wrap round to a
    // row that looks valid.
    f.row = rowValue < 0 || rowValue > 100000 ? -1 : int(rowValue);
    f.original = textOf(map, "original");
    f.proposed = textOf(map, "proposed");
    f.kind = textOf(map, "kind");
    f.fieldKey = textOf(map, "fieldKey");
    f.label = textOf(map, "label");
    return f;
}

void writeJson(const QString& path, const Json& value)
{
    FileOps::writeAtomic(path, json::compactUtf8(value));
}

// Only "batchNumber" is carried over from the previous progress; everything else is written anew,
// so each caller has to pass the full counts and the latest failure.
void writeProgress(const QString& root, const Json& previous, const QString& status, int total, int completed,
                   const QString& latestFailure)
{
    Json out = Json::object();
    const auto batch = previous.find("batchNumber");
    if (batch != previous.end() && batch->is_number_integer())
        out["batchNumber"] = *batch;
    out["status"] = json::str(status);
    out["total"] = total;
    out["completed"] = completed;
    out["latestFailure"] = json::str(latestFailure);
    out["at"] = json::str(LibraryAudit::localIsoTime(nowMicros()));
    writeJson(LibraryAudit::progressFile(root), out);
}

// With slot 12 the stage reads "NC CPP #12 — " and the Latin name. A task without a plant shows
// its skip reason instead.
QString stageOf(const AuditTask& task)
{
    const QString subject = task.plant ? task.plant->latin : task.skipReason;
    // Entries outside the course list have no slot to name.
    if (task.slotNumber < 1)
        return QStringLiteral("Library entry — ") + subject;
    return QStringLiteral("NC CPP #") + QString::number(task.slotNumber) + QStringLiteral(" — ") + subject;
}

QStringList warningsFor(const Plant& entry, const Plant& researched, const QString& kind, const QString& taxonStatus,
                        const QStringList& sources)
{
    QStringList warnings;
    if (sources.isEmpty())
        warnings.append(QStringLiteral("No research source URLs were returned; independently check all proposals."));
    const QString nameStatus = researched.fields.value(QStringLiteral("_name_status")).trimmed();
    if (!nameStatus.isEmpty())
        warnings.append(QStringLiteral("Taxonomic name status reported: ") + nameStatus);
    const QString accepted = researched.fields.value(QStringLiteral("_accepted_name")).trimmed();
    // Compared in normalised form, so an accepted name that differs only in case or spacing raises
    // no conflict.
    if (!accepted.isEmpty() && LibraryAudit::normalise(accepted) != LibraryAudit::normalise(entry.latin))
        warnings.append(QStringLiteral("POTENTIAL NAME CONFLICT — current: ") + entry.latin +
                        QStringLiteral("; source-reported accepted name: ") + accepted +
                        QStringLiteral(". This is a suggestion only; no scientific name will be changed "
                                       "automatically."));
    // Each kind has its own confirming text: a plant that carries the text meant for the other
    // kinds still gets the warning, and the reverse.
    if (kind == EntryTypes::Plant) {
        if (taxonStatus != PlantMatch)
            warnings.append(QStringLiteral("Research did not report a confirmed NC State taxon match."));
    } else if (taxonStatus != OtherMatch) {
        warnings.append(QStringLiteral("This disease/insect/weed identification was not confirmed."));
    }
    return warnings;
}

// The entry's research, photographs and findings. Errors of the entry propagate as they are; the caller
// tells them apart from service-wide ones.
LibraryAuditReport auditEntry(AuditResearch& research, const AuditTask& task, const QString& root)
{
    // Dereferenced without a check: the caller must pass a task that has a plant, as run() does.
    const Plant& entry = *task.plant;
    const QString kind = EntryTypes::kind(entry);
    const Plant researched = research.research(entry);

    LibraryAuditReport report;
    report.plantId = entry.id;
    report.latin = entry.latin;
    report.originalUpdatedAt = entry.updatedAt;
    report.entryKind = kind;
    report.sources = researchSources(researched);
    const QString verification = researched.fields.value(QStringLiteral("_taxon_verification"));
    // The report shows "Unconfirmed" for an empty verification, while warningsFor() gets the raw
    // text; both lead to the same warning, since neither equals a match text.
    report.taxonStatus = verification.isEmpty() ? QStringLiteral("Unconfirmed") : verification;
    report.warnings = warningsFor(entry, researched, kind, verification, report.sources);

    // Only categories the entry lacks and its kind has are searched.
    QStringList categories;
    const QStringList kindCategories = EntryTypes::photoLabels(kind).keys();
    // Duplicates in the task are dropped, so each category is requested once.
    for (const QString& category : task.missingPhotos)
        if (kindCategories.contains(category) && !categories.contains(category))
            categories.append(category);
    if (!categories.isEmpty()) {
        try {
            // The search gets the report folder as its target, because isAuditPhotoFile() later
            // accepts only files in an "ai-images-" folder directly below it.
            const AuditPhotoSearch found =
                research.collectPhotos(entry.latin, report.sources, LibraryAudit::reportDir(root), categories, kind);
            // The search may return more than was asked for; photographs of a category the entry
            // already has are left out.
            for (const ResearchPhoto& photo : found.photos)
                if (categories.contains(photo.category))
                    report.photos.append(photo);
            report.warnings.append(found.warnings);
        } catch (const ResearchServiceError&) {
            // Has to be caught before the general handler, which would turn a service-wide failure
            // into a mere warning and let the queue run on. Other photo errors cost only the
            // photographs; the field comparison below still happens.
            throw;
        } catch (const std::exception& error) {
            report.warnings.append(QStringLiteral("Photo search error: ") + errorDisplayText(error));
        }
    }
    report.warnings.append(RightsWarning);
    report.findings = kind == EntryTypes::Plant ? LibraryAudit::compare(entry, researched)
                                                : LibraryAudit::compareOther(entry, researched);
    report.checkedAt = nowMicros();
    return report;
}

// The ResearchFailed status is what failed() tests, and it lets a later attempt, good or bad,
// replace this report. It has no findings or photographs.
LibraryAuditReport failureReport(const Plant& entry, const QString& error)
{
    LibraryAuditReport report;
    report.plantId = entry.id;
    report.latin = entry.latin;
    report.originalUpdatedAt = entry.updatedAt;
    report.checkedAt = nowMicros();
    report.taxonStatus = LibraryAudit::ResearchFailed;
    report.entryKind = EntryTypes::kind(entry);
    report.warnings = {QStringLiteral("Research failed: ") + error + QStringLiteral(". Requeue this plant to retry.")};
    return report;
}

// The photograph folders the entry's stored report names; none when it has no readable report.
QSet<QString> photoFolders(const QString& root, const QString& plantId)
{
    QSet<QString> out;
    try {
        // report() has already filtered the photographs, but the path is checked again here
        // because the folders returned are deleted with everything in them. Several photographs in
        // one folder yield it once.
        if (const std::optional<LibraryAuditReport> stored = LibraryAudit::report(root, plantId))
            for (const ResearchPhoto& photo : stored->photos)
                if (LibraryAudit::isAuditPhotoFile(root, photo.file))
                    out.insert(QFileInfo(QDir::cleanPath(photo.file)).absolutePath());
    } catch (const std::exception&) {
    }
    return out;
}

void removeFolder(const QString& folder)
{
    try {
        FileOps::removeTree(folder);
    } catch (const std::exception&) {
        // Left for now; it holds only photographs nothing names any more.
    }
}

// The error without a trailing full stop, so the failure sentence reads once.
QString failureText(const std::exception& error)
{
    // An AppError supplies its own sentence; any other exception gives its what() text. The loop
    // removes repeated stops as well, so "timed out..." becomes "timed out", and the callers add
    // one stop themselves.
    const auto* appError = dynamic_cast<const AppError*>(&error);
    QString text = (appError ? appError->sentence() : QString::fromUtf8(error.what())).trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

Json AuditTask::toJson() const
{
    Json out = Json::object();
    out["slotNumber"] = slotNumber;
    out["plant"] = plant ? plant->toJson() : Json(nullptr);
    out["missingPhotos"] = textArray(missingPhotos);
    out["skipReason"] = json::str(skipReason);
    return out;
}

// Only a value that is not an object is refused here; a missing slot, photo list or skip reason
// leaves its default. Errors from reading the plant pass through, and then queued() fails as a
// whole.
AuditTask AuditTask::fromJson(const Json& map)
{
    if (!map.is_object())
        throw FormatError(QStringLiteral("An audit queue task is not an object."));
    AuditTask task;
    const auto slot = map.find("slotNumber");
    if (slot != map.end() && slot->is_number_integer()) {
        const qint64 value = slot->get<qint64>();
        // A number outside -1 to 100000 becomes -1, which stageOf() names as a plain library
        // entry.
        task.slotNumber = value < -1 || value > 100000 ? -1 : int(value);
    }
    // A null or missing plant leaves the task without one; run() counts such a task as processed
    // without researching it.
    const auto plant = map.find("plant");
    if (plant != map.end() && !plant->is_null())
        task.plant = Plant::fromJson(*plant);
    task.missingPhotos = textElements(map, "missingPhotos");
    task.skipReason = textOf(map, "skipReason");
    return task;
}

// Plant findings are told apart by row, so row 7 gives "7"; findings of other kinds have a field
// key and use that.
QString LibraryAuditFinding::selectionKey() const
{
    return fieldKey.isEmpty() ? QString::number(row) : fieldKey;
}

int LibraryAuditReport::additions() const
{
    return int(std::count_if(findings.begin(), findings.end(),
                             [](const LibraryAuditFinding& f) { return f.kind == LibraryAudit::MissingValue; }));
}

int LibraryAuditReport::conflicts() const
{
    return int(std::count_if(findings.begin(), findings.end(),
                             [](const LibraryAuditFinding& f) { return f.kind == LibraryAudit::PossibleConflict; }));
}

bool LibraryAuditReport::failed() const
{
    return taxonStatus == LibraryAudit::ResearchFailed;
}

Json LibraryAuditReport::toJson() const
{
    Json out = Json::object();
    out["plantId"] = json::str(plantId);
    out["latin"] = json::str(latin);
    out["originalUpdatedAt"] = originalUpdatedAt;
    out["checkedAt"] = checkedAt;
    out["taxonStatus"] = json::str(taxonStatus);
    out["entryKind"] = json::str(entryKind);
    out["sources"] = textArray(sources);
    out["warnings"] = textArray(warnings);
    Json list = Json::array();
    for (const LibraryAuditFinding& f : findings)
        list.push_back(findingJson(f));
    out["findings"] = list;
    Json photoList = Json::array();
    for (const ResearchPhoto& p : photos)
        photoList.push_back(photoJson(p));
    out["photos"] = photoList;
    return out;
}

namespace LibraryAudit {

// Frozen: stored libraries keep their audit reports, queue and progress under these names.
QString reportDir(const QString& root)
{
    return root + QStringLiteral("/library_audits");
}

// URL-safe Base64 has no slash or dot, so any id becomes a single file name inside the report
// folder: "a/b" becomes "YS9i.json". The id cannot be used directly, as a slash in it would point
// to another folder.
QString reportName(const QString& plantId)
{
    return QString::fromLatin1(
               plantId.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".json");
}

QString reportFile(const QString& root, const QString& plantId)
{
    return reportDir(root) + QLatin1Char('/') + reportName(plantId);
}

QString queueFile(const QString& root)
{
    return reportDir(root) + QStringLiteral("/pending_queue.json");
}

QString progressFile(const QString& root)
{
    return reportDir(root) + QStringLiteral("/progress.json");
}

// Used for comparison only, never for stored text. The order matters: "Full  Sun ;" becomes "full
// sun ;", loses the semicolon, and the last trim removes the space left before it.
QString normalise(const QString& text)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    static const QRegularExpression trailing(QStringLiteral("[.;,]+$"));
    QString out = text.toLower().trimmed();
    out.replace(spaces, QStringLiteral(" "));
    out.remove(trailing);
    return out.trimmed();
}

QString localIsoTime(qint64 micros)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::LocalTime);
    // The format ends at milliseconds, and the remaining three digits are appended, padded with
    // zeros: 1234567 microseconds end in ".234" plus "567", and a remainder of 5 gives "005".
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1").arg(int(((micros % 1000) + 1000) % 1000), 3, 10, QLatin1Char('0'));
}

QList<LibraryAuditFinding> compare(const Plant& current, const Plant& researched)
{
    QList<LibraryAuditFinding> out;
    for (int row : Catalog::textRows()) {
        // The Latin name is never proposed; a different accepted name is only a warning.
        if (row == 2)
            continue;
        // Rows with equal or empty research give no finding, so the list holds only rows where
        // there is something to decide, in catalog order.
        if (std::optional<LibraryAuditFinding> f = finding(current.field(row), researched.field(row))) {
            f->row = row;
            out.append(*f);
        }
    }
    return out;
}

// The counterpart of compare() for entries that are not plants: values are looked up by field key
// instead of row, and the label is stored along with the key for display.
QList<LibraryAuditFinding> compareOther(const Plant& current, const Plant& researched)
{
    QList<LibraryAuditFinding> out;
    for (const QString& label : EntryFieldLayout::kindFieldLabels(EntryTypes::kind(current))) {
        const QString key = EntryFieldLayout::kindFieldKey(label);
        if (std::optional<LibraryAuditFinding> f = finding(current.fields.value(key), researched.fields.value(key))) {
            f->fieldKey = key;
            f->label = label;
            out.append(*f);
        }
    }
    return out;
}

// A plant finding must have a text row and no field key; a finding of another kind must have row 0
// and a key of that kind. This keeps a stored report from proposing values for fields its kind
// lacks, and repeats the exclusion of row 2 made in compare().
bool findingBelongsToKind(const LibraryAuditFinding& finding, const QString& kind)
{
    if (kind == EntryTypes::Plant)
        return finding.fieldKey.isEmpty() && finding.row != 2 && Catalog::textRows().contains(finding.row);
    if (finding.row != 0)
        return false;
    for (const QString& label : EntryFieldLayout::kindFieldLabels(kind))
        if (EntryFieldLayout::kindFieldKey(label) == finding.fieldKey)
            return true;
    return false;
}

bool isAuditPhotoFile(const QString& root, const QString& path)
{
    static const QRegularExpression folderName(QStringLiteral("^ai-images-[0-9]+$"));
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    // Cleaning resolves ".." before the folders are compared. A path such as
    // "library_audits/ai-images-1/../../x" below the root becomes "x" in the root itself, whose
    // parent folder does not match.
    const QFileInfo file(QDir::cleanPath(path));
    const QString folder = file.absolutePath();
    const QFileInfo folderInfo(folder);
    if (QDir::cleanPath(folderInfo.absolutePath()) != QDir::cleanPath(reportDir(root)) ||
        !folderName.match(folderInfo.fileName()).hasMatch())
        return false;
    // Neither the folders nor the file may be links: a report from elsewhere must not reach outside.
    return entryType(reportDir(root)) == EntryType::Directory && entryType(folder) == EntryType::Directory &&
           entryType(file.absoluteFilePath()) == EntryType::File;
}

// A missing file is an empty queue, but an unreadable or malformed one throws. Were it treated as
// empty, run() would mark the unfinished run as completed.
QList<AuditTask> queued(const QString& root)
{
    const QString path = queueFile(root);
    if (entryType(path) == EntryType::Absent)
        return {};
    const Json parsed = json::parse(FileOps::readFile(path, MaxAuditFileBytes), QStringLiteral("audit queue"));
    if (!parsed.is_array())
        throw FormatError(QStringLiteral("The audit queue is not a list of tasks."));
    QList<AuditTask> tasks;
    for (const Json& element : parsed)
        tasks.append(AuditTask::fromJson(element));
    return tasks;
}

// Unlike queued(), any failure gives an empty object: the progress only holds counts, and run()
// then starts counting from zero.
Json status(const QString& root)
{
    try {
        const Json parsed =
            json::parse(FileOps::readFile(progressFile(root), MaxAuditFileBytes), QStringLiteral("audit progress"));
        return parsed.is_object() ? parsed : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

std::optional<LibraryAuditReport> report(const QString& root, const QString& plantId)
{
    const QString path = reportFile(root, plantId);
    // A link or folder in the report's place counts as no report.
    if (entryType(path) != EntryType::File)
        return std::nullopt;
    try {
        const Json map = json::parse(FileOps::readFile(path, MaxAuditFileBytes), QStringLiteral("audit report"));
        if (!map.is_object())
            return std::nullopt;
        LibraryAuditReport r;
        r.plantId = textOf(map, "plantId");
        r.latin = textOf(map, "latin");
        const auto updated = map.find("originalUpdatedAt");
        if (updated != map.end() && updated->is_number_integer())
            r.originalUpdatedAt = updated->get<qint64>();
        const auto checked = map.find("checkedAt");
        if (checked != map.end() && checked->is_number_integer())
            r.checkedAt = checked->get<qint64>();
        r.taxonStatus = textOf(map, "taxonStatus", QStringLiteral("Unconfirmed"));
        r.entryKind = textOf(map, "entryKind", EntryTypes::Plant);
        // An unknown kind is read as a plant, so the filters below have a known set of fields and
        // categories to work with.
        if (!EntryTypes::all().contains(r.entryKind))
            r.entryKind = EntryTypes::Plant;
        r.sources = textElements(map, "sources");
        r.warnings = textElements(map, "warnings");
        const auto findings = map.find("findings");
        if (findings != map.end() && findings->is_array())
            for (const Json& element : *findings) {
                // Throws on a malformed finding, which discards the report; a well-formed one that
                // does not belong to the kind is only left out.
                const LibraryAuditFinding f = findingFromJson(element);
                if (findingBelongsToKind(f, r.entryKind))
                    r.findings.append(f);
            }
        const QStringList categories = EntryTypes::photoLabels(r.entryKind).keys();
        const auto photos = map.find("photos");
        if (photos != map.end() && photos->is_array())
            for (const Json& element : *photos) {
                std::optional<ResearchPhoto> photo = photoFromJson(element);
                // Files are checked on disk at every read, so a photograph deleted since then
                // disappears from the report while its findings stay.
                if (photo && categories.contains(photo->category) && isAuditPhotoFile(root, photo->file))
                    r.photos.append(*photo);
            }
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Replaces any queue already there. An empty task list is allowed: it leaves a "running" progress
// that the next run() turns into "completed".
void startQueue(const QString& root, const QList<AuditTask>& tasks, std::optional<int> batchNumber)
{
    FileOps::makeDirectories(reportDir(root));
    Json queue = Json::array();
    for (const AuditTask& task : tasks)
        queue.push_back(task.toJson());
    Json previous = Json::object();
    if (batchNumber)
        previous["batchNumber"] = *batchNumber;
    // The progress goes first: a crash between the two leaves an old queue counted from zero, never a new
    // queue counted on top of an old run.
    writeProgress(root, previous, QStringLiteral("running"), int(tasks.size()), 0, QString());
    writeJson(queueFile(root), queue);
}

// Works through the queue on the calling thread until it is empty, cancel is set or an error
// escapes. In the last two cases the progress stays "running" and the current task stays first in
// the queue, so calling this again resumes there. Both onProgress and cancel may be empty.
void run(AuditResearch& research, const Progress& onProgress, const QString& root, const std::atomic<bool>* cancel)
{
    QList<AuditTask> queue = queued(root);
    const Json previous = status(root);
    auto integer = [&previous](const char* key) {
        const auto it = previous.find(key);
        // The limit of 1000000 keeps done * 100 within an int even when the stored count is
        // damaged; negative or missing counts become 0.
        return it != previous.end() && it->is_number_integer() ? int(std::clamp<qint64>(it->get<qint64>(), 0, 1000000))
                                                               : 0;
    };
    int done = integer("completed");
    if (queue.isEmpty()) {
        // An interruption between emptying the queue and counting its last task leaves a run that would
        // otherwise stay "running" for ever; it is finished here.
        const auto state = previous.find("status");
        if (state != previous.end() && *state == "running")
            writeProgress(root, previous, QStringLiteral("completed"), std::max(done, integer("total")),
                          std::max(done, integer("total")), textOf(previous, "latestFailure"));
        return;
    }
    // Computed from what is really left, not from the stored total: 3 completed and 7 queued give
    // 10, so the first stage is reported at 30 percent.
    const int total = done + int(queue.size());
    // Starts empty on each call, so the failure noted by an earlier, interrupted run is cleared by
    // the write below.
    QString latestFailure;
    FileOps::makeDirectories(reportDir(root));
    writeProgress(root, previous, QStringLiteral("running"), total, done, latestFailure);

    // This lambda hides LibraryAudit::report() within the function, which is why the stored report
    // is read further down by its qualified name.
    auto report = [&](const QString& stage) {
        if (onProgress)
            onProgress(total > 0 ? done * 100 / total : 100, stage);
    };
    while (!queue.isEmpty()) {
        // Checked only between entries, so research under way is finished and stored before a
        // cancel takes effect.
        if (cancel && cancel->load())
            return;
        const AuditTask task = queue.first();
        report(stageOf(task));
        if (task.plant && task.skipReason.isEmpty()) {
            const Plant& entry = *task.plant;
            std::optional<LibraryAuditReport> made;
            QString error;
            try {
                made = auditEntry(research, task, root);
            } catch (const ResearchServiceError&) {
                throw; // the service is down or refuses us: stop, keeping this entry queued
            } catch (const std::exception& e) {
                // An error of this entry alone: it is recorded below, the task leaves the queue,
                // and the run goes on with the next one.
                error = failureText(e);
            }
            const QString path = reportFile(root, entry.id);
            if (made) {
                // Must be read before the write below overwrites the old report, the only record
                // of which folders belong to the entry. Deleting comes after the write, so a crash
                // in between leaves unused folders rather than a report naming missing
                // photographs.
                const QSet<QString> replaced = photoFolders(root, entry.id);
                writeJson(path, made->toJson());
                // The photographs of the report replaced go with it, unless the new one names them.
                QSet<QString> kept;
                for (const ResearchPhoto& photo : made->photos)
                    kept.insert(QFileInfo(QDir::cleanPath(photo.file)).absolutePath());
                for (const QString& folder : replaced)
                    if (!kept.contains(folder))
                        removeFolder(folder);
            } else {
                latestFailure = entry.latin + QStringLiteral(": ") + error + QLatin1Char('.');
                // A failed attempt never hides the result of an earlier good one.
                const std::optional<LibraryAuditReport> earlier = LibraryAudit::report(root, entry.id);
                // A failure report is written only where there is no readable report or the
                // earlier one failed too. Otherwise the failure shows only in the progress file's
                // latestFailure.
                if (!earlier || earlier->failed())
                    writeJson(path, failureReport(entry, error).toJson());
            }
        }
        // The task is removed only after its report is stored: a crash before the queue is written
        // means the entry is researched again, not lost.
        queue.removeFirst();
        Json rest = Json::array();
        for (const AuditTask& t : queue)
            rest.push_back(t.toJson());
        // The queue goes before the count, so an interruption here does not repeat the finished
        // task. After the last task it leaves an empty queue still marked "running", which the
        // check at the top of this function completes.
        writeJson(queueFile(root), rest);
        ++done;
        writeProgress(root, previous, queue.isEmpty() ? QStringLiteral("completed") : QStringLiteral("running"), total,
                      done, latestFailure);
        // done has already been raised, so after the last task this reports 100 percent; with 4 of
        // 10 processed it reports 40.
        report(QStringLiteral("Library verification: ") + QString::number(done) + QStringLiteral(" / ") +
               QString::number(total) + QStringLiteral(" plants processed"));
    }
}

} // namespace LibraryAudit
