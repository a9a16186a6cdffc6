#include "review/completeness.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/platform_files.h"
#include "entry/entry_field_layout.h"
#include "review/grade_marks.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "storage/storage.h"

#include <QFile>
#include <vector>

namespace {

const QString PhotographsSection = QStringLiteral("Photographs");
const QString GeneralSection = QStringLiteral("General");
const QString DetailsSection = QStringLiteral("Details");

// The categories with a check, in check order; propagation has none.
const QStringList& checkedCategories()
{
    // The position in this list is also the slot in PhotoFiles::byCategory and the offset below
    // PhotoSource, so a change here must keep the five slots in step.
    static const QStringList categories = {QStringLiteral("whole"), QStringLiteral("leaf"), QStringLiteral("bark_stem"),
                                           QStringLiteral("flower"), QStringLiteral("fruit")};
    return categories;
}

int checkedCategoryIndex(const QString& category)
{
    const QStringList& all = checkedCategories();
    for (int i = 0; i < all.size(); ++i)
        if (all[i] == category)
            return i;
    // Categories without a check give -1, and callers leave such photographs out.
    return -1;
}

QString photoCheckKey(int index)
{
    // Built once, so the index must lie within checkedCategories().
    static const QStringList keys = [] {
        QStringList out;
        for (const QString& c : checkedCategories())
            out.append(QStringLiteral("photo:") + c);
        return out;
    }();
    return keys[index];
}

// The catalogue number written by a numbered field key ("12"), or 0 for any other key.
int fieldNumber(const QString& key)
{
    // Each number has one accepted spelling: "7" gives 7, but "07" gives 0. The two-character
    // limit also keeps the sum below small.
    if (key.isEmpty() || key.size() > 2 || key.front() == u'0')
        return 0;
    int n = 0;
    for (const QChar c : key) {
        if (c < u'0' || c > u'9')
            return 0;
        n = n * 10 + (c.unicode() - u'0');
    }
    // The upper bound lets _inspect use the result directly as an index into its array of
    // FieldCount + 1 flags.
    return n <= Catalog::FieldCount ? n : 0;
}

bool hasText(const QString& value)
{
    // A value made only of whitespace counts as empty.
    for (const QChar c : value)
        if (!c.isSpace())
            return true;
    return false;
}

// True when the name holds an ordinary file (a link is never followed) longer than 0 bytes; a file whose type
// cannot be told is an error, never taken as absent.
bool photoFileCounts(const QString& path)
{
    QFile file;
    try {
        if (!openRegularFile(path, file))
            return false;
    } catch (const StateError&) {
        throw StateError(QStringLiteral("A photograph file could not be checked."));
    }
    return file.size() > 0;
}

} // namespace

int AuditResult::completed() const
{
    int n = 0;
    // present() takes marks into account: a check marked "na" is counted, and a detected one
    // marked "missing" is not.
    for (const CheckField& f : checkFields)
        n += f.present() ? 1 : 0;
    return n;
}

CompletenessService::CompletenessService(PlantStorage& storage, const GradeMarks& marks) : CompletenessService(marks)
{
    storage_ = &storage;
}

PlantStorage& CompletenessService::_storage() const
{
    if (!storage_)
        throw StateError(QStringLiteral("These checks are not of an open library."));
    return *storage_;
}

