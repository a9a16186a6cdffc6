#pragma once
// Proves, before a new library generation is written, that the library volume has room for every
// copy the operation may hold at once (current generation, backup, candidate and a reserve). Only
// reads; every refusal is a FormatError and leaves nothing behind. Free space comes from the
// platform (statvfs f_bavail × f_frsize; GetDiskFreeSpaceExW on Windows).
#include <QString>
#include <functional>

class X18C5DiskBudget {
public:
    static constexpr qint64 GenerationProfileBytes = 18253611008;
    static constexpr qint64 ReserveBytes = 268435456;

    static qint64 requiredBytes(qint64 existingBytes, qint64 incomingBytes);
    static void requireAvailable(qint64 availableBytes, qint64 requiredBytes);
};

qint64 _x18c5AvailableBytes(const QString& folder);
qint64 _x18c6AvailableSpace();
qint64 _x18c5GenerationBytes(const QString& generation);
qint64 _x18c6ExistingBytes(const QString& libraryRoot);
void _x18c5RequireAvailableCapacity(const QString& output, qint64 generationBytes);
void _x18c5RequireCandidateCapacity(const QString& output, const QString& generation);

// The budgets of the two imports, with existing = the open library's bytes and incoming = the
// imported media bytes.
void requireFileImportCapacity(qint64 existingBytes, qint64 incomingBytes);
void requireZipImportCapacity(qint64 existingBytes, qint64 incomingBytes);

// Test seam: replaces the platform's free-space answer for a folder (-1 stands for "unknown").
void setAvailableBytesForTesting(std::function<qint64(const QString&)> query);
