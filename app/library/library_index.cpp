/*
 * Keeps a plant list in sorted order and answers text searches on it with a byte search over
 * prepared lower-case UTF-8. setPlants first lets updateFrom reuse what an earlier list left
 * behind and otherwise builds everything anew; moveEntry applies the change of a single entry. Two
 * numberings run through the code: an entry index counts in plants_ and entries_, while a list
 * position counts in sorted_, the chunks and textByText_. The search text is cut into chunks in
 * list order, so edits shift offsets within one chunk only. Entries whose text cannot be prepared
 * have an empty segment there, and filter compares them string by string.
 */
#include "library/library_index.h"

#include "core/parallel_for.h"
#include "library/byte_search.h"

#include <QHash>
#include <algorithm>

namespace {

// Ends every text inside the search text; never part of UTF-8.
constexpr char Separator = char(0xFF);

// Appends the lower-cased text as UTF-8; false (and nothing reliable appended) when the text is not
// valid UTF-16. Plain ASCII, by far the most common, is lowered here byte by byte (the same result as
// full Unicode lower-casing); anything else goes through the full lower-casing.
bool appendLowered(QByteArray& out, const QString& text)
{
    const char16_t* c = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    // The OR of all code units stays below 0x80 only when each one is ASCII, so a single test
    // after the loop decides for the whole text.
    char16_t any = 0;
    for (qsizetype i = 0; i < n; ++i)
        any |= c[i];
    if (any < 0x80) {
        const qsizetype at = out.size();
        // Grows once, by the text plus one byte for the separator, and is then filled through the
        // pointer.
        out.resize(at + n + 1);
        char* to = out.data() + at;
        for (qsizetype i = 0; i < n; ++i)
            to[i] = char(c[i] >= u'A' && c[i] <= u'Z' ? c[i] + (u'a' - u'A') : c[i]);
        to[n] = Separator;
        return true;
    }
    if (!QStringView(text).isValidUtf16())
        return false;
    // Lower-casing and encoding can both change the length, so this path appends the finished
    // bytes instead of sizing the buffer ahead.
    out.append(text.toLower().toUtf8());
    out.append(Separator);
    return true;
}

// The same for a text held as UTF-8 (always valid: the field maps hold nothing else).
void appendLowered(QByteArray& out, std::string_view utf8)
{
    unsigned char any = 0;
    for (char c : utf8)
        any |= static_cast<unsigned char>(c);
    if (any < 0x80) {
        const qsizetype at = out.size();
        const qsizetype n = qsizetype(utf8.size());
        out.resize(at + n + 1);
        char* to = out.data() + at;
        for (qsizetype i = 0; i < n; ++i)
            to[i] = utf8[size_t(i)] >= 'A' && utf8[size_t(i)] <= 'Z' ? char(utf8[size_t(i)] + ('a' - 'A'))
                                                                     : utf8[size_t(i)];
        to[n] = Separator;
        return;
    }
    out.append(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toLower().toUtf8());
    out.append(Separator);
}

// The search text of one entry; false when one of its texts is not valid UTF-16.
bool appendEntry(QByteArray& out, const Plant& plant)
{
    // Each text ends with its own separator, so a query cannot match across two of them: "rosa"
    // and "dog rose" are stored apart, and "adog" finds nothing. A false result can leave the
    // texts before the bad one in `out`; the callers cut them off or clear the buffer.
    bool ok = appendLowered(out, plant.latin) && appendLowered(out, plant.common);
    if (ok)
        plant.fields.forEachUtf8([&](std::string_view, std::string_view value) { appendLowered(out, value); });
    for (int t = 0; ok && t < Traits::Count; ++t)
        for (const QString& value : plant.traits.at(t))
            ok = ok && appendLowered(out, value);
    return ok;
}

} // namespace

