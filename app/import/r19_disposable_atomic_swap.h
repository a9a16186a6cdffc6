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

enum class R19RecoveryResult { baseline, candidate };

class R19DisposableAtomicSwap {
public:
    R19DisposableAtomicSwap(QString transactionRoot, QString libraryRoot);

    static QString x21b9FixtureParent(const QString& folder);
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

    void _guard();
    QString _validateLibrary(const QString& folder);
    QString _digest(const QString& file);
    Json _load();
    void _copyLibrary(const QString& from, const QString& to);
    void _newFile(const QString& file, const QByteArray& text);
    void _expectFile(const QString& file);
    void _expectDir(const QString& folder);

    Inspection _inspect();
    void _checkArtifacts(bool requireJournal);
    void _move(const QString& from, const QString& to);
    void _makeDir(const QString& folder);
    QString _path(const QString& name) const;

    QString transactionRoot_;
    QString libraryRoot_;
};
