#include "review/completeness.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "entry/entry_field_layout.h"
#include "review/grade_marks.h"
#include "storage/catalog.h"
#include "storage/entry_types.h"
#include "storage/storage.h"

#include <QFile>

#ifdef _WIN32
#include <filesystem>
#else
#include <cerrno>
#include <sys/stat.h>
#endif

namespace {

const QString PhotographsSection = QStringLiteral("Photographs");
const QString GeneralSection = QStringLiteral("General");
const QString DetailsSection = QStringLiteral("Details");

// The categories with a check, in check order; propagation has none.
const QStringList& checkedCategories()
{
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
    return -1;
}

QString photoCheckKey(int index)
{
    static const QStringList keys = [] {
        QStringList out;
        for (const QString& c : checkedCategories())
            out.append(QStringLiteral("photo:") + c);
        return out;
    }();
    return keys[index];
}

bool hasText(const QString& value)
{
    for (const QChar c : value)
        if (!c.isSpace())
            return true;
    return false;
}

// True when the file exists and is longer than 0 bytes; a length that cannot be read is an error.
bool photoFileCounts(const QString& path)
{
#ifdef _WIN32
    std::error_code ec;
    const std::filesystem::path p(path.toStdU16String());
    const std::filesystem::file_status status = std::filesystem::status(p, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (ec)
        throw StateError(QStringLiteral("A photograph file could not be checked."));
    if (status.type() != std::filesystem::file_type::regular)
        return false;
    const auto size = std::filesystem::file_size(p, ec);
    if (ec)
        throw StateError(QStringLiteral("A photograph file could not be checked."));
    return size > 0;
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throw StateError(QStringLiteral("A photograph file could not be checked."));
    }
    return S_ISREG(st.st_mode) && st.st_size > 0;
#endif
}

} // namespace

int AuditResult::completed() const
{
    int n = 0;
    for (const CheckField& f : checkFields)
        n += f.present() ? 1 : 0;
    return n;
}

CompletenessService::CompletenessService(PlantStorage& storage, const GradeMarks& marks)
    : storage_(storage), marks_(marks)
{
    // The plant checks' keys, labels and sections are made once and shared by every result.
    for (const EntryFieldLayout::Section& s : EntryFieldLayout::plantSections()) {
        for (int n = s.first; n <= s.last; ++n) {
            plantChecks_.append({QStringLiteral("field:") + QString::number(n), Catalog::label(n), s.title, false, {}});
            plantNumbers_.append(n);
        }
    }
}

QHash<QString, CompletenessService::MarksByCheck> CompletenessService::marksByEntry() const
{
    QHash<QString, MarksByCheck> out;
    for (const GradeMarks::Entry& e : marks_.marks()) {
        const qsizetype split = e.first.indexOf(QLatin1String("::"));
        if (split < 0)
            continue;
        out[e.first.left(split)].insert(e.first.mid(split + 2), e.second);
    }
    return out;
}

AuditResult CompletenessService::inspect(const Plant& plant, bool withMarks) const
{
    PhotoFiles files;
    for (const Photo& photo : storage_.photos(plant.id)) {
        const int i = checkedCategoryIndex(photo.category);
        if (i >= 0)
            files.byCategory[i].append(photo.fileName);
    }
    if (!withMarks)
        return _inspect(plant, files, nullptr);
    const QHash<QString, MarksByCheck> marks = marksByEntry();
    const auto it = marks.constFind(plant.id);
    return _inspect(plant, files, it == marks.constEnd() ? nullptr : &*it);
}

QList<AuditResult> CompletenessService::inspectAll(bool withMarks, InspectProgress* progress) const
{
    const QList<Plant> plants = storage_.allPlants();
    if (progress) {
        progress->total = int(plants.size());
        progress->done = 0;
    }
    // One read of every photograph record instead of one query per entry.
    QHash<QString, PhotoFiles> files;
    files.reserve(plants.size());
    for (const Photo& photo : storage_.everyPhoto()) {
        const int i = checkedCategoryIndex(photo.category);
        if (i >= 0)
            files[photo.plantId].byCategory[i].append(photo.fileName);
    }
    const QHash<QString, MarksByCheck> marks = withMarks ? marksByEntry() : QHash<QString, MarksByCheck>();
    const PhotoFiles none;
    QList<AuditResult> results;
    results.reserve(plants.size());
    for (const Plant& plant : plants) {
        if (progress && progress->cancel.load())
            throw StateError(QStringLiteral("The review was cancelled."));
        const auto f = files.constFind(plant.id);
        const auto m = marks.constFind(plant.id);
        results.append(_inspect(plant, f == files.constEnd() ? none : *f, m == marks.constEnd() ? nullptr : &*m));
        if (progress)
            progress->done.fetch_add(1, std::memory_order_relaxed);
    }
    return results;
}

