/*
 * Turns a seed into plant, disease, insect and weed entries, and then into a stored library with
 * photographs. The entries draw on one random generator that is passed down through the helpers,
 * so adding, removing or reordering a draw changes what follows it for the same seed. An entry
 * gets its kind and a unique name first, then field texts and sources, and last the traits
 * inferred from those texts. The storing step takes the finished list, gives each entry a new id,
 * saves it and only then attaches its photographs. Those are painted from seeds of a second
 * generator.
 */
#include "sample_library.h"

#include "core/json.h"
#include "library/trait_inference.h"
#include "sample_texts.h"
#include "storage/entry_types.h"
#include "storage/nc_cpp_batches.h"
#include "storage/photo.h"
#include "storage/storage.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>

namespace {

using sample::Profile;

// An empty list gives a null string and uses no draw. setText() relies on that null to leave a
// field alone.
QString pick(QRandomGenerator& rng, const QStringList& list)
{
    return list.isEmpty() ? QString() : list[int(rng.bounded(int(list.size())))];
}

// Runs of other characters become one hyphen, with none at either end: "Acer rubrum 'October
// Glory'" gives "acer-rubrum-october-glory". Accented letters count as letters and stay.
QString slugOf(const QString& name)
{
    QString slug;
    for (const QChar c : name.toLower()) {
        if (c.isLetterOrNumber())
            slug += c;
        else if (!slug.isEmpty() && !slug.endsWith(u'-'))
            slug += u'-';
    }
    while (slug.endsWith(u'-'))
        slug.chop(1);
    return slug;
}

// Names of the course list by section, loaded once.
const QHash<QString, QList<NcCppEntry>>& courseNames()
{
    // Built on the first call and kept for the rest of the run, so a course list loaded again
    // later would not show here.
    static const QHash<QString, QList<NcCppEntry>> bySection = [] {
        if (NcCppBatches::entries().isEmpty())
            NcCppBatches::load();
        QHash<QString, QList<NcCppEntry>> out;
        for (const NcCppEntry& e : NcCppBatches::entries()) {
            out[e.section].append(e);
            // The QString() key collects the entries of all sections. generateSamplePlants() falls
            // back to it when a profile's section has no names of its own.
            out[QString()].append(e);
        }
        return out;
    }();
    return bySection;
}

// Makes a name unique per kind: a cultivar name for a repeated plant, a number after that.
QString uniqueName(QSet<QString>& used, const QString& kind, const QString& base, bool cultivar, int& serial)
{
    QString name = base;
    int round = 0;
    // The key joins kind and lower-case name, so two kinds may share a name but a change of case
    // does not make a new one. Candidates are built from the base, so suffixes do not pile up. A
    // repeated plant tries the cultivars in turn, starting at serial; once they are used up it
    // gets " (sample N)", where N grows across the whole run and so ends the loop.
    while (used.contains(kind + u':' + name.toLower())) {
        const auto& names = sample::cultivars();
        if (cultivar && round < names.size())
            name = base + QStringLiteral(" '") + names[(serial + round) % names.size()] + u'\'';
        else
            name = base + QStringLiteral(" (sample ") + QString::number(++serial) + u')';
        ++round;
    }
    used.insert(kind + u':' + name.toLower());
    return name;
}

// Null means nothing was picked and keeps the field as it was. An empty string that is not null is
// still written.
void setText(Plant& plant, int field, const QString& text)
{
    if (!text.isNull())
        plant.setField(field, text);
}

// Returns the list as JSON text, because the caller stores it as one field value. The serial is
// the entry's index, so entries 3, 10, 17 and so on get the extra source, and entry 10 ends in
// 280010.
QString researchSources(QRandomGenerator& rng, const QString& latin, int serial)
{
    const QString slug = slugOf(latin);
    Json sources = Json::array();
    sources.push_back(json::str(QStringLiteral("https://plants.ces.ncsu.edu/plants/") + slug + u'/'));
    if (rng.bounded(2) == 0)
        sources.push_back(json::str(QStringLiteral("https://en.wikipedia.org/wiki/") + slug));
    // Only some entries cite this source; no other text of the library names it.
    if (serial % 7 == 3)
        sources.push_back(json::str(QStringLiteral("https://www.") + sampleOnlySourceWord() +
                                    QStringLiteral(".org/PlantFinder/PlantFinderDetails.aspx?taxonid=") +
                                    QString::number(280000 + serial)));
    return json::compactText(sources);
}

void fillPlantFields(Plant& p, QRandomGenerator& rng, const Profile& profile, bool sparse)
{
    // The profile's own texts go in before the loop, which skips fields already present. That is
    // how fields 8 and 9 keep the profile's text instead of a general phrase.
    setText(p, 5, pick(rng, profile.habit));
    setText(p, 6, pick(rng, profile.foliage));
    setText(p, 8, pick(rng, profile.lifeCycle));
    setText(p, 9, pick(rng, profile.season));
    const QString genus = p.latin.section(u' ', 0, 0);
    setText(p, 3, sample::familyOf(genus));
    for (int field = 7; field <= 56; ++field) {
        const QStringList& choices = sample::phrases(field);
        if (choices.isEmpty() || p.fields.contains(QString::number(field)))
            continue;
        // A sparse entry leaves most descriptive fields empty, as a half-finished portfolio would.
        if (sparse && rng.bounded(4) != 0)
            continue;
        // Fields 27 to 33 are filled for woody profiles only.
        if (!profile.woody && (field >= 27 && field <= 33))
            continue;
        QString text = pick(rng, choices);
        // The extra draw happens at this field alone, and about one text in three gets the suffix.
        if (field == 22 && rng.bounded(3) == 0)
            text += QStringLiteral(", simple leaves");
        if (field == 36 && rng.bounded(5) == 0)
            text = QStringLiteral("N/A");
        setText(p, field, text);
    }
    // Must follow the loop, which fills field 17, since this adds a sentence to the text found
    // there.
    if (!sparse)
        setText(p, 17, p.field(17) + QStringLiteral(" Common in ") + pick(rng, sample::phrases(7)) + u'.');
}

void fillPestFields(Plant& p, QRandomGenerator& rng, const sample::NamedPest& pest)
{
    // These keys are names, not numbers, so they go straight into the map; setField() takes a
    // field number.
    p.fields.insert(QStringLiteral("_other_symptoms"), pest.detail);
    p.fields.insert(QStringLiteral("_other_hosts"), pest.hosts);
    p.fields.insert(QStringLiteral("_other_management"),
                    pick(rng, {QStringLiteral("Remove and destroy affected parts; improve air circulation."),
                               QStringLiteral("Scout weekly; treat only when thresholds are reached."),
                               QStringLiteral("Hand-pull before seed set; mulch beds to suppress seedlings."),
                               QStringLiteral("Encourage natural enemies; avoid broad-spectrum sprays.")}));
    setText(p, 17, pest.detail + u'.');
}

} // namespace

