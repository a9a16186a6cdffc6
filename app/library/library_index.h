#pragma once
#include "library/library_sort.h"

#include <QList>
#include <QString>
#include <QVector>

struct Plant;

// The library list's data prepared once per data change: every entry's placement, its lower-cased
// search text and the sorted order. A search then only scans the prepared texts, and since filtering
// keeps the sorted order, nothing is sorted per keystroke.
class LibraryIndex {
public:
    struct Entry {
        QString id;
        QString latin;
        QString common;
        LibraryPlacement placement;
        QString latinLower;
        // Lower-cased Latin name, common name, every field value and every trait value, each
        // followed by a separator that a trimmed query never contains.
        QString searchText;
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

    const QVector<Entry>& entries() const { return entries_; }
    // Indexes of all entries in list order.
    const QVector<int>& sorted() const { return sorted_; }

    // The search query of a search-field text: lower-cased and trimmed.
    static QString queryOf(const QString& searchText);
    // Whether the entry passes a query made by queryOf (the empty query passes everything).
    bool matches(int entry, const QString& query) const;
    // Indexes of the entries that pass `query`, in list order.
    QVector<int> filter(const QString& query) const;
    // Groups sorted entry indexes into groups and subgroups in order of first appearance.
    QList<Section> sections(const QVector<int>& sortedEntries) const;

private:
    QVector<Entry> entries_;
    QVector<int> sorted_;
};
