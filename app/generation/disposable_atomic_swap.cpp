/*
 * Moves a candidate library into the place of the current one and, after a stop at some step,
 * works out from folder digests and flag files how far the swap got. prepare() must come before
 * activate(); each writes its flag last, and that flag holds the digest of journal.json, tying
 * journal, flags and folders together. _inspect() judges the disk for both inspectReadOnly() and
 * recoverDisposable(), which moves folders only after a state has been recognised. The object
 * keeps just the two root paths between calls, so prepare, activate and the inspection each start
 * again at _guard().
 */
#include "generation/disposable_atomic_swap.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/platform_paths.h"
#include "core/sqlite_db.h"
#include "core/step_hook.h"
#include "generation/generation_files.h"
#include "generation/generation_io.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

using namespace Generation;

namespace {

// Frozen: the journal's format and the transaction layout; recovery reads them from the disk an
// interrupted swap left.
const QString Format = QStringLiteral("ZQV_R19_SYNTHETIC_ATOMIC_SWAP_ONLY_V1");
const QString TransactionName = QStringLiteral("R19_Transaction");
const QString JournalName = QStringLiteral("journal.json");
const QString PreparedName = QStringLiteral("prepared.flag");
const QString CommittedName = QStringLiteral("committed.flag");
const QString NextName = QStringLiteral("next");
const QString PreviousName = QStringLiteral("previous");
const QString UncommittedName = QStringLiteral("uncommitted");
// Lies directly in the transaction root, beside the transaction folder, so its path is joined by
// hand; _path() would point inside R19_Transaction.
const QString CandidateName = QStringLiteral("candidate");
const QString DatabaseName = QStringLiteral("plants.sqlite");
const QString PhotosName = QStringLiteral("photos");

void step(const QString& name)
{
    StepHook::reached(QStringLiteral("disposable swap"), name);
}

// Being noreturn, it can end a switch or a function with a result, as in _newFile() and
// _inspect(), without a dummy return value.
[[noreturn]] void refuse(const QString& sentence)
{
    throw StateError(sentence);
}
// The message is an ordinary argument and is built even when the condition holds, so it must not
// depend on the failure having happened.
void require(bool condition, const QString& sentence)
{
    if (!condition)
        refuse(sentence);
}

// Looks at the disk afresh on each call, which is what lets _digest() compare a file before and
// after reading it.
Platform::Node nodeOf(const QString& path)
{
    return Platform::inspect(native(path));
}
// Anything present, whatever its kind, counts as not absent. A stray file or link where a
// generation would go therefore blocks the step instead of passing for a free place.
bool absent(const QString& path)
{
    return nodeOf(path).kind == Platform::Kind::Absent;
}
QString nameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}
// Works on the text of the path and does not follow links, so equal parents alone do not prove a
// location; _guard() also compares resolved paths.
QString parentOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// The pattern must bring its own ^ and $, since match() accepts a hit anywhere in the text.
bool fullMatch(const char* pattern, const QString& text)
{
    return QRegularExpression(QString::fromLatin1(pattern)).match(text).hasMatch();
}

// Accepts a file name and records it in `seen`, so the same name is refused the second time; a
// refused name is not recorded. Names ending in a dot and Windows device names are refused
// although the pattern lets them through, because Windows does not keep such names as written.
// "a-1.jpg" passes, "a 1.jpg" and "a." do not.
bool safePhotoName(const QString& name, QSet<QString>& seen)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    if (seen.contains(name) || !allowed.match(name).hasMatch() || name == QLatin1String(".") ||
        name == QLatin1String("..") || name.endsWith(u'.') || name.endsWith(u' ') || isWindowsDeviceName(name))
        return false;
    seen.insert(name);
    return true;
}

// The six names a transaction folder may hold, and the siblings an interrupted evidence write leaves.
bool isDirectoryArtifact(const QString& name)
{
    return name == NextName || name == PreviousName || name == UncommittedName;
}
bool isFileArtifact(const QString& name)
{
    return name == JournalName || name == PreparedName || name == CommittedName;
}
bool isPartialArtifact(const QString& name)
{
    return name == evidencePartialName(JournalName) || name == evidencePartialName(PreparedName) ||
           name == evidencePartialName(CommittedName);
}

