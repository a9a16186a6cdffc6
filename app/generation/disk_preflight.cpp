/*
 * Checks that a volume has room for an operation on the plant library. Sizes come from measuring a
 * library folder (database, photographs and SQLite side files), a budget formula turns existing
 * and incoming bytes into a requirement, and requireAvailable compares that with the free space.
 * The _x18c5 functions measure with size limits and a same-volume rule, while the _x18c6 functions
 * used for imports apply neither. Failed conditions are reported through _x13Need with a message.
 * Free space can come from a replaceable query guarded by a mutex.
 */
#include "generation/disk_preflight.h"

#include "core/platform_file_system.h"
#include "core/platform_paths.h"
#include "generation/generation_files.h"
#include "generation/generation_io.h"
#include "generation/disposable_atomic_swap.h"

#include <QFileInfo>
#include <QMutex>
#include <algorithm>

using namespace Generation;

namespace {

QMutex queryMutex;
// Hands out a reference to one shared function object, so the caller must hold queryMutex while
// using it.
std::function<qint64(const QString&)>& queryOverride()
{
    static std::function<qint64(const QString&)> query;
    return query;
}

qint64 freeBytes(const QString& folder)
{
    {
        // The replacement query runs with the lock held, so it must not call
        // setAvailableBytesForTesting, which would wait for the same mutex. The real query runs
        // after the lock is released.
        QMutexLocker lock(&queryMutex);
        if (queryOverride())
            return queryOverride()(folder);
    }
    return freeDiskBytes(folder);
}

Platform::Node nodeOf(const QString& path)
{
    return Platform::inspect(native(path));
}

bool isPlainFile(const QString& path)
{
    return resolvesToItself(path, false);
}

void requireBudgetBounds(qint64 existing, qint64 incoming)
{
    _x13Need(existing >= 1 && incoming >= 0, QStringLiteral("Invalid generation storage budget"));
    // Written as a subtraction so that the sum cannot overflow before it is checked. With a limit
    // of 100 and 70 existing, 30 incoming passes and 31 fails; existing bytes above the limit make
    // the right side negative, which fails too.
    _x13Need(incoming <= X18C5DiskBudget::GenerationProfileBytes - existing,
             QStringLiteral("Generation exceeds supported storage profile"));
}

QStringList photoNames(const QString& photos, const QString& failure)
{
    std::vector<std::string> listed;
    _x13Need(Platform::list(native(photos), listed), failure);
    QStringList names;
    for (const std::string& n : listed)
        names.append(fromPlatformPath(n));
    // Sorted so that the files are checked in a fixed order, whatever order the file system lists
    // them in.
    names.sort();
    return names;
}

// The folder must be a direct child of the system's temporary folder; one nested deeper fails even
// with the right prefix.
bool inTempWithPrefix(const QString& folder, const QString& prefix)
{
    const QString path = normalised(folder);
    return QFileInfo(path).absolutePath() == systemTempFolder() && QFileInfo(path).fileName().startsWith(prefix);
}

} // namespace

// Three times the combined size plus a margin: a tenth of it or ReserveBytes, whichever is larger.
// 600 existing and 400 incoming bytes need 3000 plus the larger of 100 and the reserve. The bounds
// are checked before the addition.
qint64 X18C5DiskBudget::requiredBytes(qint64 existingBytes, qint64 incomingBytes)
{
    requireBudgetBounds(existingBytes, incomingBytes);
    const qint64 total = existingBytes + incomingBytes;
    return total * 3 + std::max(total / 10, ReserveBytes);
}

void X18C5DiskBudget::requireAvailable(qint64 availableBytes, qint64 requiredBytes)
{
    // A negative free space or a requirement of 0 or less is refused instead of compared; exactly
    // enough space passes.
    _x13Need(availableBytes >= 0 && requiredBytes > 0 && availableBytes >= requiredBytes,
             QStringLiteral("Insufficient free space for guarded library operation"));
}

qint64 _x18c5AvailableBytes(const QString& folder)
{
    const QString path = normalised(folder);
    _x14PlainDirectory(path);
    _x13Need(onLibraryVolume(path), QStringLiteral("Only disposable Windows C-volume supported"));
    const qint64 available = freeBytes(path);
    // Negative means that the query failed, which must not pass for a full disk.
    _x13Need(available >= 0, QStringLiteral("Unable to verify available disk space"));
    return available;
}

// Measures the temporary folder, not the library's own, so import checks depend on the space
// there.
qint64 _x18c6AvailableSpace()
{
    const QString temp = systemTempFolder();
    _x18c6Directory(temp);
    const qint64 available = freeBytes(temp);
    _x13Need(available >= 0, QStringLiteral("Unable to determine import disk capacity"));
    return available;
}

