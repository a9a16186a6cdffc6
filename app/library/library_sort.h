#pragma once
#include <QString>
#include <QStringList>

struct Plant;

// Where an entry sits in the library list: its group and subgroup and their sort positions.
struct LibraryPlacement {
    int groupOrder = 0;
    int subgroupOrder = 0;
    QString group;
    QString subgroup; // may be empty for groups without a subgroup list

    bool operator==(const LibraryPlacement& other) const = default;
};

// Groups entries the way the course groups plant materials, from catalogue fields 5, 6, 8 and 9 and
// the "Growth habit" and "Foliage habit" traits. Pure functions; safe from any thread.
class LibrarySort {
public:
    // The eleven groups in list order; "Other" holds diseases, insects and weeds.
    static const QStringList& groups();
    // The subgroups of a group in list order; empty for groups without a list.
    static const QStringList& subgroups(const QString& group);
    // The subgroup for entries of a listed group whose text names none of its subgroups.
    static const QString& unspecifiedSubgroup();

    static LibraryPlacement locate(const Plant& plant);

    // A total order: group, subgroup, Latin name ignoring case (UTF-16 code units), then id.
    // Negative when `a` sorts first.
    static int compare(const Plant& a, const Plant& b);
    // The same order for entries whose placement and lower-cased Latin name are already known.
    static int compare(const LibraryPlacement& pa, const QString& latinLowerA, const QString& idA,
                       const LibraryPlacement& pb, const QString& latinLowerB, const QString& idB);

    // Lower case, "-" and "_" as spaces, white-space runs as one space, trimmed.
    static QString _norm(const QString& text);
    // Whether `text` contains any of `words` as a plain, case-sensitive substring.
    static bool _has(const QString& text, const QStringList& words);
};
