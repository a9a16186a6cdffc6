#include "migration/standalone_library_migration.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/file_tree.h"
#include "core/platform_files.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr qint64 MaxMarkerBytes = 4096;
constexpr qint64 MaxJournalBytes = qint64(1) << 20;
// Frozen: names inside transactions already on disk.
const QString JournalEntryPrefix = QStringLiteral("journal-");
const QString RecoveredActiveName = QStringLiteral("recovered-active");

const QRegularExpression& journalName()
{
    static const QRegularExpression pattern(QStringLiteral("^journal-([0-9]+)\\.json$"));
    return pattern;
}

// The temporary sibling (FileOps::partialSiblingName) of the marker or of a journal entry.
const QRegularExpression& partialSiblingPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\.(journal-[0-9]+\\.json|") +
                                            QRegularExpression::escape(StandaloneLibraryMigration::MarkerName) +
                                            QStringLiteral(")\\.partial$"));
    return pattern;
}

// Every entry of a transaction folder, links included and never followed, in a fixed order. A name
// that is not valid text cannot be judged, so the transaction is kept and recovery stops there.
QStringList entryNames(const QString& folder)
{
    return listRepresentableNames(folder, QStringLiteral("A migration transaction holds %1, whose name is not "
                                                         "valid text. Preserve this transaction for recovery."));
}

// Whether a transaction holds anything activation writes after its marker: a journal entry, `previous`
// or a library moved aside.
bool hasActivationEvidence(const QString& transaction)
{
    const QStringList names = entryNames(transaction);
    return std::any_of(names.begin(), names.end(), [](const QString& name) {
        return name == QLatin1String("previous") || name.startsWith(JournalEntryPrefix) ||
               name.startsWith(RecoveredActiveName);
    });
}

// The entries beside the library. Only names of this program's own folders matter there; one of them
// that is not valid text is refused, every other such name belongs to something else and is left alone.
QStringList parentEntryNames(const QString& folder)
{
    FolderNames listing = listFolderNames(folder);
    for (const QString& name : std::as_const(listing.unrepresentable))
        if (name.startsWith(StandaloneLibraryMigration::TransactionPrefix) ||
            name.startsWith(StandaloneLibraryMigration::StagePrefix))
            throw StateError(QStringLiteral("The migration folder %1 has a name that is not valid text. Preserve "
                                            "it for recovery.")
                                 .arg(QDir::toNativeSeparators(folder + u'/' + name)));
    std::sort(listing.names.begin(), listing.names.end());
    return listing.names;
}

// The number in a journal entry's name; a number too long to parse counts as 0, as it would in any
// reader of the journal. -1 when the name is not a journal entry's.
qint64 journalNumber(const QString& name)
{
    const QRegularExpressionMatch match = journalName().match(name);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const qint64 number = match.captured(1).toLongLong(&ok);
    return ok ? number : 0;
}

QString utcTimestamp(qint64 micros)
{
    const qint64 seconds = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
    const qint64 fraction = micros - seconds * 1000000;
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'.' +
           QStringLiteral("%1").arg(fraction, 6, 10, QChar(u'0')) + u'Z';
}

// Reads a file of at most `limit` bytes, asking the reader for no more room than the file needs.
QByteArray readBounded(const QString& path, qint64 limit)
{
    return FileOps::readFile(path, std::clamp<qint64>(QFileInfo(path).size(), 0, limit));
}

bool markerIsValid(const QString& path)
{
    if (entryType(path) != EntryType::File)
        return false;
    try {
        const QByteArray bytes = readBounded(path, MaxMarkerBytes);
        return QString::fromUtf8(bytes).trimmed() == StandaloneLibraryMigration::MarkerText;
    } catch (const AppError&) {
        return false;
    }
}

// Why the last load did not happen, as its failure report says (the text after "Details: "), or how a
// load ends that leaves no report: the program closed before it finished.
QString loadFailureReason(const QString& transaction)
{
    const QString report = transaction + u'/' + StandaloneLibraryMigration::ActivationFailureName;
    QString details;
    try {
        if (entryType(report) == EntryType::File) {
            const QString text = QString::fromUtf8(readBounded(report, MaxMarkerBytes * 16));
            const qsizetype at = text.indexOf(QLatin1String("\nDetails: "));
            if (at >= 0)
                details = text.mid(at + 10).trimmed();
        }
    } catch (const AppError&) {
    }
    if (details.isEmpty())
        return QStringLiteral("Sorrelane closed before the load had finished.");
    return details.endsWith(u'.') ? details : details + u'.';
}

QString notLoadedNote(const QString& transaction)
{
    return QStringLiteral("The USB library was not loaded. ") + loadFailureReason(transaction) +
           QStringLiteral(" The library on this computer is as it was; the prepared copy was removed.");
}