bool LibraryIndex::updateFrom(const QList<Plant>& plants)
{
    // After one entry changed, nearly every entry is the one already prepared (the same shared data,
    // so the comparison is quick): those keep their placement and search text, only the others are
    // prepared, and the list order is merged instead of sorted again.
    const int count = int(plants.size());
    // Refusing is harmless at this point and at the later check, since no member has been changed
    // yet and setPlants goes on to build from the start.
    if (entries_.isEmpty() || count < 2000)
        return false;
    // The new list keeps the old one's order apart from the changed entries: each entry is looked for
    // just after the previous match first, and by identifier only when it is not there.
    QHash<QString, int> previous;
    // Tries `guess` and the place after it, so one entry gone from the new list is stepped over
    // without the hash. The hash is filled at the first miss and kept for later ones; an
    // identifier that is new gives -1.
    const auto oldIndexOf = [&](const QString& id, int guess) {
        for (int j = guess; j < qMin(int(entries_.size()), guess + 2); ++j)
            if (entries_[j].id == id)
                return j;
        if (previous.isEmpty()) {
            previous.reserve(entries_.size());
            for (int j = 0; j < entries_.size(); ++j)
                previous.insert(entries_[j].id, j);
        }
        return previous.value(id, -1);
    };
    QVector<int> reusedFrom(count, -1); // new index → old index
    QVector<int> oldToNew(entries_.size(), -1);
    int reused = 0;
    int guess = 0;
    for (int i = 0; i < count; ++i) {
        const Plant& plant = plants[i];
        const int j = oldIndexOf(plant.id, guess);
        // An old entry is handed out once at most: a second new entry with the same identifier is
        // prepared afresh. `guess` stays put here, so after an inserted entry the next one is
        // still found where it was expected.
        if (j < 0 || oldToNew[j] >= 0)
            continue;
        guess = j + 1;
        const Plant& old = plants_[j];
        // These four parts are what the search text is made of; the identifier already matched.
        if (old.latin == plant.latin && old.common == plant.common && old.fields == plant.fields &&
            old.traits == plant.traits) {
            reusedFrom[i] = j;
            oldToNew[j] = i;
            ++reused;
        }
    }
    // At most 64 entries may need preparing: with 2000 plants, at least 1936 must be reused.
    // Entries that only vanished from the old list do not count against this.
    if (reused < count - 64)
        return false; // many entries changed: prepared afresh on all threads

    QVector<Entry> entries(count);
    QVector<int> fresh;
    for (int i = 0; i < count; ++i) {
        if (reusedFrom[i] >= 0) {
            entries[i] = entries_[reusedFrom[i]];
        } else {
            const Plant& plant = plants[i];
            entries[i] = Entry{plant.id, plant.latin, plant.common, LibrarySort::locate(plant), plant.latin.toLower()};
            fresh.append(i);
        }
    }
    // Orders new entry indices by placement, then lower-cased Latin name, then identifier. The
    // sort and the merge below must use the same order.
    const auto before = [&entries](int a, int b) {
        const Entry& ea = entries[a];
        const Entry& eb = entries[b];
        return LibrarySort::compare(ea.placement, ea.latinLower, ea.id, eb.placement, eb.latinLower, eb.id) < 0;
    };
    std::sort(fresh.begin(), fresh.end(), before);
    QVector<int> kept;
    kept.reserve(reused);
    QVector<qsizetype> oldPosition(entries_.size());
    // Walking the old list order and translating to new indices leaves `kept` sorted, because
    // reused entries carry their sort keys over unchanged. Old entries without a new index drop
    // out.
    for (int k = 0; k < sorted_.size(); ++k) {
        oldPosition[sorted_[k]] = k;
        if (oldToNew[sorted_[k]] >= 0)
            kept.append(oldToNew[sorted_[k]]);
    }
    QVector<int> sorted(count);
    std::merge(kept.cbegin(), kept.cend(), fresh.cbegin(), fresh.cend(), sorted.begin(), before);

    // textByText_ holds list positions, which are about to change, so the mark is moved to the old
    // entry index, the key that reusedFrom leads to.
    QVector<bool> oldTextByText(entries_.size(), false);
    for (int k : std::as_const(textByText_))
        oldTextByText[sorted_[k]] = true;
    QVector<TextChunk> chunks;
    QVector<int> chunkFirst;
    QVector<int> textByText;
    for (int k = 0; k < count; ++k) {
        // A new chunk starts every ChunkEntries positions, after the previous one is closed with
        // its end offset. `starts` thus has one element more than the chunk has entries, and an
        // entry's length is the difference of two neighbours.
        if (k % ChunkEntries == 0) {
            if (!chunks.isEmpty())
                chunks.last().starts.append(chunks.last().text.size());
            chunks.append(TextChunk{});
            chunkFirst.append(k);
        }
        TextChunk& chunk = chunks.last();
        const qsizetype start = chunk.text.size();
        chunk.starts.append(start);
        const int i = sorted[k];
        const int j = reusedFrom[i];
        if (j >= 0) {
            // The start offset was already recorded, so such an entry keeps an empty segment and
            // the positions after it still line up.
            if (oldTextByText[j])
                textByText.append(k);
            else
                chunk.text.append(textAt(int(oldPosition[j])));
        } else if (!appendEntry(chunk.text, plants[i])) {
            // Drops whatever was appended before the invalid text, leaving an empty segment that
            // the byte search cannot hit.
            chunk.text.truncate(start);
            textByText.append(k);
        }
    }
    if (!chunks.isEmpty())
        chunks.last().starts.append(chunks.last().text.size());
    chunkFirst.append(count);
    // The members are replaced only now, because textAt and oldPosition above still read the old
    // chunks and order.
    plants_ = plants;
    entries_ = std::move(entries);
    sorted_ = std::move(sorted);
    chunks_ = std::move(chunks);
    chunkFirst_ = std::move(chunkFirst);
    textByText_ = std::move(textByText);
    return true;
}

