// PlantStorage's maintenance states for a marked disposable library: the gates, suspension and the
// validated reopen. Everything else of library maintenance lives in import/application_activation.
#include "core/errors.h"
#include "core/platform_paths.h"
#include "generation/generation_files.h"
#include "generation/disposable_atomic_swap.h"
#include "storage/storage.h"
#include "update/qel_edition_configuration.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Failure leaves by exception, so the locks and guard objects already in scope at the call unwind
// normally.
void require(bool condition, const QString& sentence)
{
    if (!condition)
        throw StateError(sentence);
}

} // namespace

void PlantStorage::_requireDisposableMaintenanceRoot()
{
    QelEditionConfiguration::requireDevelopmentRuntime();
    // Before the root is fixed, the override stands in for it, which lets this check run on a
    // storage that was never opened.
    const QString root = Generation::normalised(rootSet_ ? root_ : rootOverride_);
    static const QRegularExpression name(QStringLiteral("^ZQV_X12_[A-Za-z0-9_-]+$"));
    // The override must be set even when root_ is already known, so a library opened at its
    // default place is refused whatever its folder is called. The name needs at least one
    // character after the prefix: ZQV_X12_a-1 matches, ZQV_X12_ alone does not.
    require(!root.isEmpty() && !rootOverride_.isEmpty() && Generation::onLibraryVolume(root) &&
               samePath(QFileInfo(root).absolutePath(), R19DisposableAtomicSwap::x21b9FixtureParent(root)) &&
               name.match(QFileInfo(root).fileName()).hasMatch(),
           QStringLiteral("Only marked disposable storage is supported."));
    require(Generation::resolvesToItself(root, true), QStringLiteral("Linked storage root rejected."));
    const Generation::MarkedRole& role = Generation::disposableLibraryRole();
    require(Generation::markerHolds(root + u'/' + role.markerName, role.markerContent),
            QStringLiteral("Missing disposable maintenance marker."));
}

void PlantStorage::beginDisposableMaintenance()
{
    require(opened_ && !opening_ && !closed_, QStringLiteral("Storage is not ready for maintenance."));
    _requireDisposableMaintenanceRoot();
    // Held from the count check until the flag is set and the connections are closed, so the two
    // cannot be separated by another holder of this mutex.
    QMutexLocker lock(&stateMutex_);
    // Refuses at once instead of waiting for running operations to drain; the caller has to try
    // again.
    require(!suspended_ && active_ == 0, QStringLiteral("Library operations are still active."));
    // Runs before anything changes: if it throws, the library stays unsuspended with its
    // connections open.
    _checkRecovery(root_);
    suspended_ = true;
    QMutexLocker dbLock(&dbMutex_);
    closeReader();
    db_.close();
}

void PlantStorage::reopenDisposableMaintenance()
{
    _requireDisposableMaintenanceRoot();
    {
        QMutexLocker lock(&stateMutex_);
        require(suspended_ && !opening_ && !closed_ && !db_.isOpen() && active_ == 0,
                QStringLiteral("Storage is not ready to reopen."));
        _checkRecovery(root_);
        const QString database = root_ + QStringLiteral("/plants.sqlite");
        require(Generation::resolvesToItself(database, false),
                QStringLiteral("Existing library database is required."));
        require(Generation::resolvesToItself(photoDir_, true),
                QStringLiteral("Existing photograph directory is required."));
        // Set under the same lock as the checks above, so a second reopen arriving meanwhile fails
        // on opening_.
        opening_ = true;
    }
    // Declared before the database lock and the closing guard, so it is destroyed after them: a
    // failed handle is closed and the mutex released before the flag drops. suspended_ stays true
    // on failure, so the reopen can be tried again.
    struct ClearOpening {
        std::atomic<bool>& flag;
        ~ClearOpening() { flag = false; }
    } clearOpening{opening_};
    _checkRecovery(root_);
    QMutexLocker dbLock(&dbMutex_);
    // The handle is installed only by clearing `suspended_` at the end; every failure closes it again.
    struct CloseOnFailure {
        SqliteDb& db;
        bool keep = false;
        ~CloseOnFailure()
        {
            if (!keep)
                db.close();
        }
    } closeOnFailure{db_};
    // Opened read-write without create: a missing file can only mean it vanished since the check.
    try {
        db_.open(root_ + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadWrite);
    } catch (const StateError&) {
        throw StateError(QStringLiteral("Maintenance cannot create a new library."));
    }
    // SQLite keeps this setting and the synchronous level per connection, so they must be applied
    // again after each open.
    db_.exec("PRAGMA foreign_keys = ON");
    db_.exec("PRAGMA journal_mode = DELETE");
    db_.exec("PRAGMA synchronous = FULL");
    const int version = db_.userVersion();
    // SQLite reports 0 for a file whose user_version was never set, such as an empty one. Any
    // other difference, older or newer, is refused by the next check.
    require(version != 0, QStringLiteral("Maintenance cannot create a new library."));
    require(version == SchemaVersion, QStringLiteral("Maintenance cannot migrate the library."));
    {
        require(db_.integrityOk(), QStringLiteral("Reopened database failed integrity validation."));
        // All matching rows are collected, so a missing or repeated device_id fails the size test
        // just as a different value fails the comparison.
        auto device = db_.prepare("SELECT value FROM settings WHERE key = ?");
        device.bind(1, QStringLiteral("device_id"));
        QStringList values;
        while (device.step())
            values.append(device.text(0));
        require(values.size() == 1 && deviceIdSet_ && values.first() == deviceId_,
                QStringLiteral("Reopened library device identity differs."));
    }
    // Looks once more for evidence that appeared while the database was being opened and checked;
    // a throw here still closes the handle.
    _checkRecovery(root_);
    QMutexLocker lock(&stateMutex_);
    // Set only after the last step that can refuse, together with lifting the suspension.
    closeOnFailure.keep = true;
    suspended_ = false;
}

void PlantStorage::enterSuspendedForRecovery(const QString& deviceId)
{
    QMutexLocker lock(&stateMutex_);
    require(!opened_ && !opening_ && !closed_, QStringLiteral("Storage instance cannot be initialized twice."));
    // The root comes first because the photo folder is built from it.
    setOnce(root_, rootSet_, Generation::normalised(rootOverride_.isEmpty() ? defaultRoot() : rootOverride_), "root");
    setOnce(photoDir_, photoDirSet_, root_ + QStringLiteral("/photos"), "photo folder");
    setOnce(deviceId_, deviceIdSet_, deviceId, "device identifier");
    // Set before opened_, so a thread reading the flags without the lock does not find the storage
    // opened but not yet suspended. The reopen later compares the device identifier stored here
    // with the one in the database.
    suspended_ = true;
    opened_ = true;
}

QString PlantStorage::plannedRoot() const
{
    return rootSet_ ? root_ : Generation::normalised(rootOverride_.isEmpty() ? defaultRoot() : rootOverride_);
}
