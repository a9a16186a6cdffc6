/*
 * Compares a transaction folder with the single layout it accepts and gives back one summary text.
 * Control runs in a fixed order: the root folder and its marker, then the manifest, then each
 * scenario folder, which is compared with the fingerprints the manifest declared. A mismatch is
 * thrown by fail() instead of being returned, so the first one ends the audit and its text reaches
 * the summary through the handlers in inspect(). The order matters, because the scenario checks
 * use records and names that checkManifest() has already proved present, and they do not test for
 * them again.
 */
#include "recovery/startup_recovery_journal_audit.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/hashing.h"
#include "core/json.h"
#include "core/platform_files.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <limits>

namespace {

// Frozen: recovery drill folders already on disk carry these names and texts.
const QString MarkerName = QStringLiteral("STEP57_DISPOSABLE_ONLY.txt");
const QString MarkerText = QStringLiteral("ZQV_V046_STEP57_DISPOSABLE_V1");
const QString ManifestName = QStringLiteral("source-manifest.json");
const QString ResultsName = QStringLiteral("step57-recovery-results.json");
const QString DatabasePath = QStringLiteral("plants.sqlite");
const QString PhotoPrefix = QStringLiteral("photos/");
// Each name serves three purposes: the manifest must list it at the same position, a folder of
// that name must exist in the root, and its journal must repeat it. expectedLive() and
// checkScenario() also compare against these texts literally.
const QStringList Scenarios = {QStringLiteral("before_promotion"), QStringLiteral("partial_media"),
                               QStringLiteral("database_only"), QStringLiteral("media_only"),
                               QStringLiteral("committed")};
// The marker, the manifest and the five scenario folders: 1 + 1 + 5 = 7. Adding a scenario means
// raising this too.
constexpr int RootEntryCount = 7;
// These three counts depend on each other: the baseline is the database plus 15 photographs, and
// the candidate is the same 16 paths plus 7 added ones, 23 in all. checkManifest() tests them both
// as fixed numbers and as a sum.
constexpr int BaselineCount = 16;
constexpr int CandidateCount = 23;
constexpr int AddedPhotoCount = 7;
// The marker is one short line; the manifest and journals of a drill are a few kilobytes.
constexpr qint64 MaxMarkerBytes = 4096;
// 16 times 1,048,576, so 16,777,216 bytes, applied to each JSON file separately.
constexpr qint64 MaxJsonBytes = qint64(16) << 20;

// One file's fingerprint. The path is relative to a live folder and always uses a forward slash,
// so records from JSON and records made from the disk compare directly.
struct FileRecord {
    QString path;
    qint64 bytes = 0;
    QString sha256;
};
using Records = QList<FileRecord>;

// Callers depend on this not returning: checkManifest(), for instance, dereferences lookup results
// straight after the test that calls it.
[[noreturn]] void fail(const QString& message)
{
    throw StateError(message);
}

// A link is reported as a type of its own and not as what it points to, so a link to a real folder
// fails here as well.
void requireDirectory(const QString& path)
{
    if (entryType(path) != EntryType::Directory)
        fail(QStringLiteral("Directory missing, linked, or invalid: ") + path);
}

void requireFile(const QString& path)
{
    if (entryType(path) != EntryType::File)
        fail(QStringLiteral("File missing, linked, or invalid: ") + path);
}

// Every entry of a folder already known to be a real directory, links and hidden files included; an
// entry whose name is not valid text counts too, and fails the audit by its escaped name.
QStringList entryNames(const QString& folder)
{
    return listRepresentableNames(folder, QStringLiteral("File name is not valid text: %1"));
}

// Reads a file of at most `limit` bytes, asking the reader for no more room than the file needs.
QByteArray readBounded(const QString& path, qint64 limit)
{
    // A 300-byte marker passes 300 to the reader, while a 5,000-byte one passes the marker limit
    // of 4096.
    return FileOps::readFile(path, std::clamp<qint64>(QFileInfo(path).size(), 0, limit));
}

// A missing key yields a shared null value, so callers need one type test for both "absent" and
// "wrong type". The reference otherwise points into the object, which must outlive it.
const Json& member(const Json& object, const char* key)
{
    static const Json missing;
    const auto it = object.find(key);
    return it == object.end() ? missing : *it;
}

bool isText(const Json& value, const QString& expected)
{
    // The type test has to come first, since get_ref() throws on a value that is not a string. The
    // comparison is exact, with no trimming or case folding.
    return value.is_string() && value.get_ref<const std::string&>() == expected.toStdString();
}

// A missing flag arrives here as null and is refused: the flag has to be present and literally
// false.
bool isFalse(const Json& value)
{
    return value.is_boolean() && !value.get<bool>();
}

Json readObject(const QString& path)
{
    requireFile(path);
    // Read outside the try block, so a failure to read keeps its own text and only a parsing
    // failure is reworded as invalid JSON.
    const QByteArray bytes = readBounded(path, MaxJsonBytes);
    Json value;
    try {
        value = json::parse(bytes, QStringLiteral("recovery journal"));
    } catch (const AppError&) {
        fail(QStringLiteral("Invalid JSON object"));
    }
    if (!value.is_object())
        fail(QStringLiteral("Invalid JSON object"));
    return value;
}

// "plants.sqlite", or "photos/" and one plain name that cannot leave the folder.
bool isSafeRelativePath(const QString& path)
{
    if (path == DatabasePath)
        return true;
    if (!path.startsWith(PhotoPrefix))
        return false;
    const QString name = path.mid(PhotoPrefix.size());
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Both slashes are refused on every platform, so "photos/a/b.jpg" fails. The colon is refused
    // because on Windows it can introduce a drive or an alternate stream.
    return !name.contains(u'\\') && !name.contains(u'/') && !name.contains(u':') && !name.contains(QChar(u'\0'));
}

// Turns a JSON array into records, or fails on the first bad element. Paths come out unique, which
// is why find() may stop at its first match.
Records parseRecords(const Json& value, const QString& label)
{
    if (!value.is_array())
        fail(QStringLiteral("Invalid records array: ") + label);
    Records records;
    QSet<QString> seen;
    for (const Json& element : value) {
        if (!element.is_object())
            fail(QStringLiteral("Malformed record in ") + label);
        const Json& path = member(element, "path");
        const Json& bytes = member(element, "bytes");
        const Json& digest = member(element, "sha256");
        // The parser keeps non-negative integers as unsigned and negative ones as signed, so both
        // forms are tested. The bound makes the later cast to qint64 lossless: 9223372036854775807
        // passes, while 9223372036854775808, -1 and 1.5 are refused.
        const bool bytesValid = bytes.is_number_unsigned()
                                    ? bytes.get<quint64>() <= quint64(std::numeric_limits<qint64>::max())
                                    : bytes.is_number_integer() && bytes.get<qint64>() >= 0;
        if (!path.is_string() || !isSafeRelativePath(json::toQString(path)) || !bytesValid || !digest.is_string() ||
            !isLowerHexDigest(json::toQString(digest)))
            fail(QStringLiteral("Invalid file record in ") + label);
        FileRecord record{json::toQString(path), qint64(bytes.get<quint64>()), json::toQString(digest)};
        if (seen.contains(record.path))
            fail(QStringLiteral("Duplicate manifest record"));
        seen.insert(record.path);
        records.append(record);
    }
    return records;
}

// Returns a pointer into the list, valid only while that list exists and is not changed, or null
// when the path is absent.
const FileRecord* find(const Records& records, const QString& path)
{
    for (const FileRecord& record : records)
        if (record.path == path)
            return &record;
    return nullptr;
}

bool sameRecord(const FileRecord& a, const FileRecord& b)
{
    return a.path == b.path && a.bytes == b.bytes && a.sha256 == b.sha256;
}

// Same length, no repeated path on either side, and every record of `first` found in `second`.
bool sameSet(const Records& first, const Records& second)
{
    if (first.size() != second.size())
        return false;
    QHash<QString, FileRecord> byPath;
    for (const FileRecord& record : second) {
        if (byPath.contains(record.path))
            return false;
        byPath.insert(record.path, record);
    }
    // Equal lengths alone would let a repeat hide a missing file: with a, a against a, b, both
    // lookups of a succeed. The second a is caught here.
    QSet<QString> seen;
    for (const FileRecord& record : first) {
        const auto it = byPath.constFind(record.path);
        if (seen.contains(record.path) || it == byPath.constEnd() || !sameRecord(record, *it))
            return false;
        seen.insert(record.path);
    }
    return true;
}

// The live copy as it is on disk: the database, then every photograph, each hashed as a stream.
Records liveRecords(const QString& live)
{
    requireDirectory(live);
    // Exactly two entries, and both names are required below, so nothing else can be present. A
    // "plants.sqlite-wal" beside the database would make three and fail.
    if (entryNames(live).size() != 2)
        fail(QStringLiteral("Unexpected snapshot root entry count"));
    const QString database = live + u'/' + DatabasePath;
    const QString photos = live + QStringLiteral("/photos");
    requireFile(database);
    requireDirectory(photos);
    Records records;
    const FileDigest databaseDigest = sha256File(database);
    records.append({DatabasePath, databaseDigest.size, databaseDigest.sha256});
    for (const QString& name : entryNames(photos)) {
        const QString path = photos + u'/' + name;
        if (entryType(path) != EntryType::File)
            fail(QStringLiteral("Unexpected directory/symlink inside photo folder"));
        const QString relative = PhotoPrefix + name;
        // The name comes from the disk, where some file systems permit a backslash or a colon. It
        // must meet the same rule as the names in the JSON.
        if (!isSafeRelativePath(relative))
            fail(QStringLiteral("Unsafe media filename"));
        const FileDigest digest = sha256File(path);
        records.append({relative, digest.size, digest.sha256});
    }
    return records;
}

// What a scenario's live copy must hold, starting from the baseline.
Records expectedLive(const QString& scenario, const Records& baseline, const Records& candidate,
                     const QStringList& added)
{
    Records expected = baseline;
    // Replaces the record with the same path, or appends it when the path is new. The order of the
    // result does not matter, because sameSet() ignores it.
    const auto overlay = [&](const FileRecord& record) {
        for (FileRecord& existing : expected)
            if (existing.path == record.path) {
                existing = record;
                return;
            }
        expected.append(record);
    };
    // Record counts by scenario: before_promotion matches no branch and stays at the 16 baseline
    // records; partial_media has 17; database_only has 16 with the candidate's database;
    // media_only has 23 with the baseline's database; committed has 23, equal to the candidate.
    if (scenario == QLatin1String("partial_media")) {
        // The lookups in these branches are dereferenced without a null test, because
        // checkManifest() has required the database and each added name to be in the candidate.
        overlay(*find(candidate, added.first()));
    } else if (scenario == QLatin1String("database_only")) {
        overlay(*find(candidate, DatabasePath));
    } else if (scenario == QLatin1String("media_only")) {
        for (const QString& name : added)
            overlay(*find(candidate, name));
    } else if (scenario == QLatin1String("committed")) {
        for (const FileRecord& record : candidate)
            overlay(record);
    }
    return expected;
}

void checkRoot(const QString& root)
{
    requireDirectory(root);
    if (entryNames(root).size() != RootEntryCount)
        fail(QStringLiteral("Unexpected Step57 prepared review entries"));
    const QString marker = root + u'/' + MarkerName;
    // Absence is tested before requireFile() so that it gets the marker's own message instead of
    // the general one about a missing or linked file.
    const EntryType markerType = entryType(marker);
    if (markerType == EntryType::Absent)
        fail(QStringLiteral("Disposable marker missing"));
    requireFile(marker);
    QByteArray markerBytes;
    try {
        markerBytes = readBounded(marker, MaxMarkerBytes);
    } catch (const AppError&) {
        fail(QStringLiteral("Disposable marker missing"));
    }
    // Trimming accepts a line ending after the text. Anything else before or after it fails.
    if (QString::fromUtf8(markerBytes).trimmed() != MarkerText)
        fail(QStringLiteral("Disposable marker missing"));
    // Tested against Absent and not against File, so a folder or a link under this name also stops
    // the audit.
    if (entryType(root + u'/' + ResultsName) != EntryType::Absent)
        fail(QStringLiteral("Already recovered; no pending scenario to inspect"));
}

// What the scenario checks need from the manifest, held as copies so that it does not depend on
// the parsed JSON. The added names keep the manifest's order, and partial_media uses the first of
// them.
struct Manifest {
    Records baseline;
    Records candidate;
    QStringList added;
    FileRecord baselineDatabase;
    FileRecord candidateDatabase;
};

Manifest checkManifest(const QString& root)
{
    const Json manifest = readObject(root + u'/' + ManifestName);
    // Frozen: the format string of drill manifests already written.
    if (!isText(member(manifest, "format"), QStringLiteral("zqv-v046-step57-crash-interruption-drill-v1")))
        fail(QStringLiteral("Unknown source manifest format"));
    if (!isFalse(member(manifest, "actual_apply_enabled")) || !isFalse(member(manifest, "publish_enabled")) ||
        !isFalse(member(manifest, "actual_process_or_os_crash_tested")))
        fail(QStringLiteral("Unsafe or unknown source flags"));
    const Json& scenarios = member(manifest, "scenarios");
    bool scenariosMatch = scenarios.is_array() && scenarios.size() == size_t(Scenarios.size());
    // The flag is part of the loop condition, so a value that is not an array, or has the wrong
    // length, is never indexed.
    for (int i = 0; scenariosMatch && i < Scenarios.size(); ++i)
        scenariosMatch = isText(scenarios[size_t(i)], Scenarios[i]);
    if (!scenariosMatch)
        fail(QStringLiteral("Scenario count/order mismatch"));

    Manifest out;
    out.baseline = parseRecords(member(manifest, "baseline"), QStringLiteral("baseline"));
    out.candidate = parseRecords(member(manifest, "candidate"), QStringLiteral("candidate"));

    const Json& added = member(manifest, "additional_photo_names");
    if (!added.is_array() || added.size() != size_t(AddedPhotoCount))
        fail(QStringLiteral("Invalid remote added photo names"));
    for (const Json& name : added) {
        if (!name.is_string())
            fail(QStringLiteral("Invalid remote added photo names"));
        const QString text = json::toQString(name);
        // The prefix is tested separately because isSafeRelativePath() also accepts the database's
        // path, which is not a photograph.
        if (!text.startsWith(PhotoPrefix) || !isSafeRelativePath(text))
            fail(QStringLiteral("Invalid remote added photo names"));
        out.added.append(text);
    }

    if (out.baseline.size() != BaselineCount || out.candidate.size() != CandidateCount)
        fail(QStringLiteral("Unexpected manifest counts"));
    const FileRecord* baselineDatabase = find(out.baseline, DatabasePath);
    const FileRecord* candidateDatabase = find(out.candidate, DatabasePath);
    if (!baselineDatabase || !candidateDatabase)
        fail(QStringLiteral("Missing database fingerprint"));
    out.baselineDatabase = *baselineDatabase;
    out.candidateDatabase = *candidateDatabase;
    // The manifest states the baseline database's hash twice, in its record and in this field, and
    // the two must agree.
    if (!isText(member(manifest, "baseline_db_sha256"), out.baselineDatabase.sha256))
        fail(QStringLiteral("Baseline database hash differs"));
    if (out.candidateDatabase.sha256 == out.baselineDatabase.sha256)
        fail(QStringLiteral("Candidate database is unchanged"));
    // Seven names with one repeated give a set of six, which fails.
    if (QSet<QString>(out.added.begin(), out.added.end()).size() != out.added.size())
        fail(QStringLiteral("Duplicate extra photo names"));
    if (out.candidate.size() != out.baseline.size() + AddedPhotoCount)
        fail(QStringLiteral("Added photo count mismatch"));
    for (const FileRecord& record : out.baseline) {
        const FileRecord* inCandidate = find(out.candidate, record.path);
        if (!inCandidate)
            fail(QStringLiteral("Candidate lost ") + record.path);
        // The database is exempt because it has to differ, as tested above. The original
        // photographs must keep both size and hash.
        if (record.path != DatabasePath && !sameRecord(record, *inCandidate))
            fail(QStringLiteral("Candidate altered original photograph"));
    }
    // Together with the loop above this accounts for the whole candidate: 16 baseline paths and 7
    // distinct names outside the baseline make 23, leaving no room for an undeclared file.
    for (const QString& name : out.added)
        if (!find(out.candidate, name) || find(out.baseline, name))
            fail(QStringLiteral("Extra media not remote-only"));
    return out;
}

void checkScenario(const QString& root, const QString& scenario, const Manifest& manifest)
{
    const QString folder = root + u'/' + scenario;
    requireDirectory(folder);
    if (entryNames(folder).size() != 2)
        fail(QStringLiteral("Unexpected scenario entries: ") + scenario);
    // Frozen: the journal's file name and format string, as drill folders already written carry them.
    const Json journal = readObject(folder + QStringLiteral("/journal.json"));
    // Comparing with Json(true) also refuses a missing field, which arrives as null, and a text
    // such as "true".
    if (!isText(member(journal, "format"), QStringLiteral("zqv-v046-step57-journal-v1")) ||
        !isText(member(journal, "scenario"), scenario) || member(journal, "write_was_to_disposable") != Json(true))
        fail(QStringLiteral("Invalid journal header: ") + scenario);
    if (!isText(member(journal, "baseline_sha256"), manifest.baselineDatabase.sha256) ||
        !isText(member(journal, "candidate_sha256"), manifest.candidateDatabase.sha256))
        fail(QStringLiteral("Database fingerprint mismatch: ") + scenario);
    // Only the committed scenario may claim completion. media_only is still INCOMPLETE although
    // all seven photographs are in place, since its database is the old one.
    const QString phase =
        scenario == QLatin1String("committed") ? QStringLiteral("COMMITTED") : QStringLiteral("INCOMPLETE");
    if (!isText(member(journal, "durable_phase"), phase))
        fail(QStringLiteral("Transaction phase mismatch: ") + scenario);
    const Records live = liveRecords(folder + QStringLiteral("/live"));
    const Records observed =
        parseRecords(member(journal, "observed_before_recovery"), QStringLiteral("journal observed ") + scenario);
    // Two comparisons are needed. This one shows that the journal describes the files on disk; the
    // next shows that those files are what the scenario should have left. A journal and a live
    // folder altered alike would pass here and fail there.
    if (!sameSet(observed, live))
        fail(QStringLiteral("Journal-observed bytes differ: ") + scenario);
    if (!sameSet(expectedLive(scenario, manifest.baseline, manifest.candidate, manifest.added), live))
        fail(QStringLiteral("Unexpected live scenario contents: ") + scenario);
}

} // namespace

// Either result is only text for the message: the startup gate blocks whenever the folder exists,
// whatever this returns.
StartupJournalAuditResult StartupRecoveryJournalAudit::inspect(const QString& folder)
{
    try {
        const QString root = QDir::cleanPath(folder);
        checkRoot(root);
        const Manifest manifest = checkManifest(root);
        for (const QString& scenario : Scenarios)
            checkScenario(root, scenario, manifest);
        return {CheckedSummary};
    } catch (const AppError& error) {
        // AppError is caught first for the sake of its sentence(). The last handler takes whatever
        // is not a standard exception, so nothing thrown in the block escapes to the caller.
        return {UntrustedPrefix + error.sentence()};
    } catch (const std::exception& error) {
        return {UntrustedPrefix + QString::fromUtf8(error.what())};
    } catch (...) {
        return {UntrustedPrefix + QStringLiteral("The recovery folder could not be examined.")};
    }
}