QString sampleOnlySourceWord()
{
    return QStringLiteral("missouribotanicalgarden");
}

QList<Plant> generateSamplePlants(int entryCount, quint32 seed, const QString& deviceId)
{
    QRandomGenerator rng(seed);
    const auto& names = courseNames();
    const auto& profiles = sample::profiles();
    QHash<QString, int> nextName; // section → next index into its course names
    QSet<QString> used;
    QList<Plant> out;
    out.reserve(entryCount);
    int serial = 0;
    const qint64 baseTime = 1735689600000000LL; // 2025-01-01, so a seed always gives the same entries
    for (int i = 0; i < entryCount; ++i) {
        // The first entries walk through the profiles in order, one each. After that a weighted
        // draw decides, so a count below profiles.size() covers only the start of the list.
        const int profileIndex = i < profiles.size() ? i : sample::weightedProfile(rng.generateDouble());
        const Profile& profile = profiles[profileIndex];
        Plant p;
        // Eight hex digits of the seed and 24 from the index make 32 characters. Seed 2025 gives
        // "000007e9"; index 0 then ends in 1 and index 1 in "9e3779b2". The 64-bit product does
        // not wrap for an int index, so ids within a run differ.
        p.id =
            QStringLiteral("%1%2").arg(seed, 8, 16, QChar(u'0')).arg(quint64(i) * 2654435761u + 1, 24, 16, QChar(u'0'));
        p.traits = Traits::empty();
        // Times are in microseconds, so entries lie one minute apart in list order.
        p.createdAt = baseTime + qint64(i) * 60000000LL;
        p.updatedAt = p.createdAt;
        p.updatedBy = deviceId;
        EntryTypes::setKind(p, profile.kind);
        const bool sparse = rng.bounded(10) == 0;
        if (profile.kind == EntryTypes::Plant) {
            const QList<NcCppEntry>& list = names.value(profile.section, names.value(QString()));
            int& at = nextName[profile.section];
            // The counter moves on by one per entry and the draw adds 0 to 2, so counter 4 picks
            // index 4, 5 or 6, wrapping at the end. Neighbours can hit the same name, which
            // uniqueName() resolves. The list must not be empty, as its size is the divisor.
            const NcCppEntry& source = list[(at++ + int(rng.bounded(3))) % list.size()];
            p.setField(2, uniqueName(used, profile.kind, source.scientificName, true, serial));
            // Some students leave the common name for later.
            p.setField(4, rng.bounded(12) == 0 ? QString() : source.commonName);
            fillPlantFields(p, rng, profile, sparse);
        } else {
            const auto& pests = profile.kind == EntryTypes::Disease  ? sample::diseases()
                                : profile.kind == EntryTypes::Insect ? sample::insects()
                                                                     : sample::weeds();
            const sample::NamedPest& pest = pests[int(rng.bounded(int(pests.size())))];
            p.setField(2, uniqueName(used, profile.kind, pest.name, false, serial));
            p.setField(4, pest.common);
            fillPestFields(p, rng, pest);
            // Comes after fillPestFields(), so the pest text in field 17 is already there and the
            // loop leaves it. Passing true for sparse also keeps the closing sentence from being
            // added to it.
            if (profile.kind == EntryTypes::Weed)
                fillPlantFields(p, rng, profile, true);
        }
        p.fields.insert(QStringLiteral("_research_sources"), researchSources(rng, p.latin, i));
        if (rng.bounded(3) == 0)
            p.fields.insert(QStringLiteral("_name_status"), QStringLiteral("accepted"));
        // Has to wait until the field texts are complete, because the traits are inferred from
        // them.
        p.traits = inferTraits(p.fields, p.traits);
        if (profile.kind == EntryTypes::Plant && rng.bounded(3) == 0) {
            static const QStringList moisture = {QStringLiteral("Dry"), QStringLiteral("Medium"),
                                                 QStringLiteral("Wet")};
            p.traits.set(QStringLiteral("Soil moisture"), {pick(rng, moisture)});
        }
        out.append(std::move(p));
    }
    return out;
}

