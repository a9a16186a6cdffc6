/*
 * Copies the library in a picked folder into a transaction folder beside the active library, and
 * supplies the checks and texts around that step. start() names the transaction and launches a
 * worker thread; run() creates the folder, has prepare() fill its candidate subfolder, and posts
 * progress and the outcome back as queued calls. The worker never writes running_ itself; those
 * queued calls do. After a failure or a cancellation it tries to remove the transaction before
 * reporting, and discardTransaction() refuses once the activation marker exists.
 */
#include "migration/library_load.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/file_tree.h"
#include "core/platform_files.h"
#include "core/platform_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>

namespace LibraryLoad {

QString folderFromPickerUrl(const QUrl& url)
{
    const std::optional<QString> local = localPathFromFileUrl(url);
    if (!local)
        throw StateError(QStringLiteral("Windows directory picker returned an unsupported URI scheme: ") +
                         url.scheme() + u'.');
    return *local;
}

// The picked folder itself is tried before its Library subfolder, so a folder holding both counts
// as the library. For D:/Backup containing just Library, the result is D:/Backup/Library; whether
// a database lies inside that subfolder is not checked here.
QString sourceInPickedFolder(const QString& folder)
{
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    if (entryType(clean + QStringLiteral("/plants.sqlite")) != EntryType::Absent)
        return clean;
    if (entryType(clean + QStringLiteral("/Library")) == EntryType::Directory)
        return clean + QStringLiteral("/Library");
    throw StateError(QStringLiteral("Select the USB drive root containing Library/plants.sqlite, or select the "
                                    "Library folder itself."));
}

// Both paths are compared in resolved form. A source that resolves to an empty path passes, so
// returning normally does not prove that the source exists.
void requireNotActive(const QString& source, const QString& activeRoot)
{
    const QString resolvedSource = resolvedPath(source);
    if (!resolvedSource.isEmpty() && samePath(resolvedSource, resolvedPath(activeRoot)))
        throw StateError(QStringLiteral("The selected folder is already the active library."));
}

QString newTransactionPath(const QString& activeRoot)
{
    // cleanPath drops a trailing slash first: absolutePath() of "C:/Data/Library/" would be the
    // library itself, and the transaction would land inside it instead of in C:/Data.
    const QString parent = resolvedPath(QFileInfo(QDir::cleanPath(activeRoot)).absolutePath());
    if (parent.isEmpty())
        throw StateError(QStringLiteral("The folder that holds the library could not be found."));
    return parent + u'/' + StandaloneLibraryMigration::TransactionPrefix + QString::number(nowMicros());
}

QString backupFolder(const QString& transaction)
{
    return QDir::toNativeSeparators(transaction + QStringLiteral("/previous"));
}

void requireActivationRoom(const QString& transaction)
{
    // A negative figure does not block activation, and exactly ActivationRoomBytes is enough.
    const qint64 available = freeDiskBytes(transaction);
    if (available < 0 || available >= ActivationRoomBytes)
        return;
    const QLocale locale(QLocale::English);
    throw NoSpaceError(QStringLiteral("The drive of the library on this computer is full: activating the loaded "
                                      "library needs at least %1 of free space and %2 is free. Free some space "
                                      "and load the library again. Nothing was changed.")
                           .arg(locale.formattedDataSize(ActivationRoomBytes, 1, QLocale::DataSizeSIFormat),
                                locale.formattedDataSize(available, 1, QLocale::DataSizeSIFormat)));
}

// The text states that the copy was verified, so pass the result of a prepare() that returned
// normally.
QString confirmationText(const StandaloneMigrationResult& r, const QString& backupFolder)
{
    return QStringLiteral("The selected USB library has been copied and verified. The original USB library has not "
                          "been modified.\n\nPlants (including deleted records): ") +
           QString::number(r.plantCount) + QStringLiteral("\nPhotographs: ") + QString::number(r.photoCount) +
           QStringLiteral("\nPhoto order/primary records: ") + QString::number(r.presentationRecordCount) +
           QStringLiteral("\nAudit database records: ") + QString::number(r.auditRecordCount) +
           QStringLiteral("\nExternal audit reports: ") + QString::number(r.externalAuditReportCount) +
           QStringLiteral("\nInstructor grading marks: ") + QString::number(r.instructorMarkCount) +
           QStringLiteral("\nSettings: ") + QString::number(r.settingCount) +
           QStringLiteral("\nAdditional preserved files: ") + QString::number(r.additionalFileCount) +
           QStringLiteral("\n\nThe current library on this computer will be retained as a recoverable backup in ") +
           backupFolder +
           QStringLiteral(". Sorrelane will close after activation. Reopen the application to use the loaded "
                          "library.");
}

QString stepText(MigrationProgress::Step step)
{
    // Without a default case, compilers can warn when a new step lacks a text; the return below
    // covers values outside the enum.
    switch (step) {
    case MigrationProgress::Step::Copying: return QStringLiteral("Copying the USB library…");
    case MigrationProgress::Step::Verifying: return QStringLiteral("Verifying the copy…");
    case MigrationProgress::Step::Upgrading: return QStringLiteral("Upgrading the copy…");
    case MigrationProgress::Step::Rechecking: return QStringLiteral("Re-checking the USB library…");
    }
    return QString();
}

QString progressDetail(const MigrationProgress& p)
{
    if (p.step == MigrationProgress::Step::Upgrading)
        return QStringLiteral("Bringing the copied database up to date");
    const QLocale locale(QLocale::English);
    // The copy pass counts each byte twice (written, then read back); show the library's own size.
    const int passes = (p.step == MigrationProgress::Step::Rechecking) ? 1 : 2;
    // For example, while copying, 200 MB done of 800 MB counted reads as 100 MB of 400 MB.
    const qint64 done = p.bytesDone / passes, total = p.bytesTotal / passes;
    return QStringLiteral("%1 of %2 files · %3 of %4")
        .arg(locale.toString(p.filesDone), locale.toString(p.filesTotal),
             locale.formattedDataSize(done, 1, QLocale::DataSizeSIFormat),
             locale.formattedDataSize(total, 1, QLocale::DataSizeSIFormat));
}

void writeActivationFailure(const QString& folder, const QString& displayText)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Converting to an explicit UTC offset makes the ISO text carry that offset; a plain local
    // time would be written without one.
    const QString text = QStringLiteral("Standalone library activation failed.\nTime: ") +
                         now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs) +
                         QStringLiteral("\nDetails: ") + displayText + u'\n';
    try {
        FileOps::writeAtomic(folder + u'/' + StandaloneLibraryMigration::ActivationFailureName, text.toUtf8());
    } catch (const std::exception&) {
        // The report is a courtesy; the journal is the evidence recovery relies on.
    }
}

} // namespace LibraryLoad

