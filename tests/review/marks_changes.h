#pragma once
// The mark changes the crash helper makes, and the marks after each of them, shared with the test.
#include <QList>
#include <QPair>
#include <QString>

struct MarkChange {
    QString plantId, key, mark;
};

inline const QList<MarkChange>& markChanges()
{
    static const QList<MarkChange> changes = {
        {QStringLiteral("p1"), QStringLiteral("field:2"), QStringLiteral("present")},
        {QStringLiteral("p1"), QStringLiteral("photo:whole"), QStringLiteral("missing")},
        {QStringLiteral("p1"), QStringLiteral("field:2"), QString()},
    };
    return changes;
}

// The marks after the first `applied` changes.
inline QList<QPair<QString, QString>> marksAfter(int applied)
{
    QList<QPair<QString, QString>> marks;
    for (int i = 0; i < applied; ++i) {
        const MarkChange& c = markChanges()[i];
        const QString key = c.plantId + QStringLiteral("::") + c.key;
        qsizetype at = -1;
        for (qsizetype j = 0; j < marks.size(); ++j)
            if (marks[j].first == key)
                at = j;
        if (c.mark.isEmpty()) {
            if (at >= 0)
                marks.removeAt(at);
        } else if (at >= 0) {
            marks[at].second = c.mark;
        } else {
            marks.append({key, c.mark});
        }
    }
    return marks;
}