void LibraryIndex::setPlants(const QList<Plant>& plants)
{
    if (updateFrom(plants))
        return;
    plants_ = plants;
    // Read through a const view only: the list is shared with the caller, and a non-const access
    // would copy it (from several threads at once).
    const QList<Plant>& source = plants_;
    const int count = int(plants.size());
    // Large libraries are prepared in slices on the worker pool; a slice writes only its own part.
    const int slices = count < 2000 ? 1 : defaultParallelism();
    // Rounds up so that no entry is left over: 5001 plants in 8 slices give 626 each, and the last
    // slice stops at `count` after 619.
    const int sliceSize = (count + slices - 1) / qMax(1, slices);
    auto eachSlice = [&](auto&& work) {
        if (slices == 1)
            work(0);
        else
            parallelFor(slices, slices, [&](qsizetype s) { work(int(s)); });
    };

    // Sized before the slices start, so each one only assigns to existing elements and none grows
    // the vector while others write.
    entries_.resize(count);
    eachSlice([&](int s) {
        for (int i = s * sliceSize; i < qMin(count, (s + 1) * sliceSize); ++i) {
            const Plant& plant = source[i];
            entries_[i] = Entry{plant.id, plant.latin, plant.common, LibrarySort::locate(plant), plant.latin.toLower()};
        }
    });

    sorted_.resize(count);
    for (int i = 0; i < count; ++i)
        sorted_[i] = i;
    const QVector<Entry>& entries = entries_;
    std::sort(sorted_.begin(), sorted_.end(), [&entries](int a, int b) {
        const Entry& ea = entries[a];
        const Entry& eb = entries[b];
        return LibrarySort::compare(ea.placement, ea.latinLower, ea.id, eb.placement, eb.latinLower, eb.id) < 0;
    });

    // Each chunk of the list order is prepared on its own, on whichever thread takes it.
    const QVector<int>& order = sorted_;
    const int chunkCount = (count + ChunkEntries - 1) / ChunkEntries;
    QVector<TextChunk> chunks(chunkCount);
    // One list per chunk, so threads never append to the same one. Joined in chunk order at the
    // end, they give ascending positions, which the binary searches in moveEntry rely on.
    QVector<QVector<int>> chunkTextByText(chunkCount);
    const auto prepareChunk = [&](qsizetype c) {
        TextChunk& chunk = chunks[c];
        const int begin = int(c) * ChunkEntries;
        const int end = qMin(count, begin + ChunkEntries);
        // Counts the field values and one separator for each; the flat amount per entry below is
        // for names and trait values. It only sizes the reservation, so a wrong estimate costs no
        // correctness.
        qsizetype estimate = 0;
        for (int k = begin; k < end; ++k)
            estimate += source[order[k]].fields.valueBytes() + source[order[k]].fields.size();
        chunk.text.reserve(estimate + (end - begin) * 48);
        chunk.starts.reserve(end - begin + 1);
        for (int k = begin; k < end; ++k) {
            const qsizetype start = chunk.text.size();
            chunk.starts.append(start);
            if (!appendEntry(chunk.text, source[order[k]])) {
                chunk.text.truncate(start);
                chunkTextByText[c].append(k);
            }
        }
        chunk.starts.append(chunk.text.size());
    };
    if (slices == 1) {
        for (int c = 0; c < chunkCount; ++c)
            prepareChunk(c);
    } else {
        parallelFor(chunkCount, slices, prepareChunk);
    }
    chunks_ = std::move(chunks);
    chunkFirst_.resize(chunkCount + 1);
    for (int c = 0; c < chunkCount; ++c)
        chunkFirst_[c] = c * ChunkEntries;
    // The extra last element holds the total, so a chunk's range always ends where the next
    // element begins. With no plants it is the only element, 0.
    chunkFirst_[chunkCount] = count;
    textByText_.clear();
    for (const QVector<int>& part : std::as_const(chunkTextByText))
        textByText_ += part;
}