CompletenessService::CompletenessService(const GradeMarks& marks) : storage_(nullptr), marks_(marks)
{
    // Every kind's checks (keys, labels, sections) are made once and shared by every result.
    for (const QString& kind : EntryTypes::all()) {
        KindChecks t;
        if (kind == EntryTypes::Plant) {
            for (const EntryFieldLayout::Section& s : EntryFieldLayout::plantSections()) {
                for (int n = s.first; n <= s.last; ++n) {
                    t.checks.append(
                        {QStringLiteral("field:") + QString::number(n), Catalog::label(n), s.title, false, {}});
                    t.sources.append(n);
                }
            }
        } else {
            t.checks.append({QStringLiteral("field:2"), EntryTypes::titleLabel(kind), GeneralSection, false, {}});
            t.sources.append(2);
            t.checks.append({QStringLiteral("field:4"), EntryTypes::secondaryLabel(kind), GeneralSection, false, {}});
            t.sources.append(4);
            for (const QString& label : EntryFieldLayout::kindFieldLabels(kind)) {
                t.checks.append({EntryFieldLayout::kindFieldKey(label), label, DetailsSection, false, {}});
                t.sources.append(KindFieldSource);
            }
        }
        const OrderedMap<QString> labels = EntryTypes::photoLabels(kind);
        for (int i = 0; i < checkedCategories().size(); ++i) {
            t.checks.append({photoCheckKey(i), labels.value(checkedCategories()[i]), PhotographsSection, false, {}});
            t.sources.append(PhotoSource - i);
        }
        kindChecks_.append(t);
    }
}

AuditResult CompletenessService::inspect(const Plant& plant, bool withMarks) const
{
    PhotoFiles files;
    for (const Photo& photo : _storage().photos(plant.id)) {
        const int i = checkedCategoryIndex(photo.category);
        if (i >= 0)
            files.byCategory[i].append(photo.fileName);
    }
    return _inspect(plant, files, withMarks);
}

QList<AuditResult> CompletenessService::inspectAll(bool withMarks, InspectProgress* progress) const
{
    const QList<Plant> plants = _storage().allPlants();
    if (progress) {
        progress->total = int(plants.size());
        progress->done = 0;
    }
    // One read of every photograph record instead of one query per entry.
    QHash<QString, PhotoFiles> files;
    files.reserve(plants.size());
    for (const Photo& photo : _storage().everyPhoto()) {
        const int i = checkedCategoryIndex(photo.category);
        if (i >= 0)
            files[photo.plantId].byCategory[i].append(photo.fileName);
    }
    const PhotoFiles none;
    QList<AuditResult> results;
    results.reserve(plants.size());
    for (const Plant& plant : plants) {
        if (progress && progress->cancel.load())
            throw StateError(QStringLiteral("The review was cancelled."));
        const auto f = files.constFind(plant.id);
        results.append(_inspect(plant, f == files.constEnd() ? none : *f, withMarks));
        if (progress)
            progress->done.fetch_add(1, std::memory_order_relaxed);
    }
    return results;
}

QList<AuditResult> CompletenessService::inspectEntries(const QList<Plant>& plants, const QList<Photo>& photos,
                                                       const PhotoFileState& fileState, bool withMarks) const
{
    QHash<QString, PhotoFiles> files;
    for (const Photo& photo : photos) {
        const int i = checkedCategoryIndex(photo.category);
        if (i >= 0)
            files[photo.plantId].byCategory[i].append(photo.fileName);
    }
    const PhotoFiles none;
    QList<AuditResult> results;
    for (const Plant& plant : plants) {
        if (plant.deleted)
            continue;
        const auto f = files.constFind(plant.id);
        results.append(_inspect(plant, f == files.constEnd() ? none : *f, withMarks, &fileState));
    }
    return results;
}