QString rolledBackNote(const QString& transaction)
{
    return QStringLiteral("The USB library was not loaded. ") + loadFailureReason(transaction) +
           QStringLiteral(" The library that was on this computer before was put back in place.");
}

} // namespace

QString StandaloneLibraryMigration::currentLibraryRoot()
{
    const QString folder = executableDirectory();
    if (folder.isEmpty())
        throw StateError(QStringLiteral("The folder of the running application could not be determined."));
    return QDir::cleanPath(folder + QStringLiteral("/Library"));
}

QStringList StandaloneLibraryMigration::recover(const QString& libraryRoot)
{
    QStringList notes;
    const QFileInfo library(QDir::cleanPath(QFileInfo(libraryRoot).absoluteFilePath()));
    const QString parent = QFileInfo(library.absolutePath()).canonicalFilePath();
    if (parent.isEmpty() || entryType(parent) != EntryType::Directory)
        return notes;
    const QString libraryPath = parent + u'/' + library.fileName();
    for (const QString& name : parentEntryNames(parent)) {
        const QString path = parent + u'/' + name;
        const EntryType type = entryType(path);
        if (name.startsWith(StagePrefix)) {
            // Only a real folder is a stale stage; a link of that name is left alone and never followed.
            if (type == EntryType::Directory)
                FileOps::removeTree(path);
            continue;
        }
        if (!name.startsWith(TransactionPrefix) || type == EntryType::File)
            continue;
        if (type != EntryType::Directory)
            throw StateError(QStringLiteral("Standalone migration transaction is linked."));
        const QString note = _recoverTransaction(libraryPath, path);
        if (!note.isEmpty())
            notes.append(note);
    }
    return notes;
}

QString StandaloneLibraryMigration::_recoverTransaction(const QString& libraryRoot, const QString& transaction)
{
    const QString marker = transaction + u'/' + MarkerName;
    const QString previous = transaction + QStringLiteral("/previous");
    const bool previousExists = entryType(previous) != EntryType::Absent;

    // The temporary siblings of the marker and of journal entries were never renamed into place: they
    // are no evidence and go, each by its exact name.
    for (const QString& name : entryNames(transaction))
        if (partialSiblingPattern().match(name).hasMatch() && entryType(transaction + u'/' + name) == EntryType::File)
            FileOps::removeFile(transaction + u'/' + name);

    if (entryType(marker) == EntryType::File && QFileInfo(marker).size() == 0 && !hasActivationEvidence(transaction)) {
        // The marker of an earlier version of this program was created empty and written afterwards; an
        // empty one with nothing beside it is an activation that stopped before its first step.
        const QString note = notLoadedNote(transaction);
        FileOps::removeTree(transaction);
        return note;
    }

    if (entryType(marker) == EntryType::Absent) {
        // A library moved aside is evidence as much as `previous` is: a markerless folder holding one
        // was tampered with, and deleting it could lose a library.
        if (hasActivationEvidence(transaction))
            throw StateError(QStringLiteral("Standalone activation evidence exists but its marker is missing. "
                                            "Preserve this transaction for recovery."));
        // A preparation that never reached activation: nothing in it is the only copy of anything. The
        // user is told when a prepared copy or a failure report shows a load had been asked for.
        const bool asked = entryType(transaction + QStringLiteral("/candidate")) != EntryType::Absent ||
                           entryType(transaction + u'/' + ActivationFailureName) != EntryType::Absent;
        const QString note = asked ? notLoadedNote(transaction) : QString();
        FileOps::removeTree(transaction);
        return note;
    }
    if (!markerIsValid(marker))
        throw StateError(QStringLiteral("Unknown standalone migration transaction marker."));

    const std::optional<Json> latest = _latestJournal(transaction);
    const bool libraryExists = entryType(libraryRoot) != EntryType::Absent;
    const QString rolledBack = QStringLiteral("rolled_back");
    if (!latest) {
        if (previousExists) {
            _restorePrevious(libraryRoot, previous, transaction);
            _writeJournal(transaction, rolledBack);
        } else if (libraryExists) {
            _writeJournal(transaction, rolledBack);
        } else {
            throw StateError(QStringLiteral("Standalone migration journal is unreadable and no library remains."));
        }
        return rolledBackNote(transaction);
    }
    const QString phase = json::toQString((*latest)["phase"]);
    if (phase == QLatin1String("committed") || phase == rolledBack)
        return QString();
    if (previousExists) {
        _restorePrevious(libraryRoot, previous, transaction);
        _writeJournal(transaction, rolledBack);
        return rolledBackNote(transaction);
    }
    // Before the first rename the active library is still in place; later, `previous` must exist.
    if (phase == QLatin1String("prepared") && libraryExists) {
        _writeJournal(transaction, rolledBack);
        return rolledBackNote(transaction);
    }
    // A rollback that put `previous` back in place and stopped before its journal entry: the library
    // in place can only be the previous one, because the candidate is still in the transaction (never
    // moved, or moved aside by that rollback).
    if (libraryExists && entryType(libraryRoot) == EntryType::Directory) {
        const QStringList names = entryNames(transaction);
        const bool candidateKept = std::any_of(names.begin(), names.end(), [&](const QString& name) {
            return (name == QLatin1String("candidate") || name.startsWith(RecoveredActiveName)) &&
                   entryType(transaction + u'/' + name) == EntryType::Directory;
        });
        if (candidateKept) {
            _requireDatabaseFile(libraryRoot);
            _writeJournal(transaction, rolledBack);
            return rolledBackNote(transaction);
        }
    }
    throw StateError(QStringLiteral("Standalone activation lost its preserved previous generation."));
}

