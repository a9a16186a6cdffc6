#pragma once
#include <QMap>
#include <QString>

// Everything below `folder`, looked at without following links: folders as "dir", files as
// "file:<sha256>", links as "link:<target>". Two equal snapshots mean nothing was added, removed,
// moved, rewritten or re-pointed — empty folders included, unlike a content fingerprint.
QMap<QString, QString> treeSnapshot(const QString& folder);

// The snapshot entries whose relative path lies inside `prefix` (a relative folder path), re-based
// on it; or, with `keep` false, every entry outside all of the given prefixes.
QMap<QString, QString> snapshotInside(const QMap<QString, QString>& snapshot, const QString& prefix);
QMap<QString, QString> snapshotOutside(const QMap<QString, QString>& snapshot, const QStringList& prefixes);

// Copies a test tree (files and folders) to `to`, which may exist; a failed copy fails the test. A plain
// copy: QFile::copy goes through an anonymous temporary file, which is far slower.
void copyTree(const QString& from, const QString& to);