// Turns a failed read into an empty result. The callers compare the result with a digest, so an
// unreadable or oversized flag ends as a fingerprint mismatch and not as a different kind of
// error.
QByteArray readSmall(const QString& path, qint64 limit)
{
    try {
        return FileOps::readFile(path, limit);
    } catch (const AppError&) {
        return QByteArray();
    }
}

} // namespace

// Checks nothing on disk. The paths are normalised here because the later comparisons of parents
// and names work on them, and the checks wait for _guard().
R19DisposableAtomicSwap::R19DisposableAtomicSwap(QString transactionRoot, QString libraryRoot)
    : transactionRoot_(normalised(transactionRoot)), libraryRoot_(normalised(libraryRoot))
{
}

// A folder outside the fixed fixture folder gets the system temporary folder as its answer,
// without a check of its own; _guard() then refuses it if its parent is not that folder. Inside
// the fixed folder both the library's name and its transaction root's name are accepted, so the
// two halves of a pair arrive at the same parent.
QString R19DisposableAtomicSwap::x21b9FixtureParent(const QString& folder)
{
    const QString path = normalised(folder);
    const QString fixed = persistentFixtureFolder();
    if (!samePath(parentOf(path), fixed))
        return systemTempFolder();
    require(fullMatch("^(ZQV_X12_|StepR19_X17D_ZQV_X12_)[A-Za-z0-9_-]+$", nameOf(path)),
            QStringLiteral("Invalid persistent disposable transaction name"));
    // Below a shared temporary folder every level down to the fixed folder must be this user's own,
    // or another user could have laid the fixture out in advance.
    bool owned = resolvesToItself(fixed, true) && privateToUser(fixed);
    // Climbs from the parent of the fixed folder and stops at the temporary folder itself, which
    // does not start with its own path plus a slash. With /tmp as temporary folder and /tmp/a/b/c
    // as fixed folder, c is checked above, then b and a here. A fixed folder elsewhere gets no
    // pass through the loop.
    for (QString level = parentOf(fixed); owned && level.startsWith(systemTempFolder() + u'/'); level = parentOf(level))
        owned = resolvesToItself(level, true) && privateToUser(level);
    require(owned, QStringLiteral("Persistent fixture parent missing or linked"));
    // Frozen: the persistent fixture folder on disk carries this marker and content.
    require(markerHolds(fixed + QStringLiteral("/X21B9_PERSISTENT_ONLY.txt"),
                        QStringLiteral("QEL_X21B9_PERSISTENT_DISPOSABLE_ONLY_V1")),
            QStringLiteral("Persistent fixture marker differs"));
    return fixed;
}

// Depends on the library path alone, so an interrupted swap can be found again without stored
// state. A library /tmp/ZQV_X12_ab has its transaction in /tmp/StepR19_X17D_ZQV_X12_ab. Within the
// persistent fixture it also refuses when the fixture checks fail.
QString R19DisposableAtomicSwap::applicationTransactionRoot(const QString& libraryRoot)
{
    const QString root = normalised(libraryRoot);
    // Frozen: transaction roots on disk are found by this prefix.
    return x21b9FixtureParent(root) + QStringLiteral("/StepR19_X17D_") + nameOf(root);
}

QString R19DisposableAtomicSwap::transactionFolder() const
{
    return transactionRoot_ + u'/' + TransactionName;
}

QString R19DisposableAtomicSwap::_path(const QString& name) const
{
    return transactionFolder() + u'/' + name;
}

void R19DisposableAtomicSwap::_expectFile(const QString& file)
{
    require(nodeOf(file).kind == Platform::Kind::File, QStringLiteral("Required plain file missing or linked."));
}

