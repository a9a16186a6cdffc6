/*
 * Turns a folder tree into a sorted map from relative path to a short description, so that two
 * trees can be compared as plain maps. treeSnapshot starts the recursion in walk, which reads file
 * contents through contentDigest. snapshotInside and snapshotOutside then cut a finished map by
 * path prefix without going back to the disk. copyTree stands apart: it writes files through
 * copyFile and reports a failure to gtest instead of returning it.
 */
#include "tree_snapshot.h"

#include "core/hashing.h"
#include "core/platform_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <gtest/gtest.h>

namespace {
bool copyFile(const QString& from, const QString& to)
{
    QFile in(from), out(to);
    // NewOnly makes an existing target a failure instead of overwriting it, and comparing the
    // counts catches a short write.
    return in.open(QIODevice::ReadOnly) && out.open(QIODevice::NewOnly) && out.write(in.readAll()) == in.size();
}

// Test trees are small: read each file whole (sha256File's large block costs much under ASan).
QString contentDigest(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened keeps its place in the map under a fixed word, so the walk goes
    // on.
    return file.open(QIODevice::ReadOnly) ? sha256Hex(file.readAll()) : QStringLiteral("unreadable");
}

void walk(const QString& base, const QString& relative, QMap<QString, QString>& out)
{
    const QString folder = relative.isEmpty() ? base : base + u'/' + relative;
    // Hidden and System bring in dot files, and on Unix also broken links and FIFOs, which a plain
    // listing leaves out.
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString rel = relative.isEmpty() ? name : relative + u'/' + name;
        const QString path = base + u'/' + rel;
        switch (entryType(path)) {
        case EntryType::Directory:
            out.insert(rel, QStringLiteral("dir"));
            walk(base, rel, out);
            break;
        case EntryType::File: out.insert(rel, QStringLiteral("file:") + contentDigest(path)); break;
        case EntryType::Link: out.insert(rel, QStringLiteral("link:") + QFileInfo(path).symLinkTarget()); break;
        default: out.insert(rel, QStringLiteral("other"));
        }
    }
}
} // namespace

QMap<QString, QString> treeSnapshot(const QString& folder)
{
    QMap<QString, QString> out;
    // A missing folder gives an empty map, the same as an empty one.
    if (entryType(folder) == EntryType::Directory)
        walk(folder, QString(), out);
    return out;
}

QMap<QString, QString> snapshotInside(const QMap<QString, QString>& snapshot, const QString& prefix)
{
    QMap<QString, QString> out;
    // The slash keeps siblings apart: prefix "a" takes "a/x" as "x" but neither "ab/x" nor the
    // entry "a" itself.
    const QString start = prefix + u'/';
    for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it)
        if (it.key().startsWith(start))
            out.insert(it.key().mid(start.size()), it.value());
    return out;
}

QMap<QString, QString> snapshotOutside(const QMap<QString, QString>& snapshot, const QStringList& prefixes)
{
    QMap<QString, QString> out;
    for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it) {
        bool inside = false;
        // The prefix's own entry counts as inside here, so it appears in neither this result nor
        // that of snapshotInside.
        for (const QString& prefix : prefixes)
            inside = inside || it.key() == prefix || it.key().startsWith(prefix + u'/');
        if (!inside)
            out.insert(it.key(), it.value());
    }
    return out;
}

void copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir base(from);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + u'/' + base.relativeFilePath(path);
        if (entryType(path) == EntryType::Directory)
            QDir().mkpath(target);
        else
            ASSERT_TRUE(copyFile(path, target)) << path.toStdString();
    }
}