int LibraryIndex::positionOf(int entry) const
{
    // The list order is strict (the identifier breaks ties), so the entry's own place is found by it.
    const Entry& e = entries_[entry];
    const QVector<Entry>& entries = entries_;
    const auto it = std::lower_bound(sorted_.cbegin(), sorted_.cend(), entry, [&entries, &e](int a, int) {
        const Entry& ea = entries[a];
        return LibrarySort::compare(ea.placement, ea.latinLower, ea.id, e.placement, e.latinLower, e.id) < 0;
    });
    if (it != sorted_.cend() && *it == entry)
        return int(it - sorted_.cbegin());
    // Reached when the binary search lands on another entry that compares equal, for example one
    // with the same identifier. An entry missing from the order would give sorted_.size().
    return int(std::find(sorted_.cbegin(), sorted_.cend(), entry) - sorted_.cbegin());
}

int LibraryIndex::chunkOf(int k) const
{
    // The closing total is left out of the search, so a position equal to the entry count falls
    // into the last chunk, as insertText needs when adding at the end. With firsts {0, 3, 5},
    // position 3 gives chunk 1, and so does 5. There must be at least one chunk.
    return int(std::upper_bound(chunkFirst_.cbegin(), chunkFirst_.cend() - 1, k) - chunkFirst_.cbegin()) - 1;
}

QByteArrayView LibraryIndex::textAt(int k) const
{
    const int c = chunkOf(k);
    const TextChunk& chunk = chunks_[c];
    const int local = k - chunkFirst_[c];
    // The view points into the chunk's own buffer and is valid only until that chunk's text
    // changes.
    return QByteArrayView(chunk.text.constData() + chunk.starts[local], chunk.starts[local + 1] - chunk.starts[local]);
}

void LibraryIndex::replaceText(int k, const QByteArray& segment)
{
    const int c = chunkOf(k);
    TextChunk& chunk = chunks_[c];
    const int local = k - chunkFirst_[c];
    const qsizetype length = chunk.starts[local + 1] - chunk.starts[local];
    chunk.text.replace(chunk.starts[local], length, segment);
    // Later offsets move by the difference in length: with starts {0, 10, 25}, replacing the first
    // entry by 12 bytes gives {0, 12, 27}.
    if (segment.size() != length)
        for (qsizetype j = local + 1; j < chunk.starts.size(); ++j)
            chunk.starts[j] += segment.size() - length;
}

void LibraryIndex::removeText(int k)
{
    const int c = chunkOf(k);
    TextChunk& chunk = chunks_[c];
    const int local = k - chunkFirst_[c];
    const qsizetype length = chunk.starts[local + 1] - chunk.starts[local];
    chunk.text.remove(chunk.starts[local], length);
    chunk.starts.remove(local);
    // Starts {0, 10, 25, 30} without the second entry become {0, 25, 30} and, less its 15 bytes,
    // {0, 10, 15}.
    for (qsizetype j = local; j < chunk.starts.size(); ++j)
        chunk.starts[j] -= length;
    for (qsizetype d = c + 1; d < chunkFirst_.size(); ++d)
        --chunkFirst_[d];
    // An emptied chunk would share its first position with the next one, so it goes together with
    // its element in chunkFirst_. The following chunks already start at the right position.
    if (chunk.count() == 0) {
        chunks_.remove(c);
        chunkFirst_.remove(c);
    }
}