void R19DisposableAtomicSwap::_expectDir(const QString& folder)
{
    require(nodeOf(folder).kind == Platform::Kind::Directory,
         QStringLiteral("Required plain directory missing or linked."));
}

// Each outcome is told apart: an existing file is refused before it can be taken for evidence of
// this run, and a failed write stops the operation. The hook points let a run be interrupted while
// the evidence is incomplete and again once it stands under its final name.
void R19DisposableAtomicSwap::_newFile(const QString& file, const QByteArray& text)
{
    const QString name = nameOf(file);
    switch (writeEvidence(file, text, [&] { step(name + QStringLiteral(" partly written")); })) {
    case EvidenceWrite::Written: step(name + QStringLiteral(" written")); return;
    case EvidenceWrite::Exists: refuse(QStringLiteral("Refusing to overwrite evidence."));
    case EvidenceWrite::Failed: refuse(QStringLiteral("Could not write transaction evidence."));
    }
}

// The length must agree in four places: the first look, the bytes read, the size after hashing and
// a second look. A file seen at 1000 bytes that grows to 1200 while being read is refused, so no
// digest is returned for a half-changed file.
QString R19DisposableAtomicSwap::_digest(const QString& file)
{
    _expectFile(file);
    const Platform::Node seen = nodeOf(file);
    const HashResult hash = hashFile(file, seen);
    require(hash.status != HashResult::Status::Missing && hash.status != HashResult::Status::NotSame,
         QStringLiteral("Required plain file missing or linked."));
    const Platform::Node after = nodeOf(file);
    require(hash.status == HashResult::Status::Ok && hash.bytesRead == seen.size && hash.sizeAfter == seen.size &&
             after.kind == Platform::Kind::File && after.size == seen.size,
         QStringLiteral("Generation file changed during incremental hashing."));
    return hash.sha256;
}

void R19DisposableAtomicSwap::_guard()
{
    const QString fixture = x21b9FixtureParent(transactionRoot_);
    require(samePath(parentOf(transactionRoot_), fixture) &&
                fullMatch("^StepR19_[A-Za-z0-9_-]+$", nameOf(transactionRoot_)),
            QStringLiteral("R19 only accepts a direct OS-temp StepR19_* sandbox."));
    _expectDir(transactionRoot_);
    const auto resolved = [](const QString& path) {
        const QString real = resolvedPath(path);
        return !real.isEmpty() && samePath(real, path);
    };
    // The transaction root must be on the fixture's own mount, and further down the same is asked
    // of the library, because the swap relies on renames and a rename cannot cross file systems.
    bool fixtureOk = onLibraryVolume(fixture) && samePath(parentOf(libraryRoot_), fixture) &&
                     fullMatch("^ZQV_X12_[A-Za-z0-9_-]+$", nameOf(libraryRoot_)) && resolved(transactionRoot_) &&
                     resolved(fixture) && privateToUser(transactionRoot_) &&
                     nodeOf(transactionRoot_).mount == nodeOf(fixture).mount;
    // Ties the two roots into one pair: the earlier pattern admits any StepR19_ name, but this
    // accepts just the name derived from the library. The library's privacy is tested only when it
    // is a folder, since it may be missing here.
    fixtureOk = fixtureOk && samePath(transactionRoot_, applicationTransactionRoot(libraryRoot_)) &&
                (nodeOf(libraryRoot_).kind != Platform::Kind::Directory || privateToUser(libraryRoot_));
    require(fixtureOk, QStringLiteral("Invalid application swap fixture."));
    // A missing library must pass. Between the two renames of activate(), or of a recovery,
    // nothing stands at this path, and refusing here would make that state impossible to recover.
    if (!absent(libraryRoot_))
        require(resolvesToItself(libraryRoot_, true) && nodeOf(libraryRoot_).mount == nodeOf(fixture).mount,
             QStringLiteral("Linked application generation."));
    const Platform::Node marker = nodeOf(transactionRoot_ + u'/' + swapSandboxRole().markerName);
    require(marker.kind == Platform::Kind::File &&
             markerHolds(transactionRoot_ + u'/' + swapSandboxRole().markerName, swapSandboxRole().markerContent),
         QStringLiteral("R19 sandbox marker invalid."));
}

