#pragma once
// Proves, before a new library generation is written, that the library volume has room for every
// copy the operation may hold at once (current generation, backup, candidate and a reserve). Only
// reads; every refusal is a FormatError and leaves nothing behind. Free space comes from the
// platform (statvfs f_bavail × f_frsize; GetDiskFreeSpaceExW on Windows).
#include <QString>
#include <functional>

// The room a guarded library operation needs: every copy it may hold at once, plus a reserve.
class X18C5DiskBudget {
public:
    // The largest existing + incoming total accepted (17 GiB).
    static constexpr qint64 GenerationProfileBytes = 18253611008;
    // The smallest head-room added to a budget (256 MiB).
    static constexpr qint64 ReserveBytes = 268435456;

    // (existing + incoming) × 3 plus the larger of a tenth of it and the reserve.
    static qint64 requiredBytes(qint64 existingBytes, qint64 incomingBytes);
    // Refuses unless `availableBytes` is known and at least `requiredBytes`.
    static void requireAvailable(qint64 availableBytes, qint64 requiredBytes);
};

// Free bytes of the volume of a plain folder on the library volume (the library side's query).
qint64 _x18c5AvailableBytes(const QString& folder);
// Free bytes of the system temporary folder's volume (the import side's query).
qint64 _x18c6AvailableSpace();
// Bytes of a generation (database, photographs, any sidecars), refusing one beyond the generation limits.
qint64 _x18c5GenerationBytes(const QString& generation);
// Bytes of the library at `libraryRoot` (database, photographs, any sidecars), with no limits applied.
qint64 _x18c6ExistingBytes(const QString& libraryRoot);
// Refuses unless the "ZQV_X14_" output's volume has room for three copies of `generationBytes` and a reserve.
void _x18c5RequireAvailableCapacity(const QString& output, qint64 generationBytes);
// _x18c5RequireAvailableCapacity for the generation of a marked disposable library and a marked output.
void _x18c5RequireCandidateCapacity(const QString& output, const QString& generation);

// The budgets of the two imports, with existing = the open library's bytes and incoming = the
// imported media bytes.
void requireFileImportCapacity(qint64 existingBytes, qint64 incomingBytes);
void requireZipImportCapacity(qint64 existingBytes, qint64 incomingBytes);

// Test seam: replaces the platform's free-space answer for a folder (-1 stands for "unknown").
void setAvailableBytesForTesting(std::function<qint64(const QString&)> query);
