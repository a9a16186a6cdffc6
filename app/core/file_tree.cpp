/*
 * Cleans the path, has the platform layer walk and remove the tree, and turns its outcome into a
 * return or a StateError.
 */
#include "core/file_tree.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/platform_file_system.h"
#include "core/platform_files.h"

#include <QDir>
#include <QFileInfo>

namespace FileOps {

void removeTree(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (entryType(clean) == EntryType::Absent)
        return;
    switch (Platform::removeTree(platformPath(clean), [] { return !shouldFail(FaultKind::Remove); })) {
    case Platform::TreeRemoval::Removed: break;
    case Platform::TreeRemoval::OtherMount:
        throw StateError(QStringLiteral("Refusing to remove a folder that holds another mounted drive or folder."));
    case Platform::TreeRemoval::Failed: throw StateError(QStringLiteral("Could not remove a folder and its contents."));
    }
    // Removing an entry changes its parent directory, so the parent is flushed; a throw above
    // skips this step.
    flushDirectory(QFileInfo(clean).absolutePath());
}

} // namespace FileOps
