#pragma once
// Replaces one disposable library generation (the baseline) by another (the candidate) with two
// folder renames, and tells from what is on disk alone which of the two is authoritative. Layout of
// the transaction root (a marked "StepR19_" sandbox beside the "ZQV_X12_" library root):
//   R19_DISPOSABLE_ONLY.txt, candidate/ (never moved), R19_Transaction/ holding journal.json,
//   prepared.flag, committed.flag and the folders next/, previous/, uncommitted/.
// Every evidence file is written once through a "." + name + ".partial" sibling, flushed, renamed
// without replacing and its folder flushed; a leftover sibling carries no authority. Nothing here
// deletes anything; every refusal is a StateError and leaves the disk as it was.
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <functional>

// Which generation a swap left authoritative: the library as it was, or the candidate in its place.
enum class R19RecoveryResult { baseline, candidate };

// The swap of one disposable library generation for another, and its recovery, over one transaction root.
class R19DisposableAtomicSwap {
public:
    R19DisposableAtomicSwap(QString transactionRoot, QString libraryRoot);

    // The folder disposable libraries and their transaction roots live in: the marked persistent fixture
    // folder when `folder` lies directly in it, else the system temporary folder.
    static QString x21b9FixtureParent(const QString& folder);
    // The fixture parent of the library joined with "StepR19_X17D_" + the library's folder name.
    static QString applicationTransactionRoot(const QString& libraryRoot);

    // Creates the transaction: the journal, a verified copy of candidate/ as next/, prepared.flag.
    void prepare();
    // Moves the library to previous/ and next/ into its place, proves both, writes committed.flag.
    void activate();
    // Which generation is authoritative; changes nothing.
    R19RecoveryResult inspectReadOnly();
    // Puts the baseline back unless the swap is committed; running it again changes nothing.
    R19RecoveryResult recoverDisposable();

    const QString& transactionRoot() const { return transactionRoot_; }
    const QString& libraryRoot() const { return libraryRoot_; }
    QString transactionFolder() const;

private:
    enum class State {
        NoTransaction,
        Unprepared,
        Prepared,
        FirstRename,
        BothRenames,
        CandidateAway,
        Recovered,
        Committed
    };
    struct Inspection {
        State state = State::NoTransaction;
        R19RecoveryResult result = R19RecoveryResult::baseline;
    };

    // Refuses unless the transaction root and the library are the marked pair this swap may touch.
    void _guard();
    // Proves a generation (exactly its database, marker and photos/, no links, a sound database) and
    // returns its digest.
    QString _validateLibrary(const QString& folder);
    // SHA-256 of a plain file, refusing one that changed length while it was read.
    QString _digest(const QString& file);
    // Reads the journal and proves it, the transaction folder's artifacts and prepared.flag.
    Json _load();
    // Copies the proven generation `from` into the new folder `to` and proves the copy has its digest.
    void _copyLibrary(const QString& from, const QString& to);
    // Writes evidence that must not exist yet; an existing file is refused, never overwritten.
    void _newFile(const QString& file, const QByteArray& text);
    // Refuses anything but a file (links not followed).
    void _expectFile(const QString& file);
    // Refuses anything but a folder (links not followed).
    void _expectDir(const QString& folder);

    Inspection _inspect();
    void _checkArtifacts(bool requireJournal);
    void _move(const QString& from, const QString& to);
    void _makeDir(const QString& folder);
    QString _path(const QString& name) const;

    QString transactionRoot_;
    QString libraryRoot_;
};
