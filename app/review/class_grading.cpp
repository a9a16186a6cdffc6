/*
 * Grades a class from the students' bundles. gradeClass() runs gradeBundle() on several threads;
 * each call reads a bundle into memory, finds the marks it starts from and checks its entries, and
 * then one bundle per device is kept. The percentages and CSV reports are computed from the
 * resulting check fields alone. Marks are found through marksFolder(), which depends on the device
 * and file name, so grading, marksOf() and setMark() reach the same file. Grading only reads;
 * setMark() is the step that creates the folder and saves a mark.
 */
#include "review/class_grading.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/hashing.h"
#include "core/parallel_for.h"
#include "core/platform_files.h"
#include "entry/entry_field_layout.h"
#include "exchange/bundle_reader.h"
#include "review/grade_marks.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace ClassGrading {
namespace {

// Under the instructor's library folder (frozen name).
const QString MarksFolderName = QStringLiteral("student-marks");
// Bundles read at once: reading is mostly checksumming, and a class rarely has more than a few dozen.
constexpr int ReadThreads = 4;

// The letters, digits, "-" and "_" of a device identifier, at most 64 of them, so it can name a folder.
QString safeDevice(const QString& deviceId)
{
    QString out;
    for (const QChar c : deviceId) {
        // Counts the characters kept, not those read, so dropped characters do not use up the
        // limit.
        if (out.size() >= 64)
            break;
        // Compared with ASCII ranges on purpose: QChar's own letter test would also let accented
        // and non-Latin letters into the folder name. For example "ab:12/x" becomes "ab12x".
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_')
            out.append(c);
    }
    // An identifier with nothing usable in it still needs a folder name that is not empty.
    return out.isEmpty() ? QStringLiteral("device") : out;
}

// Either the marks file or its previous copy is enough. The fallback Other differs from Absent, so
// a path whose type cannot be determined counts as existing and the bundle is not treated as
// unmarked.
bool hasMarksFile(const QString& folder)
{
    GradeMarks marks(folder);
    return entryTypeOr(marks.path(), EntryType::Other) != EntryType::Absent ||
           entryTypeOr(marks.previousPath(), EntryType::Other) != EntryType::Absent;
}

// The marks this bundle starts from: its own file, or else the latest marks of another bundle of the same
// device, limited to the checks this bundle has.
QList<GradeMarks::Entry> startingMarks(const StudentBundle& b, const QString& instructorRoot,
                                       const QList<AuditResult>& unmarked, bool& own)
{
    const QString folder = marksFolder(instructorRoot, b.deviceId, b.fileName);
    own = hasMarksFile(folder);
    // Its own file wins even if it holds no marks; otherwise marks the instructor had cleared
    // would come back from an earlier bundle.
    if (own) {
        GradeMarks marks(folder);
        marks.load();
        return marks.marks();
    }
    const QString parent = instructorRoot + u'/' + MarksFolderName;
    if (entryTypeOr(parent, EntryType::Other) != EntryType::Directory)
        return {};
    const QString prefix = safeDevice(b.deviceId) + u'-';
    QString latest;
    QDateTime latestTime;
    for (const QString& name : QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!name.startsWith(prefix))
            continue;
        const QString candidate = parent + u'/' + name;
        // The bundle's own folder is skipped, and so are folders without a marks file, which have
        // nothing to carry over.
        if (candidate == folder || !hasMarksFile(candidate))
            continue;
        GradeMarks probe(candidate);
        const QDateTime time = QFileInfo(probe.path()).lastModified();
        // The first candidate is taken whatever its time. After that only a strictly later time
        // replaces it, so among equal times the first in name order stays.
        if (latest.isEmpty() || time > latestTime) {
            latest = candidate;
            latestTime = time;
        }
    }
    if (latest.isEmpty())
        return {};
    GradeMarks earlier(latest);
    earlier.load();
    // Marks are matched by entry and check together. A mark is dropped when its entry is gone from
    // this bundle or no longer has that check, so it cannot linger in the new marks file.
    QSet<QString> existing;
    for (const AuditResult& r : unmarked)
        for (const CheckField& f : r.checkFields)
            existing.insert(GradeMarks::markKey(r.plant.id, f.key));
    QList<GradeMarks::Entry> kept;
    for (const GradeMarks::Entry& e : earlier.marks())
        if (existing.contains(e.first))
            kept.append(e);
    return kept;
}

// Both the first grading and each regrading come through here, so results before and after a mark
// differ only by the marks. A photograph without a recorded size, or with 0 bytes, counts as
// missing.
QList<AuditResult> inspect(const StudentBundle& b, const GradeMarks& marks)
{
    CompletenessService service(marks);
    const QHash<QString, qint64>& sizes = b.photoSizes;
    return service.inspectEntries(
        b.plants, b.photos, [&sizes](const QString& name) { return sizes.value(name, 0) > 0; }, true);
}

