#pragma once
#include <QString>

namespace FileOps {

// Deletes a file, a link or a whole folder tree. Links are removed as links and never followed, at
// any depth, so nothing outside `path` can be reached through one. A folder on another mount (a
// mounted drive, a bind mount; on Windows a junction or mounted volume, a reparse point removed as
// the link itself) is never entered: the walk stops with a StateError before it. Absent is fine. Each removal is
// a counted operation of the fault hook (file_ops.h); a failure throws StateError and leaves what
// was not yet removed in place.
void removeTree(const QString& path);

} // namespace FileOps
