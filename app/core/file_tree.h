#pragma once
#include <QString>

namespace fileops {

// Deletes a file, a link or a whole folder tree. Links are removed as links and never followed, at
// any depth, so nothing outside `path` can be reached through one. Absent is fine. Each removal is
// a counted operation of the fault hook (file_ops.h); a failure throws StateError and leaves what
// was not yet removed in place.
void removeTree(const QString& path);

} // namespace fileops