// A refused bundle keeps only where it came from and why it was refused.
StudentBundle refused(const StudentBundle& read, const QString& reason)
{
    // Starting from a fresh object drops whatever was filled in before the failure, including the
    // device and entries, so a refused bundle cannot stand for a student in gradeClass().
    StudentBundle b;
    b.path = read.path;
    b.fileName = read.fileName;
    b.refusal = reason;
    return b;
}

QByteArray withBom(QByteArray bytes, bool forExcel)
{
    if (forExcel)
        bytes.prepend("\xEF\xBB\xBF");
    return bytes;
}

} // namespace

// Built once, at the first call; C++ makes the initialisation of a local static safe across
// threads. sectionPercent() compares these titles with the section of each check field, so a title
// that matches no field leaves its class table column blank.
const QStringList& sections()
{
    static const QStringList list = [] {
        QStringList out;
        for (const EntryFieldLayout::Section& s : EntryFieldLayout::plantSections())
            out.append(s.title);
        out.append(QStringLiteral("Details"));
        out.append(QStringLiteral("Photographs"));
        return out;
    }();
    return list;
}

// Gives student-marks/<device>-<first 16 digest characters> under the root. Only the file name is
// hashed, not its directory, so a bundle that is moved keeps its marks, while a renamed one gets a
// new folder and starts from marks carried over. Changing this rule would cut existing marks off
// from their bundles.
QString marksFolder(const QString& instructorRoot, const QString& deviceId, const QString& fileName)
{
    // The file name may hold anything a file system allows; a digest of it names the folder safely.
    return instructorRoot + u'/' + MarksFolderName + u'/' + safeDevice(deviceId) + u'-' +
           sha256Hex(fileName.toUtf8()).left(16);
}

// Errors derived from std::exception end up as the bundle's refusal text, so one unreadable file
// does not stop the rest of the class.
StudentBundle gradeBundle(const QString& path, const QString& instructorRoot)
{
    StudentBundle b;
    b.path = path;
    b.fileName = QFileInfo(path).fileName();
    try {
        BundleContents contents = readBundle(path, false);
        b.deviceId = contents.fromDevice;
        b.studentName = contents.studentName;
        b.plants = std::move(contents.plants);
        b.photos = std::move(contents.photos);
        // Photograph records carry plain file names while archive entries carry the folder, so its
        // 7 characters are cut: "photos/a.jpg" is stored as "a.jpg". This has to run before
        // photoEntries is moved away below.
        for (auto it = contents.photoEntries.constBegin(); it != contents.photoEntries.constEnd(); ++it)
            if (it.key().startsWith(QStringLiteral("photos/")))
                b.photoSizes.insert(it.key().mid(7), it.value().size);
        b.photoEntries = std::move(contents.photoEntries);
        for (const Plant& p : b.plants)
            b.newestChange = std::max(b.newestChange, p.updatedAt);
        const GradeMarks none(QString{});
        // A first check without marks shows which checks this bundle has; startingMarks() needs
        // that to filter carried-over marks. It also serves as the final result when there are no
        // marks, which saves the second check.
        const QList<AuditResult> unmarked = inspect(b, none);
        bool own = false;
        GradeMarks marks(marksFolder(instructorRoot, b.deviceId, b.fileName));
        marks.adopt(startingMarks(b, instructorRoot, unmarked, own));
        b.results = marks.isEmpty() ? unmarked : inspect(b, marks);
    } catch (const FormatError& e) {
        b = refused(b, QStringLiteral("Import error: ") + e.sentence());
    } catch (const std::exception& e) {
        b = refused(b, errorDisplayText(e));
    }
    return b;
}

QList<StudentBundle> gradeClass(const QStringList& paths, const QString& instructorRoot)
{
    std::vector<StudentBundle> read = parallelMap<StudentBundle>(
        paths.size(), ReadThreads, [&](qsizetype i) { return gradeBundle(paths[i], instructorRoot); });
    // One row per device: the newer export stands for the student.
    QHash<QString, size_t> newest;
    // Keeps the index of the best bundle for each device. Refused bundles are passed over because
    // they share an empty device identifier and would otherwise compete with each other.
    for (size_t i = 0; i < read.size(); ++i) {
        const StudentBundle& b = read[i];
        if (!b.readable())
            continue;
        const auto found = newest.constFind(b.deviceId);
        if (found == newest.constEnd()) {
            newest.insert(b.deviceId, i);
            continue;
        }
        const StudentBundle& other = read[*found];
        // A bundle whose newest change is 700 replaces one with 500 whatever the names. At equal
        // times the greater file name wins, so "b" beats "a" and the choice does not depend on the
        // order of the paths.
        if (b.newestChange > other.newestChange ||
            (b.newestChange == other.newestChange && b.fileName > other.fileName))
            newest[b.deviceId] = i;
    }
    QList<StudentBundle> out;
    for (size_t i = 0; i < read.size(); ++i)
        if (!read[i].readable() || newest.value(read[i].deviceId) == i)
            out.append(std::move(read[i]));
    return out;
}