AuditResult CompletenessService::_inspect(const Plant& plant, const PhotoFiles& photos, bool withMarks,
                                          const PhotoFileState* fileState) const
{
    AuditResult result;
    result.plant = plant;
    const QString kind = EntryTypes::kind(plant);
    const KindChecks& t = kindChecks_[std::max(0, int(EntryTypes::all().indexOf(kind)))];
    // One pass over the entry's numbered fields instead of a lookup per number.
    bool filled[Catalog::FieldCount + 1] = {};
    if (kind == EntryTypes::Plant) {
        for (const auto& member : plant.fields) {
            const int n = fieldNumber(member.first);
            if (n > 0)
                filled[n] = hasText(member.second);
        }
    }
    filled[2] = hasText(plant.latin);
    filled[4] = hasText(plant.common);
    const QString folder = fileState ? QString() : _storage().photoDir();
    QList<CheckField>& checks = result.checkFields;
    checks = t.checks;
    // A mark is looked up under its key exactly as written: entry identifiers may themselves hold "::",
    // so a key is never split to find its entry.
    const bool marked = withMarks && !marks_.isEmpty();
    QString markKey;
    if (marked)
        markKey = GradeMarks::markKey(plant.id, QString());
    const qsizetype prefixLength = markKey.size();
    for (int i = 0; i < checks.size(); ++i) {
        CheckField& f = checks[i];
        const int source = t.sources[i];
        if (source > 0) {
            f.detected = filled[source];
        } else if (source == KindFieldSource) {
            f.detected = hasText(plant.fields.value(f.key));
        } else {
            // The first photograph of the category whose file exists and is not empty counts.
            for (const QString& name : photos.byCategory[PhotoSource - source]) {
                if (fileState ? (*fileState)(name) : photoFileCounts(folder + u'/' + name)) {
                    f.detected = true;
                    break;
                }
            }
        }
        if (marked) {
            markKey.truncate(prefixLength);
            markKey += f.key;
            f.mark = marks_.mark(markKey);
        }
    }
    return result;
}

QString CompletenessService::_csv(const QString& value)
{
    QString text = value;
    // Quotes are doubled before the outer pair is added, so a"b becomes "a""b".
    text.replace(u'"', QStringLiteral("\"\""));
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // Only the first character decides: =1+1 is written as "'=1+1", while 1=1 just gets its
    // quotes.
    if (!text.isEmpty() && formulaStarts.contains(text.front()))
        text.prepend(u'\'');
    return u'"' + text + u'"';
}

// Makes the report in pieces of about PieceBytes, so a class library's report is never held whole.
class CompletenessService::ReportWriter {
public:
    static constexpr qsizetype PieceBytes = qsizetype(4) << 20;

    // Holds a reference to the results, which must outlive the writer. Their strings must stay
    // unchanged too, because the caches below recognise them by address.
    explicit ReportWriter(const QList<AuditResult>& results) : results_(results)
    {
        // Encodes all 24 combinations of status, detection and mark. Mark slot 0 means no mark,
        // and slots 1 to 3 follow markNames().
        for (int st = 0; st < 3; ++st)
            for (int d = 0; d < 2; ++d)
                for (int m = 0; m < 4; ++m)
                    tails_[st][d][m] = tail(statusNames()[st], d == 1, m == 0 ? QString() : markNames()[m - 1]);
    }

    // Appends the next lines to `piece`; false once the last line is in.
    bool next(QByteArray& piece)
    {
        // An entry is never split between pieces, so a piece can pass PieceBytes by the last
        // entry's lines; the extra 64 KiB leaves room for that.
        piece.reserve(PieceBytes + (qsizetype(64) << 10));
        // Still 0 only on the first call when there are entries, so the header appears once. An
        // empty result list gives the header alone and returns false.
        if (entry_ == 0)
            piece += "Plant ID,Latin Name,Common Name,Section,Field,Status,Actual Present,Instructor Override\n";
        // Expects a piece shorter than PieceBytes on entry; otherwise no entry would be added and
        // the caller would be told to go on without progress.
        while (entry_ < results_.size() && piece.size() < PieceBytes)
            appendEntry(piece, results_[entry_++]);
        return entry_ < results_.size();
    }

private:
    static const QStringList& markNames()
    {
        static const QStringList names = {QStringLiteral("present"), QStringLiteral("missing"), QStringLiteral("na")};
        return names;
    }
    static const QString* statusNames()
    {
        static const QString names[3] = {QStringLiteral("N/A"), QStringLiteral("Present"), QStringLiteral("Missing")};
        return names;
    }
    static QByteArray tail(const QString& status, bool detected, const QString& mark)
    {
        return _csv(status).toUtf8() + ',' +
               _csv(detected ? QStringLiteral("true") : QStringLiteral("false")).toUtf8() + ',' + _csv(mark).toUtf8() +
               '\n';
    }