// Works from cheap checks to costly ones: folder listing, links and marker, then the database, the
// photographs and at last the hashing. The result covers names, sizes and contents, so two folders
// have equal digests when they hold the same generation, wherever they lie. This is how a
// generation is recognised after it has been moved.
QString R19DisposableAtomicSwap::_validateLibrary(const QString& folder)
{
    _expectDir(folder);
    std::vector<std::string> listed;
    require(Platform::list(native(folder), listed), QStringLiteral("Unexpected library generation inventory."));
    QStringList entries;
    for (const std::string& n : listed)
        entries.append(fromPlatformPath(n));
    entries.sort();
    const QString markerName = disposableLibraryRole().markerName;
    // The comparison respects order, so the expected names must stand in sorted order; "photos"
    // comes before "plants.sqlite" because h precedes l. It is also exact: a leftover SQLite
    // sidecar such as plants.sqlite-wal is a fourth entry and is refused.
    require(entries == QStringList({markerName, PhotosName, DatabaseName}),
            QStringLiteral("Unexpected library generation inventory."));
    require(resolvesToItself(folder, true), QStringLiteral("Linked application library."));
    require(markerHolds(folder + u'/' + markerName, disposableLibraryRole().markerContent),
            QStringLiteral("Application library marker differs."));
    const QString db = folder + u'/' + DatabaseName;
    const QString photos = folder + u'/' + PhotosName;
    _expectFile(db);
    _expectDir(photos);
    // A volume mounted inside a generation is refused like a link: nothing here crosses into it.
    const std::uint64_t mount = nodeOf(folder).mount;
    require(nodeOf(db).mount == mount && nodeOf(photos).mount == mount, QStringLiteral("Linked application library."));

    QStringList referenced;
    {
        // The inner block ends the life of the database object before the files are hashed below.
        SqliteDb sqlite;
        try {
            sqlite.open(db, SqliteDb::Mode::ReadOnly);
            require(sqlite.integrityOk(), QStringLiteral("SQLite integrity failed."));
            // The count is not used; the query makes a database without a readable plants table
            // fail here.
            sqlite.prepare("SELECT COUNT(*) FROM plants").step();
            require(sqlite.userVersion() == 3, QStringLiteral("Application schema version differs."));
            auto names = sqlite.prepare("SELECT file_name FROM photos");
            QSet<QString> seen;
            while (names.step()) {
                const QString name = names.text(0);
                // Requiring the TEXT type refuses NULL, numbers and blobs. The name must also be a
                // bare file name: "a/b.jpg", "a\b.jpg" and "C:b.jpg" are refused, and so is a
                // second row naming the same file.
                const bool safe = names.columnType(0) == SQLITE_TEXT && !name.isEmpty() && name != QLatin1String(".") &&
                                  name != QLatin1String("..") && QFileInfo(name).fileName() == name &&
                                  !name.contains(u'/') && !name.contains(u'\\') && !name.contains(u':') &&
                                  !seen.contains(name);
                require(safe, QStringLiteral("Unsafe or duplicated photograph reference."));
                seen.insert(name);
                referenced.append(name);
            }
        } catch (const SqliteError& error) {
            refuse(QStringLiteral("Invalid fixture SQLite database: ") + error.detail());
        }
    }

    listed.clear();
    require(Platform::list(native(photos), listed), QStringLiteral("Unsafe photograph inventory."));
    QStringList files;
    QSet<QString> seen;
    for (const std::string& n : listed) {
        const QString name = fromPlatformPath(n);
        const QString path = photos + u'/' + name;
        require(nodeOf(path).kind == Platform::Kind::File && nodeOf(path).mount == mount && safePhotoName(name, seen) &&
                 resolvesToItself(path, false),
             QStringLiteral("Unsafe photograph inventory."));
        files.append(name);
    }
    // The check runs from the database to the folder: each reference needs its file. A file
    // without a reference is accepted, yet it still enters the digest, so adding or removing one
    // makes a different generation.
    for (const QString& name : referenced)
        require(seen.contains(name), QStringLiteral("Photograph inventory mismatch."));
    // Listing order may differ between two folders with the same files, so the names are sorted
    // before they enter the digest.
    std::sort(files.begin(), files.end());

    QStringList paths{DatabaseName, markerName};
    for (const QString& name : files)
        paths.append(QStringLiteral("photos/") + name);
    // One slot for each path is made beforehand, so each parallel task writes its own element and
    // the order of the lines does not depend on which task ends first.
    QStringList lines(paths.size());
    parallelFor(paths.size(), [&](qsizetype i) {
        const QString path = folder + u'/' + paths[i];
        const qint64 before = nodeOf(path).size;
        const QString digest = _digest(path);
        // A line has the form path:size:digest, for example "photos/a.jpg:1000:" followed by the
        // file's SHA-256. Renaming a photograph therefore changes the result even if its bytes
        // stay the same.
        lines[i] = paths[i] + u':' + QString::number(before) + u':' + digest;
    });
    return _x13TextHash(lines.join(u'\n'));
}