// Counts over all entries together rather than averaging per entry, so an entry with more checks
// in the section weighs more: 1 of 1 and 1 of 3 are counted as 2 of 4. The -1 keeps "no such
// check" apart from a real 0 percent.
int sectionPercent(const StudentBundle& bundle, const QString& section)
{
    int present = 0, total = 0;
    for (const AuditResult& r : bundle.results)
        for (const CheckField& f : r.checkFields)
            if (f.section == section) {
                ++total;
                present += f.present() ? 1 : 0;
            }
    return total == 0 ? -1 : completenessPercent(present, total);
}

// Weighs each check equally, so this is not the average of the section percentages.
int overallPercent(const StudentBundle& bundle)
{
    int present = 0, total = 0;
    for (const AuditResult& r : bundle.results) {
        total += int(r.checkFields.size());
        present += r.completed();
    }
    return total == 0 ? -1 : completenessPercent(present, total);
}

GradeMarks marksOf(const StudentBundle& bundle, const QString& instructorRoot)
{
    const QString folder = marksFolder(instructorRoot, bundle.deviceId, bundle.fileName);
    GradeMarks marks(folder);
    // Once the bundle has its own file, that file decides and the marks in the results are not
    // consulted.
    if (hasMarksFile(folder)) {
        marks.load();
        return marks;
    }
    // The marks shown are the ones to keep: those carried over from an earlier bundle.
    QList<GradeMarks::Entry> shown;
    for (const AuditResult& r : bundle.results)
        for (const CheckField& f : r.checkFields)
            if (!f.mark.isEmpty())
                shown.append({GradeMarks::markKey(r.plant.id, f.key), f.mark});
    marks.adopt(shown);
    return marks;
}

// Updates the results in memory and saves nothing; a refused bundle is left alone, having no
// entries to check.
void applyMarks(StudentBundle& bundle, const GradeMarks& marks)
{
    if (bundle.readable())
        bundle.results = inspect(bundle, marks);
}

void setMark(StudentBundle& bundle, const QString& instructorRoot, const QString& plantId, const QString& checkKey,
             const QString& mark)
{
    if (!bundle.readable())
        throw StateError(QStringLiteral("This bundle could not be read, so it has no checks to mark."));
    // Starts from the complete set of marks, including carried-over ones, so the first change
    // saves them all and not just the new mark.
    GradeMarks marks = marksOf(bundle, instructorRoot);
    // The folder may not exist yet, because grading does not create it, and it has to be there
    // before set() writes.
    FileOps::makeDirectories(marksFolder(instructorRoot, bundle.deviceId, bundle.fileName));
    marks.set(plantId, checkKey, mark);
    // Comes last, so an exception from the folder or the write leaves the shown results in step
    // with what was saved.
    bundle.results = inspect(bundle, marks);
}

QByteArray studentCsv(const StudentBundle& bundle, bool forExcel)
{
    return withBom(CompletenessService::csvBytes(bundle.results), forExcel);
}

// Each bundle gives a row with the same columns, readable or not. A refused one has blank device,
// name and percentages, and its reason in the Error column. A percentage of -1 becomes an empty
// cell, while 0 is written as 0.
QByteArray classCsv(const QList<StudentBundle>& bundles, bool forExcel)
{
    // Names and refusal texts come from outside, so each value passes through csvCell(); only the
    // fixed header words are written directly.
    auto cell = [](const QString& v) { return CompletenessService::csvCell(v).toUtf8(); };
    QByteArray out = "Device ID,Bundle File,Student Name";
    for (const QString& s : sections())
        out += ',' + cell(s);
    out += ",Overall,Error\n";
    for (const StudentBundle& b : bundles) {
        out += cell(b.deviceId) + ',' + cell(b.fileName) + ',' + cell(b.studentName);
        for (const QString& s : sections()) {
            const int p = b.readable() ? sectionPercent(b, s) : -1;
            out += ',' + cell(p < 0 ? QString() : QString::number(p));
        }
        const int overall = b.readable() ? overallPercent(b) : -1;
        out += ',' + cell(overall < 0 ? QString() : QString::number(overall)) + ',' + cell(b.refusal) + '\n';
    }
    return withBom(out, forExcel);
}

void writeReport(const QString& path, const QByteArray& bytes)
{
    FileOps::writeAtomic(path, bytes);
}

} // namespace ClassGrading