AuditResult CompletenessService::_inspect(const Plant& plant, const PhotoFiles& photos, const MarksByCheck* marks) const
{
    AuditResult result;
    result.plant = plant;
    QList<CheckField>& checks = result.checkFields;
    const QString kind = EntryTypes::kind(plant);
    if (kind == EntryTypes::Plant) {
        // One pass over the entry's fields instead of a lookup per number.
        bool filled[Catalog::FieldCount + 1] = {};
        for (const auto& member : plant.fields) {
            bool ok = false;
            const int n = member.first.toInt(&ok);
            if (ok && n >= 1 && n <= Catalog::FieldCount && QString::number(n) == member.first)
                filled[n] = hasText(member.second);
        }
        filled[2] = hasText(plant.latin);
        filled[4] = hasText(plant.common);
        checks = plantChecks_;
        for (int i = 0; i < checks.size(); ++i)
            checks[i].detected = filled[plantNumbers_[i]];
    } else {
        checks.reserve(2 + 13 + 5);
        checks.append(
            {QStringLiteral("field:2"), EntryTypes::titleLabel(kind), GeneralSection, hasText(plant.latin), {}});
        checks.append(
            {QStringLiteral("field:4"), EntryTypes::secondaryLabel(kind), GeneralSection, hasText(plant.common), {}});
        for (const QString& label : EntryFieldLayout::kindFieldLabels(kind)) {
            const QString key = EntryFieldLayout::kindFieldKey(label);
            checks.append({key, label, DetailsSection, hasText(plant.fields.value(key)), {}});
        }
    }
    const OrderedMap<QString> labels = EntryTypes::photoLabels(kind);
    const QString& folder = storage_.photoDir();
    for (int i = 0; i < checkedCategories().size(); ++i) {
        bool found = false;
        for (const QString& name : photos.byCategory[i]) {
            if (photoFileCounts(folder + u'/' + name)) {
                found = true;
                break;
            }
        }
        checks.append({photoCheckKey(i), labels.value(checkedCategories()[i]), PhotographsSection, found, {}});
    }
    if (marks && !marks->isEmpty()) {
        for (CheckField& f : checks)
            f.mark = marks->value(f.key);
    }
    return result;
}

QString CompletenessService::_csv(const QString& value)
{
    QString text = value;
    text.replace(u'"', QStringLiteral("\"\""));
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && formulaStarts.contains(text.front()))
        text.prepend(u'\'');
    return u'"' + text + u'"';
}

QByteArray CompletenessService::csvBytes(const QList<AuditResult>& results)
{
    QByteArray out("Plant ID,Latin Name,Common Name,Section,Field,Status,Actual Present,Instructor Override\n");
    // Labels and sections repeat on every entry: each is quoted and encoded once.
    QHash<QString, QByteArray> encoded;
    auto cell = [&encoded](const QString& value) -> const QByteArray& {
        auto it = encoded.find(value);
        if (it == encoded.end())
            it = encoded.insert(value, _csv(value).toUtf8());
        return *it;
    };
    static const QByteArray statusNA = _csv(QStringLiteral("N/A")).toUtf8();
    static const QByteArray statusPresent = _csv(QStringLiteral("Present")).toUtf8();
    static const QByteArray statusMissing = _csv(QStringLiteral("Missing")).toUtf8();
    static const QByteArray yes = _csv(QStringLiteral("true")).toUtf8();
    static const QByteArray no = _csv(QStringLiteral("false")).toUtf8();
    for (const AuditResult& result : results) {
        const QByteArray entry = _csv(result.plant.id).toUtf8() + ',' + _csv(result.plant.latin).toUtf8() + ',' +
                                 _csv(result.plant.common).toUtf8() + ',';
        for (const CheckField& f : result.checkFields) {
            out += entry;
            out += cell(f.section);
            out += ',';
            out += cell(f.label);
            out += ',';
            out += f.isNA() ? statusNA : (f.present() ? statusPresent : statusMissing);
            out += ',';
            out += f.detected ? yes : no;
            out += ',';
            out += cell(f.mark);
            out += '\n';
        }
    }
    return out;
}

QString CompletenessService::exportCsv(const QList<AuditResult>& results) const
{
    const QString path = storage_.root() + u'/' + reportFileName();
    fileops::writeAtomic(path, csvBytes(results));
    return path;
}

int completenessPercent(int present, int total)
{
    if (total <= 0)
        return 0;
    return int((qint64(present) * 200 + total) / (qint64(total) * 2));
}

QString sectionSummary(const AuditResult& result, const QString& section)
{
    int present = 0, total = 0;
    for (const CheckField& f : result.checkFields) {
        if (f.section == section) {
            ++total;
            present += f.present() ? 1 : 0;
        }
    }
    return QString::number(present) + u'/' + QString::number(total);
}