SampleLibraryResult generateSampleLibrary(PlantStorage& storage, int entryCount, int photosPerEntry, quint32 seed,
                                          QSize photoSize)
{
    SampleLibraryResult result;
    QList<Plant> plants = generateSamplePlants(entryCount, seed, storage.deviceId());
    const QStringList& categories = PhotoCategories::all();
    // Changing the seed keeps the photograph seeds from repeating the number sequence that shaped
    // the entries.
    QRandomGenerator rng(seed ^ 0x5eed);
    for (Plant& plant : plants) {
        // Replaces the id derived from the seed, so filling one library twice with the same seed
        // does not reuse ids. It must happen before the save and the photographs.
        plant.id = PlantStorage::randomId();
        storage.save(plant, QStringLiteral("sample"));
        ++result.entries;
        for (int k = 0; k < photosPerEntry; ++k) {
            // With more photographs than categories, the count wraps and starts again at the first
            // category.
            const QString category = categories[k % categories.size()];
            const QByteArray bytes =
                generateSamplePhoto(plant, category, rng.generate(), photoSize.width(), photoSize.height());
            // JPEG data begins with FF D8, so the extension follows the bytes actually written and
            // need not repeat the painter's choice of format.
            const QString extension = bytes.startsWith("\xFF\xD8") ? QStringLiteral("jpg") : QStringLiteral("png");
            // The number runs through the whole library: at two photographs per entry, the second
            // entry starts with 3.
            const QString credit = QStringLiteral("Sample photograph %1, CC BY 4.0").arg(result.photos + 1);
            storage.addPhoto(plant, category, bytes, extension, credit,
                             QStringLiteral("https://commons.wikimedia.org/wiki/File:") + slugOf(plant.latin) +
                                 QStringLiteral(".jpg"));
            ++result.photos;
        }
    }
    return result;
}