void StandaloneLibraryMigration::_writeJournal(const QString& transaction, const QString& phase)
{
    const qint64 sequence = _nextJournalSequence(transaction);
    Json entry = Json::object();
    entry["schema"] = 1;
    entry["sequence"] = sequence;
    entry["phase"] = phase.toStdString();
    entry["at"] = utcTimestamp(nowMicros()).toStdString();
    const QString name =
        JournalEntryPrefix + QStringLiteral("%1").arg(sequence, 4, 10, QChar(u'0')) + QStringLiteral(".json");
    // Written whole beside its name and renamed into place without replacing: an entry is never
    // rewritten, and never seen torn.
    FileOps::publishNew(transaction + u'/' + name, json::compactUtf8(entry));
}

qint64 StandaloneLibraryMigration::_nextJournalSequence(const QString& transaction)
{
    qint64 highest = 0;
    for (const QString& name : entryNames(transaction))
        highest = std::max(highest, journalNumber(name));
    if (highest == std::numeric_limits<qint64>::max())
        throw StateError(QStringLiteral("The migration journal has no sequence number left."));
    return highest + 1;
}

std::optional<Json> StandaloneLibraryMigration::_latestJournal(const QString& transaction)
{
    std::vector<std::pair<qint64, QString>> entries;
    for (const QString& name : entryNames(transaction)) {
        const qint64 number = journalNumber(name);
        if (number >= 0 && entryType(transaction + u'/' + name) == EntryType::File)
            entries.emplace_back(number, name);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    for (const auto& [number, name] : entries) {
        try {
            const QByteArray bytes = readBounded(transaction + u'/' + name, MaxJournalBytes);
            Json entry = json::parse(bytes, QStringLiteral("migration journal"));
            if (!entry.is_object())
                continue;
            const auto schema = entry.find("schema");
            const auto sequence = entry.find("sequence");
            const auto phase = entry.find("phase");
            if (schema == entry.end() || !schema->is_number_integer() || schema->get<qint64>() != 1)
                continue;
            if (sequence == entry.end() || !sequence->is_number_integer() || sequence->get<qint64>() != number)
                continue;
            if (phase == entry.end() || !phase->is_string())
                continue;
            return entry; // moved out (it is not const), never copied
        } catch (const AppError&) {
            continue; // unreadable or malformed: passed over in favour of an older entry
        }
    }
    return std::nullopt;
}

void StandaloneLibraryMigration::_restorePrevious(const QString& libraryRoot, const QString& previous,
                                                  const QString& transaction)
{
    if (entryType(previous) != EntryType::Directory)
        throw StateError(QStringLiteral("Preserved previous library is missing or linked."));
    const EntryType active = entryType(libraryRoot);
    if (active != EntryType::Absent && active != EntryType::Directory)
        throw StateError(QStringLiteral("Active library path is not a regular directory."));
    if (active == EntryType::Directory) {
        QString aside = transaction + u'/' + RecoveredActiveName;
        if (entryType(aside) != EntryType::Absent)
            aside = transaction + u'/' + RecoveredActiveName + u'-' + QString::number(nowMicros());
        FileOps::renamePath(libraryRoot, aside);
    }
    FileOps::renamePath(previous, libraryRoot);
    _requireDatabaseFile(libraryRoot);
}

void StandaloneLibraryMigration::_requireDatabaseFile(const QString& folder)
{
    const QString path = folder + QStringLiteral("/plants.sqlite");
    if (entryType(path) != EntryType::File || QFileInfo(path).size() <= 0)
        throw StateError(QStringLiteral("Standalone library database is missing or invalid."));
}
