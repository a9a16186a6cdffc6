#pragma once
#include "library/library_index.h"

#include <QAbstractListModel>
#include <QHash>
#include <QVector>

// The rows of the library list: headings and entry rows, flattened. Only the rows a view shows are
// ever painted (by LibraryRowDelegate); no widget exists per row.
//
// Wide form: a heading "Group (count)", a subheading per named subgroup, then wide entry rows.
// Narrow form: per group a card with a collapsible header (subtitle "N entries"), inside it a
// collapsible header per named subgroup and compact entry rows; entries of an unnamed subgroup sit
// directly in the group. The expanded state of every header is remembered per name and query for the
// life of the model; without a remembered state a header is expanded exactly while a query is active.
class LibraryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class RowKind { GroupHeading, SubgroupHeading, Entry };
    enum Role {
        KindRole = Qt::UserRole + 1, // RowKind as int
        IdRole,                      // entry id (entry rows)
        LatinRole,
        CommonRole,
        SubtitleRole,    // header subtitle ("12 entries") in narrow form
        ExpandedRole,    // bool, narrow headers
        CollapsibleRole, // bool: narrow headers
        CompactRole,     // bool: narrow form
        LastInCardRole,  // bool: narrow form, last visible row of a group card
        ThumbnailRole,   // file path of the entry's thumbnail, or empty
        DepthRole,       // 0 group, 1 inside a group, 2 inside a subgroup
    };

    explicit LibraryListModel(QObject* parent = nullptr);

    // Shows `sections` of `index` in wide or narrow form for `query`. `thumbnails` holds one file path
    // per entry of `index` (empty for none). The index and the paths must outlive the model's use of
    // them; the model reads both where they stand, so a path changed in place shows at the next paint.
    void setContent(const LibraryIndex* index, const QList<LibraryIndex::Section>& sections,
                    const QVector<QString>* thumbnails, const QString& query, bool narrow);
    // One entry changed without leaving its place in the list: in the index's entries it went from
    // `removedAt` to `insertedAt` (the others shifting as LibraryIndex::moveEntry shifts them). The
    // rows keep their layout; only the entry's own row reports a change, for roles that never change
    // a row's height (rowHeightRoles()), so a view need not lay the rows out again.
    void replaceEntry(int removedAt, int insertedAt);
    // One entry moved among the entries of its own subsection, `shift` places on in list order (the
    // index's entries again went from `removedAt` to `insertedAt`). The rows keep their kinds and
    // heights; the entries between shift by one row and report a change for the roles replaceEntry
    // names. False, with nothing changed, when the rows between are not all entry rows shown (a
    // collapsed heading, another subsection): the content is then to be set again.
    bool moveEntryWithin(int removedAt, int insertedAt, int shift);
    // The roles a row's height depends on.
    static QList<int> rowHeightRoles();
    // The row showing entry `entry` of the index, or -1 (filtered out, or inside a collapsed header).
    int rowOfEntry(int entry) const;
    // Flips a collapsible header and remembers the new state; returns false for other rows.
    bool toggle(int row);
    bool isNarrow() const { return narrow_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row {
        RowKind kind = RowKind::Entry;
        int entry = -1;
        int depth = 0;
        QString title; // of a header; an entry row shows its entry's Latin name
        QString subtitle;
        QString key; // remembered-state key of a header
        bool expanded = true;
        bool lastInCard = false;
        bool operator==(const Row& other) const = default;
    };

    QVector<Row> buildRows() const;
    void applyRows(QVector<Row> rows);
    void indexRows();
    void replaceEntryIndexes(int removedAt, int insertedAt);
    bool expandedFor(const QString& key) const;
    QString keyFor(const QString& group, const QString* subgroup) const;

    const LibraryIndex* index_ = nullptr;
    QList<LibraryIndex::Section> sections_;
    const QVector<QString>* thumbnails_ = nullptr;
    QString query_;
    bool narrow_ = false;
    QVector<Row> rows_;
    QVector<int> rowOfEntry_; // per entry of the index, its row or -1
    QHash<QString, bool> remembered_;
};