void LibraryIndex::insertText(int k, const QByteArray& segment)
{
    // chunkOf cannot be used without a chunk, so the first entry creates one along with the
    // closing total.
    if (chunks_.isEmpty()) {
        chunks_.append(TextChunk{segment, {0, segment.size()}});
        chunkFirst_ = {0, 1};
        return;
    }
    const int c = chunkOf(k);
    TextChunk& chunk = chunks_[c];
    const int local = k - chunkFirst_[c];
    const qsizetype at = chunk.starts[local];
    chunk.text.insert(at, segment);
    chunk.starts.insert(local, at);
    // Starts {0, 10, 25} with 5 bytes inserted at the second place become {0, 10, 10, 25} and then
    // {0, 10, 15, 30}.
    for (qsizetype j = local + 1; j < chunk.starts.size(); ++j)
        chunk.starts[j] += segment.size();
    for (qsizetype d = c + 1; d < chunkFirst_.size(); ++d)
        ++chunkFirst_[d];
    if (chunk.count() > 2 * ChunkEntries) {
        // Split in two halves, so no chunk grows with the library.
        const int half = chunk.count() / 2;
        // The start of entry `half` ends the first part and is zero for the second: {0, 10, 25,
        // 30, 40} splits at 25 into {0, 10, 25} and {0, 5, 15}.
        const qsizetype cut = chunk.starts[half];
        TextChunk second;
        second.text = chunk.text.mid(cut);
        second.starts.reserve(chunk.starts.size() - half);
        for (qsizetype j = half; j < chunk.starts.size(); ++j)
            second.starts.append(chunk.starts[j] - cut);
        chunk.text.truncate(cut);
        chunk.starts.resize(half + 1);
        chunkFirst_.insert(c + 1, chunkFirst_[c] + half);
        // Comes last, because inserting into chunks_ can move its elements and leave `chunk`
        // dangling.
        chunks_.insert(c + 1, std::move(second));
    }
}

// `plants` is the list after the change; removedAt is an index in the old list and insertedAt one
// in the new, negative when that half does not apply. The result holds list positions: `from`
// before the removal, `to` after the insertion.
LibraryIndex::Move LibraryIndex::moveEntry(const QList<Plant>& plants, int removedAt, int insertedAt)
{
    Move move;
    if (removedAt >= 0 && removedAt == insertedAt) {
        // The entry changed where it stands: when it keeps its place in list order, only its own
        // placement and search text are replaced.
        const Plant& plant = plants[insertedAt];
        Entry entry{plant.id, plant.latin, plant.common, LibrarySort::locate(plant), plant.latin.toLower()};
        // Must run before entries_ changes, since positionOf searches with the old sort keys.
        const int k = positionOf(removedAt);
        const auto before = [&entry](const Entry& other) {
            return LibrarySort::compare(other.placement, other.latinLower, other.id, entry.placement, entry.latinLower,
                                        entry.id) < 0;
        };
        // The place is kept when the left neighbour still sorts before the new entry and the right
        // one does not; a missing neighbour sets no limit. Otherwise the entry is removed and
        // inserted again below.
        if ((k == 0 || before(entries_[sorted_[k - 1]])) &&
            (k + 1 == sorted_.size() || !before(entries_[sorted_[k + 1]]))) {
            QByteArray segment;
            const bool plain = appendEntry(segment, plant);
            if (!plain)
                segment.clear();
            replaceText(k, segment);
            // textByText_ gains or loses `k` only when the entry switches between prepared text
            // and comparison by string; no other position shifts here.
            const bool wasPlain = !textByText_.contains(k);
            if (wasPlain && !plain)
                textByText_.insert(std::lower_bound(textByText_.begin(), textByText_.end(), k) - textByText_.begin(),
                                   k);
            else if (!wasPlain && plain)
                textByText_.removeOne(k);
            entries_[insertedAt] = std::move(entry);
            plants_ = plants;
            return Move{k, k};
        }
    }
    if (removedAt >= 0) {
        const int k = positionOf(removedAt);
        move.from = k;
        removeText(k);
        sorted_.remove(k);
        // Entries behind the removed one move down by one index. Removing index 3 from the order
        // {5, 3, 1} leaves {5, 1}, which becomes {4, 1}.
        for (int& i : sorted_)
            i -= i > removedAt ? 1 : 0;
        textByText_.removeOne(k);
        for (int& position : textByText_)
            position -= position > k ? 1 : 0;
        entries_.remove(removedAt);
    }
    if (insertedAt >= 0) {
        // Makes room for the new index before the entry goes into entries_, so that the search
        // below reads the right entry for each element of sorted_.
        for (int& i : sorted_)
            i += i >= insertedAt ? 1 : 0;
        const Plant& plant = plants[insertedAt];
        entries_.insert(insertedAt,
                        Entry{plant.id, plant.latin, plant.common, LibrarySort::locate(plant), plant.latin.toLower()});
        const Entry& entry = entries_[insertedAt];
        const QVector<Entry>& entries = entries_;
        const int k =
            int(std::lower_bound(sorted_.cbegin(), sorted_.cend(), insertedAt,
                                 [&entries, &entry](int a, int) {
                                     const Entry& ea = entries[a];
                                     return LibrarySort::compare(ea.placement, ea.latinLower, ea.id, entry.placement,
                                                                 entry.latinLower, entry.id) < 0;
                                 }) -
                sorted_.cbegin());
        move.to = k;
        QByteArray segment;
        const bool plain = appendEntry(segment, plant);
        if (!plain)
            segment.clear();
        insertText(k, segment);
        sorted_.insert(k, insertedAt);
        // Positions from `k` on shift first; only then may `k` itself be added, or it would be
        // moved as well.
        for (int& position : textByText_)
            position += position >= k ? 1 : 0;
        if (!plain)
            textByText_.insert(std::lower_bound(textByText_.begin(), textByText_.end(), k) - textByText_.begin(), k);
    }
    plants_ = plants;
    return move;
}