// Looks at the names and kinds directly in the transaction folder, not inside next, previous or
// uncommitted. `requireJournal` is false for an unprepared transaction, because prepare() may have
// stopped before the journal was written. One unknown name blocks everything that follows.
void R19DisposableAtomicSwap::_checkArtifacts(bool requireJournal)
{
    _expectDir(transactionFolder());
    if (requireJournal)
        _expectFile(_path(JournalName));
    std::vector<std::string> listed;
    require(Platform::list(native(transactionFolder()), listed),
         QStringLiteral("Unknown transaction artifact; recovery blocked."));
    for (const std::string& n : listed) {
        const QString name = fromPlatformPath(n);
        require(isDirectoryArtifact(name) || isFileArtifact(name) || isPartialArtifact(name),
             QStringLiteral("Unknown transaction artifact; recovery blocked."));
        const Platform::Kind kind = nodeOf(_path(name)).kind;
        require(kind == (isDirectoryArtifact(name) ? Platform::Kind::Directory : Platform::Kind::File),
             QStringLiteral("Linked or wrongly typed transaction artifact."));
    }
}

Json R19DisposableAtomicSwap::_load()
{
    _expectDir(transactionFolder());
    _expectFile(_path(JournalName));
    Json journal;
    try {
        journal = json::parse(FileOps::readFile(_path(JournalName), 65536), QStringLiteral("the swap journal"));
    } catch (const AppError&) {
        refuse(QStringLiteral("Invalid R19 transaction journal."));
    }
    const auto isFalse = [&](const char* key) { return journal.contains(key) && journal[key] == false; };
    // Exactly six entries together with the six named keys leave no room for an extra one. The
    // three flags must be present and false; a missing flag is refused like a true one.
    // is_object() stands first so that the key lookups run on an object.
    const bool valid = journal.is_object() && journal.size() == 6 && journal.contains("format") &&
                       journal["format"] == Format.toStdString() && journal.contains("baseline_sha256") &&
                       journal["baseline_sha256"].is_string() && journal.contains("candidate_sha256") &&
                       journal["candidate_sha256"].is_string() && isFalse("production_apply") && isFalse("publish") &&
                       isFalse("automatic_recovery");
    require(valid, QStringLiteral("Invalid R19 transaction journal."));
    _checkArtifacts(true);
    const QString prepared = _path(PreparedName);
    // The flag holds the digest of the journal's bytes, so even a change of white space in
    // journal.json is refused.
    require(nodeOf(prepared).kind == Platform::Kind::File &&
             readSmall(prepared, 1024) == _digest(_path(JournalName)).toUtf8(),
         QStringLiteral("Prepared journal fingerprint mismatch."));
    return journal;
}