    void appendEntry(QByteArray& out, const AuditResult& result)
    {
        // The entry's first three cells are encoded once for all its lines.
        const QByteArray prefix = _csv(result.plant.id).toUtf8() + ',' + _csv(result.plant.latin).toUtf8() + ',' +
                                  _csv(result.plant.common).toUtf8() + ',';
        for (qsizetype i = 0; i < result.checkFields.size(); ++i) {
            const CheckField& f = result.checkFields[i];
            // Sections and labels repeat on every entry and are shared strings: each pair is encoded once,
            // found by the strings' storage rather than by hashing their text on every line, and most lines
            // find it where the entry before had it.
            if (i >= qsizetype(byPosition_.size()))
                byPosition_.resize(size_t(i) + 1);
            Cached& cached = byPosition_[size_t(i)];
            // Entries of different kinds can have different checks at the same position; the pair
            // is then looked up in pieces_ and the slot is overwritten.
            if (cached.section != f.section.constData() || cached.label != f.label.constData()) {
                const QPair<const void*, const void*> id(f.section.constData(), f.label.constData());
                auto found = pieces_.constFind(id);
                if (found == pieces_.constEnd())
                    found = pieces_.insert(id, _csv(f.section).toUtf8() + ',' + _csv(f.label).toUtf8() + ',');
                cached = {f.section.constData(), f.label.constData(), *found};
            }
            const QByteArray* piece = &cached.piece;
            // The last three cells take a handful of forms, each encoded once; 0 stands for no mark, and
            // for a mark of another form, which is encoded on its own.
            const int markIndex = f.mark.isEmpty() ? 0 : int(markNames().indexOf(f.mark)) + 1;
            // isNA is asked first because present() is also true for "na".
            const int statusIndex = f.isNA() ? 0 : (f.present() ? 1 : 2);
            out += prefix;
            out += *piece;
            // An unknown mark also gives index 0, as indexOf returns -1, so the empty test is what
            // keeps it from being written as no mark.
            if (f.mark.isEmpty() || markIndex > 0)
                out += tails_[statusIndex][f.detected ? 1 : 0][markIndex];
            else
                out += tail(statusNames()[statusIndex], f.detected, f.mark);
        }
    }

    struct Cached {
        const void* section = nullptr;
        const void* label = nullptr;
        QByteArray piece;
    };

    const QList<AuditResult>& results_;
    qsizetype entry_ = 0;
    QHash<QPair<const void*, const void*>, QByteArray> pieces_;
    std::vector<Cached> byPosition_;
    QByteArray tails_[3][2][4];
};

QByteArray CompletenessService::csvBytes(const QList<AuditResult>& results)
{
    ReportWriter writer(results);
    QByteArray out, piece;
    bool more = true;
    while (more) {
        // next() appends, so the piece must be emptied or earlier lines would be repeated.
        piece.resize(0);
        // The last piece arrives together with false, so it has to be added before the loop ends.
        more = writer.next(piece);
        out += piece;
    }
    return out;
}

QString CompletenessService::exportCsv(const QList<AuditResult>& results) const
{
    const QString path = _storage().root() + u'/' + reportFileName();
    ReportWriter writer(results);
    // A report of a large class is written in pieces; one cut short by the program's end stays behind.
    FileOps::removeStaleAtomicTemporaries(path);
    FileOps::writeAtomic(path, [&writer](QByteArray& piece) { return writer.next(piece); });
    return path;
}

int completenessPercent(int present, int total)
{
    if (total <= 0)
        return 0;
    // Adding half the divisor before dividing rounds halves up: 1 of 8 gives (200 + 8) / 16 = 13,
    // and 1 of 3 gives (200 + 3) / 6 = 33. The 64-bit type keeps the products from overflowing.
    return int((qint64(present) * 200 + total) / (qint64(total) * 2));
}

QString sectionSummary(const AuditResult& result, const QString& section)
{
    int present = 0, total = 0;
    for (const CheckField& f : result.checkFields) {
        if (f.section == section) {
            ++total;
            // Follows present(), so marks change this figure, and "na" checks count in both
            // numbers.
            present += f.present() ? 1 : 0;
        }
    }
    return QString::number(present) + u'/' + QString::number(total);
}
