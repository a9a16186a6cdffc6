#include "review/grade_marks.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "core/platform_files.h"
#include "core/step_hook.h"

namespace {
// Frozen: marks files already written carry this format string.
const QString Format = QStringLiteral("SorrelaneMarks");
constexpr int Schema = 1;
// A marks file of a whole class stays far below this; anything larger is not one.
constexpr qint64 MaxFileBytes = qint64(64) << 20;

void reached(const QString& step)
{
    StepHook::reached(QStringLiteral("marks save"), step);
}
} // namespace

GradeMarks::GradeMarks(QString root) : root_(std::move(root)) {}

bool GradeMarks::isMark(const QString& value)
{
    return value == QLatin1String("present") || value == QLatin1String("missing") || value == QLatin1String("na");
}

QString GradeMarks::markKey(const QString& plantId, const QString& checkKey)
{
    // CompletenessService splits keys at the first "::", so the separator must match there and
    // must not occur in a plant id.
    return plantId + QStringLiteral("::") + checkKey;
}

// Frozen: stored libraries keep their marks under this file name.
QString GradeMarks::path() const
{
    return root_ + QStringLiteral("/instructor-marks.json");
}
QString GradeMarks::previousPath() const
{
    return path() + QStringLiteral(".previous");
}

QString GradeMarks::mark(const QString& key) const
{
    const auto it = index_.constFind(key);
    return it == index_.constEnd() ? QString() : entries_[*it].second;
}

void GradeMarks::load()
{
    entries_.clear();
    index_.clear();
    // A change cut short (the program ended mid-write) leaves its temporary sibling; it never holds
    // the authoritative version, so it goes.
    FileOps::removeStaleAtomicTemporaries(path());
    FileOps::removeStaleAtomicTemporaries(previousPath());
    QString source = path();
    if (entryType(source) == EntryType::Absent) {
        // A change stopped before the main file was back in place; the version before it is complete.
        source = previousPath();
        if (entryType(source) == EntryType::Absent)
            return;
    }
    const Json doc = json::parse(FileOps::readFile(source, MaxFileBytes), QStringLiteral("instructor marks file"));
    const auto format = doc.is_object() ? doc.find("format") : doc.end();
    const auto schema = doc.is_object() ? doc.find("schema") : doc.end();
    const auto marks = doc.is_object() ? doc.find("marks") : doc.end();
    const bool valid = doc.is_object() && format != doc.end() && format->is_string() &&
                       json::toQString(*format) == Format && schema != doc.end() && schema->is_number_integer() &&
                       schema->get<qint64>() == Schema && marks != doc.end() && marks->is_object();
    if (!valid)
        throw FormatError(QStringLiteral("Invalid instructor marks file."));
    QList<Entry> loaded;
    for (auto it = marks->begin(); it != marks->end(); ++it) {
        if (!it.value().is_string())
            continue;
        const QString value = json::toQString(it.value());
        if (isMark(value))
            loaded.append({QString::fromStdString(it.key()), value});
    }
    entries_ = std::move(loaded);
    rebuildIndex();
}

void GradeMarks::set(const QString& plantId, const QString& key, const QString& mark)
{
    if (!mark.isEmpty() && !isMark(mark))
        throw InvalidArgumentError(QStringLiteral("mark"), mark, QStringLiteral("Unexpected completeness mark"));
    const QList<Entry> before = entries_;
    const QHash<QString, int> beforeIndex = index_;
    put(markKey(plantId, key), mark);
    try {
        const QByteArray content = fileContent();
        if (entryType(path()) != EntryType::Absent) {
            // The replaced version stays readable as .previous: copied, never renamed away.
            FileOps::writeAtomic(previousPath(), FileOps::readFile(path(), MaxFileBytes));
            reached(QStringLiteral("previous version copied"));
        }
        FileOps::writeAtomic(path(), content);
        reached(QStringLiteral("file replaced"));
    } catch (...) {
        // Memory follows what is on disk: the old marks, or the new ones when only the final folder
        // flush failed after the file was in place.
        try {
            GradeMarks onDisk(root_);
            onDisk.load();
            entries_ = std::move(onDisk.entries_);
            index_ = std::move(onDisk.index_);
        } catch (...) {
            entries_ = before;
            index_ = beforeIndex;
        }
        throw;
    }
}

void GradeMarks::adopt(const QList<Entry>& entries)
{
    entries_.clear();
    for (const Entry& e : entries)
        if (isMark(e.second))
            entries_.append(e);
    rebuildIndex();
}

void GradeMarks::put(const QString& key, const QString& mark)
{
    const auto it = index_.constFind(key);
    if (mark.isEmpty()) {
        if (it != index_.constEnd()) {
            // Removal moves the later entries down by one, so their stored positions have to be
            // rebuilt. Clearing a key that has no mark changes nothing.
            entries_.removeAt(*it);
            rebuildIndex();
        }
    } else if (it != index_.constEnd()) {
        entries_[*it].second = mark; // a re-set key keeps its position
    } else {
        // Taken before the append, when the size equals the new entry's position: with three
        // entries it is 3.
        index_.insert(key, int(entries_.size()));
        entries_.append({key, mark});
    }
}

void GradeMarks::rebuildIndex()
{
    index_.clear();
    index_.reserve(entries_.size());
    for (int i = 0; i < entries_.size(); ++i)
        index_.insert(entries_[i].first, i);
}

QByteArray GradeMarks::fileContent() const
{
    // Keys are unique already; appending directly avoids the ordered map's linear search per member.
    Json marks = Json::object();
    // Writes straight into the object's underlying container, which skips the duplicate check;
    // this relies on put and load leaving one entry per key.
    auto& members = static_cast<Json::object_t::Container&>(marks.get_ref<Json::object_t&>());
    members.reserve(size_t(entries_.size()));
    for (const Entry& e : entries_)
        members.emplace_back(e.first.toStdString(), Json(e.second.toStdString()));
    Json doc = Json::object();
    doc["format"] = Format.toStdString();
    doc["schema"] = Schema;
    doc["marks"] = std::move(marks);
    return json::compactUtf8(doc);
}