// Flushes the parent as well, because the new folder's entry is stored there and could otherwise
// be lost in a power failure.
void R19DisposableAtomicSwap::_makeDir(const QString& folder)
{
    require(makeDirectory(folder) && flushDirectory(parentOf(folder)),
            QStringLiteral("Could not create a transaction folder."));
}

void R19DisposableAtomicSwap::_move(const QString& from, const QString& to)
{
    bool existed = false;
    if (!renameNoReplace(from, to, &existed))
        refuse(existed ? QStringLiteral("Destination exists; no overwrite.")
                       : QStringLiteral("Could not move a library generation."));
}

// Needs a destination that does not exist yet. Each file is compared by digest and length as it is
// copied, and both whole generations are proven again at the end.
void R19DisposableAtomicSwap::_copyLibrary(const QString& from, const QString& to)
{
    require(absent(to), QStringLiteral("Destination exists; no overwrite."));
    const QString source = _validateLibrary(from);
    _makeDir(to);
    // Must exist before the parallel copies start, since photographs are written straight into it.
    _makeDir(to + u'/' + PhotosName);
    QStringList paths{disposableLibraryRole().markerName, DatabaseName};
    std::vector<std::string> listed;
    require(Platform::list(native(from + u'/' + PhotosName), listed), QStringLiteral("Unsafe input."));
    for (const std::string& n : listed)
        paths.append(PhotosName + u'/' + fromPlatformPath(n));
    parallelFor(paths.size(), [&](qsizetype i) {
        const QString path = from + u'/' + paths[i];
        const Platform::Node seen = nodeOf(path);
        require(seen.kind == Platform::Kind::File, QStringLiteral("Unsafe input."));
        const CopyResult copy = copyFile(path, seen, to + u'/' + paths[i]);
        require(copy.status == CopyResult::Status::Ok, QStringLiteral("Could not copy the candidate generation."));
        require(copy.copy.status == HashResult::Status::Ok && copy.copy.sha256 == copy.sourceSha256 &&
                    copy.copy.bytesRead == copy.sourceBytes,
                QStringLiteral("Copied candidate differs from source."));
        step(QStringLiteral("copied ") + paths[i]);
    });
    // The folder entries are flushed before the caller writes prepared.flag, so that flag cannot
    // outlast the copy it vouches for.
    require(flushDirectory(to + u'/' + PhotosName) && flushDirectory(to),
            QStringLiteral("Could not copy the candidate generation."));
    // Validating the source a second time catches a file added, removed or altered in it during
    // the copy.
    require(_validateLibrary(to) == source && _validateLibrary(from) == source,
            QStringLiteral("Copied candidate differs from source."));
}

// Both generations are proven before anything is created, so bad input leaves no transaction
// behind. The journal comes next, then the copy, and prepared.flag last: without that flag
// _inspect() reports the transaction as unprepared and the library as the baseline. An unfinished
// transaction is not resumed; a second call refuses because the folder exists.
void R19DisposableAtomicSwap::prepare()
{
    _guard();
    require(absent(transactionFolder()), QStringLiteral("Existing transaction; never overwrite."));
    const QString baseline = _validateLibrary(libraryRoot_);
    const QString candidate = _validateLibrary(transactionRoot_ + u'/' + CandidateName);
    require(baseline != candidate, QStringLiteral("Candidate must differ from baseline."));
    _makeDir(transactionFolder());
    step(QStringLiteral("transaction created"));
    Json journal = Json::object();
    journal["format"] = Format.toStdString();
    journal["baseline_sha256"] = baseline.toStdString();
    journal["candidate_sha256"] = candidate.toStdString();
    journal["production_apply"] = false;
    journal["publish"] = false;
    journal["automatic_recovery"] = false;
    _newFile(_path(JournalName), json::compactUtf8(journal));
    _copyLibrary(transactionRoot_ + u'/' + CandidateName, _path(NextName));
    step(QStringLiteral("next copied"));
    _newFile(_path(PreparedName), _digest(_path(JournalName)).toUtf8());
}

