#pragma once
#include "library/library_sort.h"
#include "storage/plant.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QVector>

// The library list's data prepared once per data change: every entry's placement, the sorted order
// and one search text for the whole library. A keystroke then scans that text once, and since the
// text is laid out in list order, the entries it finds come out sorted: nothing is sorted, located or
// lower-cased per keystroke.
//
// The search text holds, per entry in list order, the lower-cased Latin name, common name, every
// field value (reserved keys included) and every trait value as UTF-8, each followed by the byte 0xFF,
// which UTF-8 never contains, so a match never spans two texts. UTF-8 keeps substring matches
// exact; the few entries whose texts are not valid UTF-16 are checked text by text instead. The text
// is kept in chunks of a few hundred entries, so an entry whose text changes moves only the bytes of
// its own chunk, whatever the size of the library.
class LibraryIndex {
public:
    struct Entry {
        QString id;
        QString latin;
        QString common;
        LibraryPlacement placement;
        QString latinLower;
    };

    // Entries of one subgroup, as indexes into entries(), in sorted order.
    struct Subsection {
        QString name; // empty for groups without subgroups
        QVector<int> entries;
    };
    struct Section {
        QString group;
        int count = 0;
        QList<Subsection> subsections;
    };

    LibraryIndex() = default;
    explicit LibraryIndex(const QList<Plant>& plants) { setPlants(plants); }

    // Prepares the entries of `plants` (the live entries, in any order).
    void setPlants(const QList<Plant>& plants);

    // Where one entry stood in list order before an update and where it stands after (-1: absent).
    struct Move {
        int from = -1;
        int to = -1;
    };
    // Updates one entry alone: `plants` is the list last prepared with the entry at `removedAt` taken
    // out (-1: none) and then one put in at `insertedAt` (-1: none), the other entries unchanged. Entry
    // indexes after either place shift as the list's do; nothing else is prepared again. An entry
    // replaced where it stands in both orders costs the same at any library size.
    Move moveEntry(const QList<Plant>& plants, int removedAt, int insertedAt);
    // Lets go of the shared entry list so its owner can change it in place; moveEntry or setPlants
    // follows before the next search.
    void releasePlants() { plants_ = {}; }

    const QVector<Entry>& entries() const { return entries_; }
    // Indexes of all entries in list order.
    const QVector<int>& sorted() const { return sorted_; }

    // The search query of a search-field text: lower-cased and trimmed.
    static QString queryOf(const QString& searchText);
    // The search rule itself, text by text: whether `query` (from queryOf) is part of the lower-cased
    // Latin name, common name, a field value or a trait value of `plant`. Empty passes everything.
    static bool matches(const Plant& plant, const QString& query);
    // Indexes of the entries that pass `query`, in list order.
    QVector<int> filter(const QString& query) const;
    // Groups sorted entry indexes into groups and subgroups in order of first appearance.
    QList<Section> sections(const QVector<int>& sortedEntries) const;

    // Entries per chunk of the search text as prepared; a chunk grows to twice that before it splits.
    static constexpr int ChunkEntries = 256;

private:
    // The search texts of consecutive entries in list order.
    struct TextChunk {
        QByteArray text;
        QVector<qsizetype> starts; // where each entry's text starts in `text`; one more at the end
        int count() const { return int(starts.size()) - 1; }
    };

    // Prepares `plants` from the previous preparation when nearly all entries are unchanged; false
    // (nothing changed) when it is better prepared afresh.
    bool updateFrom(const QList<Plant>& plants);
    // The list position of `entry` (an index into entries_), found by its place in the order.
    int positionOf(int entry) const;
    // The chunk holding list position `k` (for k == count, the last chunk).
    int chunkOf(int k) const;
    QByteArrayView textAt(int k) const;
    void replaceText(int k, const QByteArray& segment);
    void removeText(int k);
    void insertText(int k, const QByteArray& segment);

    QList<Plant> plants_; // shared with the caller's list, for the text-by-text check
    QVector<Entry> entries_;
    QVector<int> sorted_;
    QVector<TextChunk> chunks_;  // search texts of all entries in list order
    QVector<int> chunkFirst_{0}; // list position of each chunk's first entry; one more at the end
    QVector<int> textByText_;    // list positions of entries checked with matches() instead
};
