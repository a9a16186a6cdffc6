#pragma once
#include "core/sqlite_db.h"
#include "storage/photo.h"
#include "storage/plant.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

struct PhotoPresentation;

// The open library of one run: Library/ beside the executable, plants.sqlite, photos/ and the
// settings table. Every public operation passes through the operation guard, which refuses work while
// the library is suspended or closed and counts operations in flight. Calls are synchronous and safe
// from worker threads; a failed operation raises an AppError and leaves the database unchanged.
class PlantStorage {
public:
    // `root` overrides the library root (tests, tools); empty means Library/ beside the executable.
    explicit PlantStorage(QString rootOverride = QString());
    ~PlantStorage();
    PlantStorage(const PlantStorage&) = delete;
    PlantStorage& operator=(const PlantStorage&) = delete;

    static constexpr int SchemaVersion = 3;
    static QString defaultRoot();

    void open();
    void close();
    bool databaseOpen() const;
    bool isOpened() const { return opened_; }
    bool isSuspended() const { return suspended_; }
    bool isClosed() const { return closed_; }
    int activeOperations() const { return active_; }

    // The handle for operations of this library; refuses while suspended, closed or not open.
    SqliteDb& db();

    const QString& root() const;
    const QString& photoDir() const;
    const QString& deviceId() const;

    std::optional<QString> setting(const QString& key);
    void putSetting(const QString& key, const QString& value);

    QList<Plant> allPlants(bool includeDeleted = false);
    std::optional<Plant> byId(const QString& id);
    bool latinExists(const QString& latin, const std::optional<QString>& exceptId = std::nullopt,
                     const QString& kind = QStringLiteral("Plant"));
    // The live entry that latinExists finds, for messages that name it; none when the name is free.
    std::optional<Plant> liveEntryNamed(const QString& latin, const std::optional<QString>& exceptId,
                                        const QString& kind);
    // What a save of a name that latinExists() finds is refused with.
    static QString nameTakenText();
    // Validates, stamps and stores the entry with its audit row in one transaction. The entry passed in
    // is updated to the saved state.
    void save(Plant& plant, const QString& event);
    void erase(Plant& plant);

    QList<Photo> photos(const QString& plantId);
    QList<Photo> everyPhoto();
    QString photoFile(const Photo& photo) const;
    Photo addPhoto(const Plant& plant, const QString& category, const QByteArray& bytes, const QString& extension,
                   const QString& credit, const QString& source = QString());

    // Photo presentation (order and primary choice per entry and category), kept by the photos area.
    // Each change is one transaction with its audit row; a failure changes nothing.
    // Removes the photograph's row and renumbers its group; the image file stays in photos/.
    Photo deletePhoto(const QString& plantId, const QString& category, const QString& photoId);
    // The group's new presentation, in display order.
    QList<PhotoPresentation> reorderPhotos(const QString& plantId, const QString& category,
                                           const QStringList& orderedIds);
    QList<PhotoPresentation> setPrimaryPhoto(const QString& plantId, const QString& category, const QString& photoId);
    // The normalised presentation of exactly `photos`, sorted by photograph identifier; writes nothing.
    QList<PhotoPresentation> readPhotoPresentation(const QList<Photo>& photos);
    // The same for the photographs of one entry (the detail page, the editor), reading only that
    // entry's rows; readPhotoPresentation reads the whole table and is for library-wide views.
    QList<PhotoPresentation> readEntryPhotoPresentation(const QString& plantId, const QList<Photo>& photos);

    static QString randomId();

    // Maintenance of a marked disposable library (the edition gate comes first): suspension closes
    // the database and refuses every guarded operation until the reopen has validated it again.
    void beginDisposableMaintenance();
    void reopenDisposableMaintenance();
    void _requireDisposableMaintenanceRoot();
    void _requireX21B8MaintenanceRoot();
    // The recovery check of `open`, for maintenance steps that run it between their own steps.
    void checkMaintenanceRecovery() { _checkRecovery(root_); }
    // For the recovery of a pending activation before the library was ever opened: the storage takes
    // its root and the device identity the recovered generation must carry, suspended and unopened.
    void enterSuspendedForRecovery(const QString& deviceId);
    // The root open() uses, known before it runs.
    QString plannedRoot() const;

    // Runs `action` under the operation guard with the database locked for this thread.
    template <typename Action> auto withDatabase(Action&& action)
    {
        return _operation([&] {
            QMutexLocker lock(&dbMutex_);
            return action(db());
        });
    }

private:
    // Runs `action` under the operation guard (see class comment).
    template <typename Action> auto _operation(Action&& action)
    {
        enter();
        struct Leave {
            PlantStorage* self;
            ~Leave() { self->leave(); }
        } leave{this};
        return action();
    }

    // The recovery check of `open`: raises StateError with the gate's message when recovery evidence
    // exists for the library folder.
    void _checkRecovery(const QString& libraryRoot);

    void enter();
    void leave();
    void openDatabase();
    void createSchema();
    void upgradeSchema();
    // Each library table must be a table; `allowMissing` lets a new library create them first.
    void requireTables(bool allowMissing);
    std::optional<Plant> liveEntryNamedLocked(const QString& latin, const std::optional<QString>& exceptId,
                                              const QString& kind);
    void setOnce(QString& member, bool& isSet, const QString& value, const char* name);

    QString rootOverride_;
    SqliteDb db_;
    mutable QRecursiveMutex dbMutex_;
    std::atomic<bool> opened_{false};
    std::atomic<bool> opening_{false};
    std::atomic<bool> suspended_{false};
    std::atomic<bool> closed_{false};
    std::atomic<int> active_{0};
    QMutex stateMutex_;
    QString root_, photoDir_, deviceId_;
    bool rootSet_ = false, photoDirSet_ = false, deviceIdSet_ = false;
};

// Reads a `plants` row (id, latin, common, fields_json, traits_json, created_at, updated_at, updated_by,
// deleted from column `first`); wrong column types raise FormatError.
Plant plantFromRow(const SqliteStatement& row, int first = 0);
// Binds the row form of `plant` to parameters 1..9 in the same column order.
void bindPlantRow(SqliteStatement& statement, const Plant& plant);