void R19DisposableAtomicSwap::activate()
{
    _guard();
    const Json journal = _load();
    const QString baseline = QString::fromStdString(journal["baseline_sha256"].get<std::string>());
    const QString candidate = QString::fromStdString(journal["candidate_sha256"].get<std::string>());
    // A trace of an earlier move or commit means this is not a fresh swap, and moving again could
    // mix up the generations.
    require(absent(_path(PreviousName)) && absent(_path(UncommittedName)) && absent(_path(CommittedName)),
            QStringLiteral("Swap already progressed; use recover."));
    require(_validateLibrary(libraryRoot_) == baseline && _validateLibrary(_path(NextName)) == candidate &&
                _validateLibrary(transactionRoot_ + u'/' + CandidateName) == candidate,
            QStringLiteral("Prepared inputs changed."));
    // The library must leave first, as the second rename refuses an occupied destination. A stop
    // between the two leaves no library at its path; _inspect() knows this as FirstRename and
    // recovery moves previous back.
    _move(libraryRoot_, _path(PreviousName));
    step(QStringLiteral("library moved to previous"));
    _move(_path(NextName), libraryRoot_);
    step(QStringLiteral("next moved to library"));
    // Both generations are proven again in their new places. A refusal here undoes nothing: the
    // renames stand without committed.flag, so the baseline stays authoritative and
    // recoverDisposable() can restore it if the digests still fit.
    require(_validateLibrary(libraryRoot_) == candidate && _validateLibrary(_path(PreviousName)) == baseline &&
                _validateLibrary(transactionRoot_ + u'/' + CandidateName) == candidate,
            QStringLiteral("Commit boundary preflight failed; no marker written."));
    // This is the moment of commitment. Before the flag stands under its final name a stop leads
    // back to the baseline; afterwards the candidate counts.
    _newFile(_path(CommittedName), _digest(_path(JournalName)).toUtf8());
}

// Decides in a fixed order: no transaction, unprepared, committed, then the uncommitted states by
// layout. It moves and writes nothing, and a disk that fits no case is refused rather than guessed
// at.
R19DisposableAtomicSwap::Inspection R19DisposableAtomicSwap::_inspect()
{
    _guard();
    if (absent(transactionFolder())) {
        _validateLibrary(libraryRoot_);
        return {State::NoTransaction, R19RecoveryResult::baseline};
    }
    // A prepare that stopped before prepared.flag moved nothing: the library is still the baseline.
    if (absent(_path(PreparedName)) && absent(_path(PreviousName)) && absent(_path(UncommittedName)) &&
        absent(_path(CommittedName))) {
        _checkArtifacts(false);
        _validateLibrary(libraryRoot_);
        return {State::Unprepared, R19RecoveryResult::baseline};
    }
    const Json journal = _load();
    const QString baseline = QString::fromStdString(journal["baseline_sha256"].get<std::string>());
    const QString candidate = QString::fromStdString(journal["candidate_sha256"].get<std::string>());
    // The candidate folder is not moved by the swap, so it must still match the journal in each
    // prepared state, even after a recovery.
    require(_validateLibrary(transactionRoot_ + u'/' + CandidateName) == candidate,
            QStringLiteral("Independent candidate changed after preparation."));
    const QString committed = _path(CommittedName);
    // Once the flag exists, a mismatch is a refusal and does not fall through to the table below;
    // otherwise a damaged committed swap could be taken for one to roll back.
    if (!absent(committed)) {
        require(nodeOf(committed).kind == Platform::Kind::File &&
                 readSmall(committed, 1024) == _digest(_path(JournalName)).toUtf8(),
             QStringLiteral("Committed journal fingerprint differs."));
        const QString active = _validateLibrary(libraryRoot_);
        require(active == candidate, QStringLiteral("Committed active generation fingerprint differs.\nExpected: ") +
                                         candidate + QStringLiteral("\nActual: ") + active);
        const QString previous = _validateLibrary(_path(PreviousName));
        require(previous == baseline, QStringLiteral("Previous generation fingerprint differs.\nExpected: ") +
                                          baseline + QStringLiteral("\nActual: ") + previous);
        require(absent(_path(NextName)), QStringLiteral("Unexpected next generation remains."));
        require(absent(_path(UncommittedName)), QStringLiteral("Unexpected uncommitted generation remains."));
        return {State::Committed, R19RecoveryResult::candidate};
    }
    struct Row {
        State state;
        QStringList absentNames;
        QString atBaseline;
        QString atCandidate;
    };
    const QString root = QStringLiteral("<root>");
    // Each row names two of the four places that must be empty and says which generation each of
    // the other two holds. The first three rows follow activate(), the last two follow recovery.
    // After the first rename, for example, the library path and uncommitted are empty, previous
    // holds the baseline and next the candidate.
    const Row rows[] = {
        {State::Prepared, {PreviousName, UncommittedName}, root, NextName},
        {State::FirstRename, {root, UncommittedName}, PreviousName, NextName},
        {State::BothRenames, {NextName, UncommittedName}, PreviousName, root},
        {State::CandidateAway, {root, NextName}, PreviousName, UncommittedName},
        {State::Recovered, {PreviousName, NextName}, root, UncommittedName},
    };
    const auto where = [&](const QString& name) { return name == root ? libraryRoot_ : _path(name); };
    for (const Row& row : rows) {
        if (!std::all_of(row.absentNames.begin(), row.absentNames.end(),
                         [&](const QString& name) { return absent(where(name)); }))
            continue;
        // A wrong digest moves on to the next row, but a folder that is missing or malformed makes
        // _validateLibrary() refuse at once. Each row answers baseline because committed.flag is
        // absent here.
        if (_validateLibrary(where(row.atBaseline)) == baseline &&
            _validateLibrary(where(row.atCandidate)) == candidate)
            return {row.state, R19RecoveryResult::baseline};
    }
    refuse(QStringLiteral("Unknown or corrupt transaction state; no recovery authorized."));
}

