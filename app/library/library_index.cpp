#include "library/library_index.h"

#include "storage/plant.h"

#include <algorithm>

namespace {

// Separates the texts of one entry inside its search text, so a query never matches across two of them.
// A noncharacter: it does not occur in typed text, while field texts may well hold line breaks.
constexpr char16_t Separator = u'\uFFFF';

void appendPart(QString& out, const QString& text)
{
    out += text.toLower();
    out += QChar(Separator);
}

} // namespace

void LibraryIndex::setPlants(const QList<Plant>& plants)
{
    entries_.clear();
    entries_.reserve(plants.size());
    for (const Plant& plant : plants) {
        Entry e;
        e.id = plant.id;
        e.latin = plant.latin;
        e.common = plant.common;
        e.placement = LibrarySort::locate(plant);
        e.latinLower = plant.latin.toLower();
        QString& text = e.searchText;
        appendPart(text, plant.latin);
        appendPart(text, plant.common);
        for (const auto& field : plant.fields)
            appendPart(text, field.second);
        for (int t = 0; t < Traits::Count; ++t)
            for (const QString& value : plant.traits.at(t))
                appendPart(text, value);
        text.squeeze();
        entries_.append(std::move(e));
    }
    sorted_.resize(entries_.size());
    for (int i = 0; i < sorted_.size(); ++i)
        sorted_[i] = i;
    std::sort(sorted_.begin(), sorted_.end(), [this](int a, int b) {
        const Entry& ea = entries_[a];
        const Entry& eb = entries_[b];
        return LibrarySort::compare(ea.placement, ea.latinLower, ea.id, eb.placement, eb.latinLower, eb.id) < 0;
    });
}

QString LibraryIndex::queryOf(const QString& searchText)
{
    return searchText.toLower().trimmed();
}

bool LibraryIndex::matches(int entry, const QString& query) const
{
    if (query.isEmpty())
        return true;
    const Entry& e = entries_[entry];
    // A query holding the separator itself can only match inside a single text: check the parts.
    if (!query.contains(QChar(Separator)))
        return e.searchText.contains(query, Qt::CaseSensitive);
    for (QStringView part : QStringView(e.searchText).split(QChar(Separator)))
        if (part.contains(query, Qt::CaseSensitive))
            return true;
    return false;
}

QVector<int> LibraryIndex::filter(const QString& query) const
{
    if (query.isEmpty())
        return sorted_;
    QVector<int> out;
    for (int i : sorted_)
        if (matches(i, query))
            out.append(i);
    return out;
}

QList<LibraryIndex::Section> LibraryIndex::sections(const QVector<int>& sortedEntries) const
{
    QList<Section> out;
    for (int i : sortedEntries) {
        const LibraryPlacement& p = entries_[i].placement;
        if (out.isEmpty() || out.last().group != p.group)
            out.append(Section{p.group, 0, {}});
        Section& section = out.last();
        if (section.subsections.isEmpty() || section.subsections.last().name != p.subgroup)
            section.subsections.append(Subsection{p.subgroup, {}});
        section.subsections.last().entries.append(i);
        ++section.count;
    }
    return out;
}
