#pragma once
#include "core/sqlite_db.h"
#include "storage/library_schema.h"
#include "storage/photo.h"
#include "storage/plant.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

struct PhotoPresentation;

// The open library of one run: Library/ beside the executable, plants.sqlite, photos/ and the
// settings table. Every public operation passes through the operation guard, which refuses work while
// the library is suspended or closed and counts operations in flight. Calls are synchronous and safe
// from worker threads; a failed operation raises an AppError and leaves the database unchanged.
//
// Library-wide reads (allPlants, everyPhoto, readPhotoPresentation) run on a read-only connection of
// their own, so a setting, one entry or a save never waits for a whole-library read to be decoded. The
// journal mode stays the rollback journal: other copies of the program and the USB load open the same
// file, and a write-ahead log would add files beside it that every copy must see. Called by a thread
// that already holds the main connection (inside withDatabase), they read on it instead, so a read
// transaction there covers them.
class PlantStorage {
public:
    // `root` overrides the library root (tests, tools); empty means Library/ beside the executable.
    explicit PlantStorage(QString rootOverride = QString());
    ~PlantStorage();
    PlantStorage(const PlantStorage&) = delete;
    PlantStorage& operator=(const PlantStorage&) = delete;

    static constexpr int SchemaVersion = LibrarySchemaVersion;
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

    // What changed since a mark, for screens that keep a copy of the library. The storage's own entry
    // and photograph operations record the entry they changed; anything else (a write through
    // withDatabase, another program's commit, a journal older than the mark) makes `unknown` true,
    // and the copy must be read again.
    struct ChangeMark {
        quint64 sequence = 0;
        qint64 unrecordedWrites = 0;
        qint64 dataVersion = 0;
    };
    struct Changes {
        bool unknown = false;
        QStringList entryIds; // changed entries (saved, deleted, restored, photographs), each once
    };
    ChangeMark changeMark();
    Changes changesSince(const ChangeMark& mark);
    // Records that the entry `id` changed, for a write made through withDatabase that changed only
    // that entry. Call it inside the same withDatabase, after the write.
    void recordEntryChange(SqliteDb& db, const QString& id, qint64 writesBefore);
    static qint64 writeCount(SqliteDb& db);

    // Runs at the start of every allPlants read, on the reading thread, with the read's connection
    // held (tests hold a running read there).
    void setLibraryReadHook(std::function<void()> hook) { libraryReadHook_ = std::move(hook); }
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

    // Photo presentation (order and primary choice per entry and category), kept by the photos area,
    // which also defines these wrappers beside its store (photos/storage_photo_presentation.cpp).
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
    // Throws StateError unless the edition admits development maintenance and the root is a marked disposable
    // library: a ZQV_X12_ folder in the fixture parent on the library's volume, not a link, holding its marker.
    void _requireDisposableMaintenanceRoot();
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
            const HeldByThisThread held(this);
            return action(db());
        });
    }

private:
    // Marks the main connection as held by the running thread while it is in scope.
    // The marks of one thread form a chain, innermost first.
    struct HeldByThisThread {
        explicit HeldByThisThread(const PlantStorage* storage);
        ~HeldByThisThread();
        HeldByThisThread(const HeldByThisThread&) = delete;
        HeldByThisThread& operator=(const HeldByThisThread&) = delete;
        const PlantStorage* const storage;
        const HeldByThisThread* const outer;
    };
    // This thread's innermost mark (a pointer only: see core/per_thread.h on thread_locals with destructors).
    static thread_local const HeldByThisThread* innermostHeld_;
    bool heldByThisThread() const;
    // Runs a library-wide read: on the reader connection, or on the main one when this thread holds it.
    template <typename Action> auto withReader(Action&& action)
    {
        if (heldByThisThread())
            return withDatabase(std::forward<Action>(action));
        return _operation([&] {
            QMutexLocker lock(&readMutex_);
            return action(reader());
        });
    }
    SqliteDb& reader();
    void closeReader();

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
    // Each library table must be a table; `allowMissing` lets a new library create them first.
    void requireTables(bool allowMissing);
    std::optional<Plant> liveEntryNamedLocked(const QString& latin, const std::optional<QString>& exceptId,
                                              const QString& kind);
    void setOnce(QString& member, bool& isSet, const QString& value, const char* name);

    QString rootOverride_;
    SqliteDb db_;
    mutable QRecursiveMutex dbMutex_;
    SqliteDb readDb_;
    QMutex readMutex_;
    // The change journal (guarded by dbMutex_).
    std::vector<std::pair<quint64, QString>> journal_;
    quint64 journalSequence_ = 0;
    quint64 journalFloor_ = 0; // marks below this may have lost records
    qint64 recordedWrites_ = 0;
    std::function<void()> libraryReadHook_;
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
