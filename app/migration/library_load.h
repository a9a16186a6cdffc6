#pragma once
#include "migration/standalone_library_migration.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

// The steps of "Load Library from USB" that need no screen: where the source is, the transaction
// folder, the texts the flow shows, and the failure report of an activation.
namespace LibraryLoad {

inline const QString BlockedPrefix = QStringLiteral("Existing library load blocked: ");

// The local folder of a folder picker's answer; StateError for a URI that is not a file URI.
QString folderFromPickerUrl(const QUrl& url);
// The standalone library in the picked folder: the folder itself when it holds plants.sqlite, else
// its Library folder; StateError when it has neither.
QString sourceInPickedFolder(const QString& folder);
// StateError when `source` is the active library itself (compared with links resolved).
void requireNotActive(const QString& source, const QString& activeRoot);
// A new transaction folder's path beside the active library (in its resolved parent), named by the
// current time in microseconds; nothing is created.
QString newTransactionPath(const QString& activeRoot);

// The confirmation, naming `backupFolder` where the library on this computer is kept as a backup.
QString confirmationText(const StandaloneMigrationResult& result, const QString& backupFolder);
// Where activation keeps the library it replaces: the transaction's previous/ (native separators).
QString backupFolder(const QString& transaction);
// Room the activation's own writes need on the library's drive (the marker, the journal entries and a
// failure report, with room to spare for the file system's blocks).
inline constexpr qint64 ActivationRoomBytes = qint64(1) << 20;
// NoSpaceError when the drive holding `transaction` has less than ActivationRoomBytes free.
void requireActivationRoom(const QString& transaction);
QString stepText(MigrationProgress::Step step);
// "1,204 of 10,000 files · 1.2 GB of 2.0 GB"
QString progressDetail(const MigrationProgress& progress);

// Writes ACTIVATION_FAILURE.txt into `folder` (flushed); a failure to write it is ignored.
void writeActivationFailure(const QString& folder, const QString& displayText);

} // namespace LibraryLoad

// Runs the preparation of one transaction on a thread of its own: the active-library check, the
// transaction folder, prepare, and on any failure or cancellation the deletion of the transaction
// folder. Results arrive on the owner's thread; destroying the object cancels the work and waits.
class LibraryPreparation : public QObject {
    Q_OBJECT
public:
    LibraryPreparation(QString source, QString activeRoot, QObject* parent = nullptr);
    ~LibraryPreparation() override;

    void start();
    // Stops the copy at the next block; the transaction folder is deleted and `failed` reports
    // cancelled = true.
    void cancel();
    bool isRunning() const { return running_; }
    QString transaction() const { return transaction_; }
    QString candidate() const { return transaction_ + QStringLiteral("/candidate"); }

Q_SIGNALS:
    void progressed(const MigrationProgress& progress);
    void prepared(const StandaloneMigrationResult& result);
    void failed(const QString& displayText, bool cancelled);

private:
    void run();

    QString source_, activeRoot_, transaction_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
    bool running_ = false;
};

// Deletes a transaction folder that never reached activation (no marker); StateError otherwise.
void discardTransaction(const QString& transaction);