// An absent folder is accepted silently, so discarding twice is harmless. Anything that is not a
// directory, or that holds the marker, is left untouched.
void discardTransaction(const QString& transaction)
{
    const EntryType type = entryType(transaction);
    if (type == EntryType::Absent)
        return;
    if (type != EntryType::Directory ||
        entryType(transaction + u'/' + StandaloneLibraryMigration::MarkerName) != EntryType::Absent)
        throw StateError(QStringLiteral("A migration transaction that began activation is kept for recovery."));
    FileOps::removeTree(transaction);
}

LibraryPreparation::LibraryPreparation(QString source, QString activeRoot, QObject* parent)
    : QObject(parent), source_(std::move(source)), activeRoot_(std::move(activeRoot))
{
}

LibraryPreparation::~LibraryPreparation()
{
    // The flag must be set before the join, or closing would wait for the whole copy. The join is
    // needed because run() uses this object's members, and destroying a joinable std::thread ends
    // the program.
    cancel_->store(true);
    if (thread_.joinable())
        thread_.join();
}

void LibraryPreparation::start()
{
    // The thread is joined only in the destructor, so it stays joinable after run() ends and one
    // object runs one preparation. If naming the transaction failed, no thread exists and start()
    // can be called again after the queued failure.
    if (running_ || thread_.joinable())
        return;
    running_ = true;
    try {
        transaction_ = LibraryLoad::newTransactionPath(activeRoot_);
    } catch (const std::exception& error) {
        const QString text = errorDisplayText(error);
        // Queued so that failed is never emitted from inside start(); callers see the same order
        // as for a failure in the worker.
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                running_ = false;
                Q_EMIT failed(text, false);
            },
            Qt::QueuedConnection);
        return;
    }
    thread_ = std::thread([this] { run(); });
}

void LibraryPreparation::cancel()
{
    // Only raises the flag; the outcome still arrives by signal. The flag is never lowered, so
    // cancelling before start() also counts.
    cancel_->store(true);
}

void LibraryPreparation::run()
{
    const auto deliver = [this](auto call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); };
    QString error;
    std::optional<CopyRoomError> noRoom;
    bool created = false;
    try {
        // Checked before the folder is created, so a refusal leaves nothing to clean up.
        LibraryLoad::requireNotActive(source_, activeRoot_);
        makeDirectoryExclusive(transaction_);
        // Set only after exclusive creation succeeded, so the cleanup below cannot delete a folder
        // this run did not make.
        created = true;
        PrepareOptions options;
        options.activatedRoot = QDir::cleanPath(activeRoot_);
        options.cancel = cancel_.get();
        options.progress = [this, deliver](const MigrationProgress& progress) {
            deliver([this, progress] { Q_EMIT progressed(progress); });
        };
        const StandaloneMigrationResult result =
            StandaloneLibraryMigration::prepare(transaction_ + QStringLiteral("/candidate"), source_, options);
        // A cancellation that arrives while prepare() is finishing drops the result and falls
        // through to the cleanup, with the error text still empty.
        if (!cancel_->load()) {
            deliver([this, result] {
                running_ = false;
                Q_EMIT prepared(result);
            });
            return;
        }
    } catch (const CopyRoomError& failure) {
        // Kept as a copy because its text is rebuilt after the cleanup, outside this handler.
        noRoom = failure;
        error = errorDisplayText(failure);
    } catch (const std::exception& failure) {
        error = errorDisplayText(failure);
    }
    // Read once before the cleanup, so a cancel during the deletion does not relabel an earlier
    // failure.
    const bool cancelled = cancel_->load();
    bool discarded = !created;
    if (created) {
        try {
            discardTransaction(transaction_);
            discarded = true;
        } catch (const std::exception& cleanup) {
            // A cleanup error is reported only when there is no earlier one, as after a
            // cancellation; otherwise it would hide the original cause.
            if (error.isEmpty())
                error = errorDisplayText(cleanup);
        }
    }
    // The free space a full drive reports is the space once the partial copy is gone.
    if (noRoom && discarded)
        error = errorDisplayText(noRoom->withFreeSpaceNow());
    deliver([this, error, cancelled] {
        running_ = false;
        Q_EMIT failed(error, cancelled);
    });
}
