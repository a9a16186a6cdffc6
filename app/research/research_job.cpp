/*
 * Runs one research from the request to a draft on disk, and reads, replaces or removes that draft
 * later. run() gathers the entry and its photographs, then writes a JSON file that names the
 * temporary photograph folder. load() checks that file again before it is used, and discard()
 * removes the file and the folder. The draft file is the only record of which folder belongs to
 * it, so the order of writing and deleting matters throughout.
 */
#include "research/research_job.h"

#include "core/file_ops.h"
#include "core/file_tree.h"
#include "core/platform_files.h"
#include "library/trait_inference.h"
#include "research/photo_research.h"
#include "storage/entry_types.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace ResearchJobs {

namespace {
constexpr qint64 MaxDraftBytes = 16 * 1024 * 1024;
// The members load() requires as text in each photograph. They must match the keys draftJson()
// writes, and a name added here makes drafts already on disk unreadable.
const char* const PhotoMembers[] = {"category", "sourceUrl",  "pageUrl", "author",
                                    "license",  "licenseUrl", "file",    "extension"};

// Strips every closing full stop, so "No connection." can be followed by ". Add photos manually."
// without doubling it.
QString withoutFullStop(QString text)
{
    while (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

// Reads up to 16 bytes, enough for telling the image type; a file that cannot be opened gives an
// empty array.
QByteArray head(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(16);
}

// Gives paths one spelling so they can be compared as text: "/lib/a/../b" becomes "/lib/b".
// Symbolic links are not resolved.
QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}
} // namespace

// Frozen: a draft and its failure note wait in the library under these names across restarts.
QString draftFile(const QString& root)
{
    return root + QStringLiteral("/pending_ai_review.json");
}
QString failureFile(const QString& root)
{
    return root + QStringLiteral("/pending_ai_failure.txt");
}

// Guards each recursive delete of photographs here. The folder must be an existing directory
// directly under the root and be named ai-images- plus digits: with root "/lib",
// "/lib/ai-images-42" passes, while "/lib/sub/ai-images-42" and "/lib" itself do not.
bool isTemporaryPhotoFolder(const QString& root, const QString& folder)
{
    static const QRegularExpression name(QStringLiteral("^ai-images-[0-9]+$"));
    // An empty path would otherwise be resolved to the current directory.
    if (folder.isEmpty())
        return false;
    const QFileInfo info(cleanAbsolute(folder));
    return info.absolutePath() == cleanAbsolute(root) && name.match(info.fileName()).hasMatch() &&
           entryType(info.absoluteFilePath()) == EntryType::Directory;
}

// Sources only help the photograph search, so a missing, unparsable or non-list field gives an
// empty list instead of an error, and entries that are not https texts are skipped.
QStringList researchSourcesOf(const Plant& plant)
{
    QStringList out;
    const std::optional<QString> text = plant.fields.find(QStringLiteral("_research_sources"));
    if (!text)
        return out;
    try {
        const Json list = json::parse(*text, QStringLiteral("research sources"));
        if (!list.is_array())
            return out;
        for (const Json& item : list)
            if (item.is_string() && json::toQString(item).startsWith(QLatin1String("https://")))
                out.append(json::toQString(item));
    } catch (const std::exception&) {
        return {};
    }
    return out;
}

// The counterpart of load(): a member renamed here must be renamed there too.
Json draftJson(const ResearchDraft& draft)
{
    Json photos = Json::array();
    for (const ResearchPhoto& p : draft.photos) {
        Json o = Json::object();
        o["category"] = p.category.toStdString();
        o["sourceUrl"] = p.sourceUrl.toStdString();
        o["pageUrl"] = p.pageUrl.toStdString();
        o["author"] = p.author.toStdString();
        o["license"] = p.license.toStdString();
        o["licenseUrl"] = p.licenseUrl.toStdString();
        o["file"] = p.file.toStdString();
        o["extension"] = p.extension.toStdString();
        photos.push_back(std::move(o));
    }
    Json out = Json::object();
    out["plant"] = draft.plant.toJson();
    out["warnings"] = draft.warnings.toStdString();
    out["temporaryPhotos"] = draft.temporaryPhotos.toStdString();
    out["photos"] = std::move(photos);
    return out;
}

ResearchDraft run(std::shared_ptr<HttpClient> http, const std::atomic_bool* cancel, const ResearchJobInput& input,
                  const ResearchProgress& onProgress)
{
    auto report = [&](int percent, const QString& stage) {
        if (onProgress)
            onProgress(percent, stage);
    };
    // An empty kind means a plant. Other kinds use researchOther(), which gets no progress
    // callback, so their bar stays at 3 until the photographs begin at 80.
    const bool isPlant = input.kind.isEmpty() || input.kind == EntryTypes::Plant;
    const QString kind = isPlant ? EntryTypes::Plant : input.kind;
    report(3, QStringLiteral("Checking NC State Extension Plant Toolbox"));
    NewPlantResearch research(http, cancel);
    ResearchDraft draft;
    if (isPlant) {
        draft.plant = research.research(input.apiKey, input.deviceId, input.latin, input.model, input.id, onProgress);
        draft.plant.traits = inferTraits(draft.plant.fields, draft.plant.traits);
    } else {
        draft.plant = research.researchOther(input.apiKey, input.deviceId, kind, input.model, input.latin, input.id);
    }

    report(80, QStringLiteral("Collecting botanical photographs"));
    PhotoResearch photos(http, cancel);
    // From here a failed photograph search no longer costs the researched entry: it becomes a
    // warning in the draft.
    try {
        PhotoResearchResult found = photos.collect(
            input.latin, researchSourcesOf(draft.plant), input.root, std::nullopt, kind, [&](int done, int total) {
                // Maps the search onto 80 to 98. With 3 of 7 checked, 3 * 18 / 7 is 7 in whole
                // numbers, so 87 is reported. The test for zero avoids a division by zero.
                if (total > 0)
                    report(80 + (done * 18) / total, QStringLiteral("Photographs: ") + QString::number(done) +
                                                         QStringLiteral(" of ") + QString::number(total) +
                                                         QStringLiteral(" checked"));
            });
        // The origin marks and removed credits are applied when the entry is saved, for the photographs kept.
        draft.photos = found.photos;
        draft.warnings = found.warnings.join(QLatin1Char('\n'));
        draft.temporaryPhotos = found.folder;
    } catch (const HttpError& error) {
        // A cancel is passed on so that no draft is written; other HTTP failures continue with a
        // warning.
        if (error.kind() == HttpError::Kind::Cancelled)
            throw;
        draft.warnings = QStringLiteral("Photograph collection failed: ") + withoutFullStop(error.sentence()) +
                         QStringLiteral(". Add photos manually.");
        // This name does not fit the ai-images- pattern, so later steps neither delete the folder
        // nor accept photographs from it.
        draft.temporaryPhotos = input.root + QStringLiteral("/unused-ai-images");
    } catch (const AppError& error) {
        draft.warnings = QStringLiteral("Photograph collection failed: ") + withoutFullStop(error.sentence()) +
                         QStringLiteral(". Add photos manually.");
        draft.temporaryPhotos = input.root + QStringLiteral("/unused-ai-images");
    }

    report(99, QStringLiteral("Preparing draft for review"));
    // The photographs' folder is kept only once the draft that names it is written; the folder of a draft
    // this one replaces goes then.
    auto removeFolder = [&](const QString& folder) {
        // A folder that cannot be removed is left behind, since that must not turn a finished
        // draft into a failure or hide the error being passed on.
        try {
            if (isTemporaryPhotoFolder(input.root, folder))
                FileOps::removeTree(cleanAbsolute(folder));
        } catch (const std::exception&) {
        }
    };
    // The earlier draft's folder has to be read before the write below replaces the file that
    // names it. If that draft is unreadable, its folder is left alone.
    std::optional<QString> replaced;
    try {
        if (const std::optional<ResearchDraft> earlier = load(input.root))
            replaced = earlier->temporaryPhotos;
    } catch (const std::exception&) {
    }
    try {
        // The last point at which a cancel takes effect; it goes through the same cleanup as a
        // failed write.
        if (cancel && cancel->load())
            throw HttpError(HttpError::Kind::Cancelled, QStringLiteral("The request was cancelled."));
        FileOps::writeAtomic(draftFile(input.root), json::compactUtf8(draftJson(draft)));
    } catch (...) {
        // No draft on disk names the new folder, so nothing could find it later.
        removeFolder(draft.temporaryPhotos);
        throw;
    }
    // Both paths are cleaned first, so the new folder is not deleted when the old draft names it
    // in another spelling.
    if (replaced && cleanAbsolute(*replaced) != cleanAbsolute(draft.temporaryPhotos))
        removeFolder(*replaced);
    FileOps::removeFile(failureFile(input.root), true);
    report(100, QStringLiteral("New plant entry ready for review!"));
    return draft;
}

// Returns nothing only when the file is absent. A malformed draft throws, while a photograph whose
// file fails the checks is just left out, so the entry can still be reviewed.
std::optional<ResearchDraft> load(const QString& root)
{
    const QString path = draftFile(root);
    const EntryType type = entryType(path);
    if (type == EntryType::Absent)
        return std::nullopt;
    if (type != EntryType::File)
        throw FormatError(QStringLiteral("The research draft is not a regular file."));
    const Json data = json::parse(FileOps::readFile(path, MaxDraftBytes), QStringLiteral("research draft"));
    if (!data.is_object())
        throw FormatError(QStringLiteral("The research draft is not a JSON object."));
    ResearchDraft draft;
    const auto text = [&](const char* name, const QString& fallback) {
        const auto it = data.find(name);
        if (it == data.end())
            return fallback;
        if (!it->is_string())
            throw FormatError(QStringLiteral("The research draft member \"") + QString::fromLatin1(name) +
                              QStringLiteral("\" is not text."));
        return json::toQString(*it);
    };
    draft.warnings = text("warnings", QString());
    // A draft without this member falls back to the root, which fails the folder test, so its
    // photographs are ignored and nothing is deleted on its behalf.
    draft.temporaryPhotos = text("temporaryPhotos", root);
    const auto plant = data.find("plant");
    if (plant == data.end() || !plant->is_object())
        throw FormatError(QStringLiteral("The research draft has no entry."));
    draft.plant = Plant::fromJson(*plant);

    const auto photos = data.find("photos");
    if (photos != data.end() && !photos->is_array())
        throw FormatError(QStringLiteral("The research draft photographs are not a list."));
    // Photographs are trusted only inside the draft's own temporary folder.
    const bool ownFolder = isTemporaryPhotoFolder(root, draft.temporaryPhotos);
    const QString folder = cleanAbsolute(draft.temporaryPhotos);
    if (photos == data.end())
        return draft;
    for (const Json& item : *photos) {
        if (!item.is_object())
            throw FormatError(QStringLiteral("The research draft has a photograph that is not an object."));
        for (const char* name : PhotoMembers)
            if (!item.contains(name) || !item[name].is_string())
                throw FormatError(QStringLiteral("The research draft has a photograph without \"") +
                                  QString::fromLatin1(name) + QStringLiteral("\"."));
        ResearchPhoto p{json::toQString(item["category"]), json::toQString(item["sourceUrl"]),
                        json::toQString(item["pageUrl"]),  json::toQString(item["author"]),
                        json::toQString(item["license"]),  json::toQString(item["licenseUrl"]),
                        json::toQString(item["file"]),     json::toQString(item["extension"])};
        if (!ownFolder || p.file.isEmpty())
            continue;
        const QFileInfo info(cleanAbsolute(p.file));
        // The photograph must lie directly in the draft's folder. "/lib/ai-images-42/../x.jpg"
        // cleans to "/lib/x.jpg", whose parent is "/lib", so it is skipped.
        if (info.absolutePath() != folder || entryType(info.absoluteFilePath()) != EntryType::File)
            continue;
        // The type comes from the file's bytes and replaces the stored extension; a file of no
        // recognised type is skipped.
        const std::optional<QString> extension = PhotoResearch::extensionForBytes(head(info.absoluteFilePath()));
        if (!extension)
            continue;
        p.file = info.absoluteFilePath();
        p.extension = *extension;
        draft.photos.append(p);
    }
    return draft;
}

void discard(const QString& root)
{
    std::optional<QString> folder;
    try {
        if (const std::optional<ResearchDraft> draft = load(root))
            folder = draft->temporaryPhotos;
    } catch (const std::exception&) {
        // An unreadable draft is still removed; only its folder stays, as nothing names it reliably.
    }
    // The draft goes first, so an interruption never leaves a draft naming photographs that are gone.
    FileOps::removeFile(draftFile(root), true);
    FileOps::removeFile(failureFile(root), true);
    // The folder name comes from a file, so it is tested again before the recursive delete.
    if (folder && isTemporaryPhotoFolder(root, *folder))
        FileOps::removeTree(cleanAbsolute(*folder));
}

void clearFailure(const QString& root)
{
    FileOps::removeFile(failureFile(root), true);
}

void writeFailure(const QString& root, const QString& text)
{
    FileOps::writeAtomic(failureFile(root), text.toUtf8());
}

// A note that is absent, not a regular file or unreadable within 64 KiB counts as no failure. An
// empty note still returns a value, an empty text.
std::optional<QString> readFailure(const QString& root)
{
    const QString path = failureFile(root);
    if (entryType(path) != EntryType::File)
        return std::nullopt;
    try {
        return QString::fromUtf8(FileOps::readFile(path, 64 * 1024)).trimmed();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace ResearchJobs
