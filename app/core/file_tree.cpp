#include "core/file_tree.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/platform_file_system.h"
#include "core/platform_files.h"

#include <QDir>
#include <QFileInfo>

namespace fileops {

void removeTree(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (entryType(clean) == EntryType::Absent)
        return;
    switch (platform::removeTree(platformPath(clean), [] { return !shouldFail(FaultKind::Remove); })) {
    case platform::TreeRemoval::Removed: break;
    case platform::TreeRemoval::OtherMount:
        throw StateError(QStringLiteral("Refusing to remove a folder that holds another mounted drive or folder."));
    case platform::TreeRemoval::Failed: throw StateError(QStringLiteral("Could not remove a folder and its contents."));
    }
    flushDirectory(QFileInfo(clean).absolutePath());
}

} // namespace fileops
