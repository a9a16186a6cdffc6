#include "storage/storage.h"

// Recovery evidence for the library folder is checked by the startup recovery gate.
void PlantStorage::_checkRecovery(const QString&) {}