R19RecoveryResult R19DisposableAtomicSwap::inspectReadOnly()
{
    return _inspect().result;
}

// Works from the folders present, so it can be repeated after a stop at either rename. A committed
// swap is left alone, and an unprepared one has moved nothing that needs to go back.
R19RecoveryResult R19DisposableAtomicSwap::recoverDisposable()
{
    const Inspection inspection = _inspect();
    if (inspection.result == R19RecoveryResult::candidate)
        return inspection.result;
    if (inspection.state == State::NoTransaction || inspection.state == State::Unprepared)
        return R19RecoveryResult::baseline;
    const Json journal = _load();
    const QString baseline = QString::fromStdString(journal["baseline_sha256"].get<std::string>());
    // Covers FirstRename and CandidateAway, where one rename is enough. After FirstRename this
    // brings back the Prepared layout, so activate() may be run again.
    if (absent(libraryRoot_)) {
        require(_validateLibrary(_path(PreviousName)) == baseline, QStringLiteral("Missing baseline."));
        _move(_path(PreviousName), libraryRoot_);
        step(QStringLiteral("previous moved to library"));
    } else if (!absent(_path(PreviousName))) {
        // This is BothRenames: the candidate stands at the library path and is set aside, not
        // deleted, to free the place. A stop after the first move gives CandidateAway, which the
        // branch above finishes next time. The uncommitted folder that remains makes a later
        // activate() refuse.
        require(absent(_path(UncommittedName)), QStringLiteral("Uncommitted evidence collision."));
        _move(libraryRoot_, _path(UncommittedName));
        step(QStringLiteral("library moved to uncommitted"));
        _move(_path(PreviousName), libraryRoot_);
        step(QStringLiteral("previous moved to library"));
    }
    // Also the sole action for Prepared and Recovered, where the library is already in place and
    // neither branch runs.
    require(_validateLibrary(libraryRoot_) == baseline, QStringLiteral("Recovered baseline did not validate."));
    return R19RecoveryResult::baseline;
}