qint64 _x18c5GenerationBytes(const QString& generationFolder)
{
    const QString folder = normalised(generationFolder);
    _x14PlainDirectory(folder);
    // The generation folder's mount is the reference: the photographs folder and each file in it
    // must be on the same one, so nothing mounted inside is counted.
    const std::uint64_t mount = nodeOf(folder).mount;
    const QString db = folder + QStringLiteral("/plants.sqlite");
    _x14PlainFile(db);
    const qint64 database = nodeOf(db).size;
    _x13Need(database >= 1 && database <= DatabaseLimitBytes,
             QStringLiteral("Database exceeds application storage profile"));
    const QString photos = folder + QStringLiteral("/photos");
    _x14PlainDirectory(photos);
    _x13Need(nodeOf(photos).mount == mount, QStringLiteral("Required directory missing or linked"));
    qint64 media = 0;
    for (const QString& name : photoNames(photos, QStringLiteral("Required directory missing or linked"))) {
        const QString path = photos + u'/' + name;
        _x14PlainFile(path);
        const Platform::Node node = nodeOf(path);
        _x13Need(node.mount == mount, QStringLiteral("Required file missing or linked"));
        _x13Need(node.size <= PhotographLimitBytes, QStringLiteral("Photograph exceeds storage profile"));
        media += node.size;
        // Checked after each file, so the sum exceeds the limit by no more than one photograph and
        // cannot overflow however many files there are.
        _x13Need(media <= MediaLimitBytes, QStringLiteral("Library exceeds storage profile"));
    }
    qint64 sidecars = 0;
    // SQLite's side files come and go, so an absent one is skipped. Those present add to the total
    // but not to the media limit.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QString path = db + QLatin1String(suffix);
        if (_x17dAbsent(path))
            continue;
        _x14PlainFile(path);
        sidecars += nodeOf(path).size;
    }
    return database + media + sidecars;
}

// Adds up the same files as _x18c5GenerationBytes, but with no size limits and no mount
// comparison. The budget bounds applied later by the import checks are what cap the total.
qint64 _x18c6ExistingBytes(const QString& libraryRoot)
{
    const QString root = normalised(libraryRoot);
    const QString db = root + QStringLiteral("/plants.sqlite");
    _x18c6File(db);
    qint64 total = nodeOf(db).size;
    const QString photos = root + QStringLiteral("/photos");
    _x18c6Directory(photos);
    for (const QString& name : photoNames(photos, QStringLiteral("Import directory missing or linked"))) {
        const QString path = photos + u'/' + name;
        _x13Need(isPlainFile(path), QStringLiteral("Import file missing or linked"));
        total += nodeOf(path).size;
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QString path = db + QLatin1String(suffix);
        if (_x17dAbsent(path))
            continue;
        _x13Need(isPlainFile(path), QStringLiteral("Import file missing or linked"));
        total += nodeOf(path).size;
    }
    return total;
}

void _x18c5RequireAvailableCapacity(const QString& output, qint64 generationBytes)
{
    const QString path = normalised(output);
    _x13Need(resolvesToItself(path, true) && inTempWithPrefix(path, candidateRole().prefix),
             QStringLiteral("Capacity check requires disposable output root"));
    _x13Need(generationBytes >= 1, QStringLiteral("Invalid generation storage budget"));
    _x13Need(generationBytes <= X18C5DiskBudget::GenerationProfileBytes,
             QStringLiteral("Generation exceeds supported storage profile"));
    // The same formula as requiredBytes with nothing incoming; the two have to change together.
    const qint64 required = generationBytes * 3 + std::max(generationBytes / 10, X18C5DiskBudget::ReserveBytes);
    X18C5DiskBudget::requireAvailable(_x18c5AvailableBytes(path), required);
}

void _x18c5RequireCandidateCapacity(const QString& output, const QString& generationFolder)
{
    const QString gen = normalised(generationFolder);
    const QString out = normalised(output);
    // Three conditions at once: the generation folder lies directly in the expected parent, its
    // name has the disposable library prefix, and the output is a candidate folder in the
    // temporary folder. They are tested before either folder is measured.
    const bool marked = QFileInfo(gen).absolutePath() == R19DisposableAtomicSwap::x21b9FixtureParent(gen) &&
                        QFileInfo(gen).fileName().startsWith(disposableLibraryRole().prefix) &&
                        inTempWithPrefix(out, candidateRole().prefix);
    _x13Need(marked, QStringLiteral("Disk preflight requires marked disposable roots"));
    _x14PlainDirectory(gen);
    _x14PlainDirectory(out);
    _x18c5RequireAvailableCapacity(out, _x18c5GenerationBytes(gen));
}

void requireFileImportCapacity(qint64 existingBytes, qint64 incomingBytes)
{
    X18C5DiskBudget::requireAvailable(_x18c6AvailableSpace(),
                                      X18C5DiskBudget::requiredBytes(existingBytes, incomingBytes));
}

void requireZipImportCapacity(qint64 existingBytes, qint64 incomingBytes)
{
    requireBudgetBounds(existingBytes, incomingBytes);
    // A ZIP import needs room for the existing library once more than a file import does. With 600
    // existing and 400 incoming bytes that is 3000 plus the margin plus 600.
    const qint64 required = X18C5DiskBudget::requiredBytes(existingBytes, incomingBytes) + existingBytes;
    X18C5DiskBudget::requireAvailable(_x18c6AvailableSpace(), required);
}

// An empty function brings back the real query, because freeBytes tests whether one is set.
void setAvailableBytesForTesting(std::function<qint64(const QString&)> query)
{
    QMutexLocker lock(&queryMutex);
    queryOverride() = std::move(query);
}