QString LibraryIndex::queryOf(const QString& searchText)
{
    // Lower-cased like the prepared text. filter and matches do not lower the query themselves, so
    // they need it in this form.
    return searchText.toLower().trimmed();
}

bool LibraryIndex::matches(const Plant& plant, const QString& query)
{
    if (query.isEmpty())
        return true;
    if (plant.latin.toLower().contains(query) || plant.common.toLower().contains(query))
        return true;
    for (const auto& field : plant.fields)
        if (field.second.toLower().contains(query))
            return true;
    for (int t = 0; t < Traits::Count; ++t)
        for (const QString& value : plant.traits.at(t))
            if (value.toLower().contains(query))
                return true;
    return false;
}

// Returns entry indices in list order; an empty query gives the whole list.
QVector<int> LibraryIndex::filter(const QString& query) const
{
    if (query.isEmpty())
        return sorted_;
    QVector<int> out;
    // Such a query has no faithful UTF-8 form to search for, so each entry is compared as strings.
    if (!QStringView(query).isValidUtf16()) {
        for (int i : sorted_)
            if (matches(plants_[i], query))
                out.append(i);
        return out;
    }
    const QByteArray needle = query.toUtf8();
    QVector<int> positions; // list positions of the entries found
    for (int c = 0; c < chunks_.size(); ++c) {
        const TextChunk& chunk = chunks_[c];
        const char* text = chunk.text.constData();
        const qsizetype size = chunk.text.size();
        qsizetype from = 0;
        int local = 0;
        while (true) {
            // A hit lies within one entry, since each prepared text ends in a separator that the
            // needle cannot contain. With starts {0, 10, 10, 25}, a hit at 10 belongs to the third
            // entry, not the empty second, and the search goes on at 25.
            const qsizetype at = findBytes(text, size, from, needle.constData(), needle.size());
            if (at < 0)
                break;
            // The entry holding the match, then on to the next entry: one match is enough.
            local =
                int(std::upper_bound(chunk.starts.begin() + local, chunk.starts.end(), at) - chunk.starts.begin()) - 1;
            positions.append(chunkFirst_[c] + local);
            from = chunk.starts[local + 1];
        }
    }
    bool extra = false;
    for (int position : textByText_) {
        if (matches(plants_[sorted_[position]], query)) {
            positions.append(position);
            extra = true;
        }
    }
    // Hits from the chunks already ascend, so sorting is needed only when entries compared by
    // string were added behind them. Those have empty segments, so no position occurs twice.
    if (extra)
        std::sort(positions.begin(), positions.end());
    out.reserve(positions.size());
    for (int position : positions)
        out.append(sorted_[position]);
    return out;
}

// Expects entries in list order, as filter returns them: each is compared with the last section
// and subsection only, so a group met again later would open a second section.
QList<LibraryIndex::Section> LibraryIndex::sections(const QVector<int>& sortedEntries) const
{
    QList<Section> out;
    for (int i : sortedEntries) {
        const LibraryPlacement& p = entries_[i].placement;
        if (out.isEmpty() || out.last().group != p.group)
            out.append(Section{p.group, 0, {}});
        Section& section = out.last();
        // A new section has no subsections yet, so its first entry opens one even when the
        // subgroup name equals the previous section's last.
        if (section.subsections.isEmpty() || section.subsections.last().name != p.subgroup)
            section.subsections.append(Subsection{p.subgroup, {}});
        section.subsections.last().entries.append(i);
        ++section.count;
    }
    return out;
}
