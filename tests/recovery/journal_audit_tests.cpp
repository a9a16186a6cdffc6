// The journal audit on real drill folders: a well-formed drill passes, and each failure is that
// drill with one change. The audit never changes the folder, whatever it finds.
#include "core/file_tree.h"
#include "core/json.h"
#include "drill_fixture.h"
#include "qt_print.h"
#include "recovery/startup_recovery_journal_audit.h"
#include "support/test_support.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Audit = StartupRecoveryJournalAudit;

// Runs the journal audit against folders on disk and compares the summary it returns with the
// exact text expected. A Drill owns a temporary directory with a fresh well-formed drill in a
// subfolder, and its helpers break that copy: raw writes, JSON edits, links and removals. The
// table test builds one Drill per row, applies the row's change, takes a snapshot, runs the audit,
// then compares both message and snapshot. The snapshot has to come after the change, or the
// change itself would count as a difference.
struct Drill {
    QTemporaryDir dir;
    // Built from dir.path(), so it has to stay declared after dir: members are initialised in
    // declaration order. Keeping the drill one level below the temporary directory leaves room
    // beside it for files that a case moves out of the audited folder.
    QString root = dir.path() + QStringLiteral("/NAS_Phase4E2_Transactions");
    Drill() { writeDrill(root); }
    // Also what QTemporaryDir cannot reach: names that are not text.
    ~Drill() { FileOps::removeTree(dir.path()); }
    // Relative paths may climb out: at("../marker.txt") names a file next to the drill folder,
    // still inside the temporary directory, so it is removed with the rest.
    QString at(const QString& rel) const { return root + u'/' + rel; }

    // Replaces the whole file, or creates it when absent; the parent folder must already exist.
    // The bytes reach the disk at the latest when the local QFile is destroyed at the end of the
    // method, before any audit runs.
    void write(const QString& rel, const QByteArray& bytes) const
    {
        QFile f(at(rel));
        // A failed ASSERT leaves only this method, not the test: the failure is recorded, but the
        // caller goes on with the file unwritten.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Parses the file, lets the callback alter the value in place and writes it back in compact
    // form. Only the callback's change alters the JSON content, though the layout of the text may
    // differ. The file must hold valid JSON, so a case that needs broken JSON uses write instead.
    void edit(const QString& rel, const std::function<void(Json&)>& change) const
    {
        Json value = json::parse(readAll(at(rel)));
        change(value);
        write(rel, json::compactUtf8(value));
    }
    // Used for single files as well as for folders: the cases remove both source-manifest.json and
    // the whole committed folder this way.
    void remove(const QString& rel) const { FileOps::removeTree(at(rel)); }
    // Sets linkUnmade where this system makes no links (the case is then skipped).
    void link(const QString& target, const QString& rel) const { linkUnmade = !makeSymbolicLink(target, at(rel)); }
    // Mutable because the table's changes take a const Drill, yet link must still be able to tell
    // the test loop that the case could not be set up.
    mutable bool linkUnmade = false;
    // Makes a scenario's journal observe its live copy as it now is.
    void reobserve(const QString& scenario) const
    {
        // Lists the live folder afresh, with path, size and digest for each file, in the order
        // libraryRecords returns them.
        Json records = Json::array();
        for (const auto& record : recoverydrill::libraryRecords(at(scenario + QStringLiteral("/live")))) {
            Json item = Json::object();
            item["path"] = record.path.toStdString();
            item["bytes"] = record.bytes;
            item["sha256"] = record.sha256.toStdString();
            records.push_back(item);
        }
        // Replaces the whole observed list and leaves the other journal members alone. With
        // journal and live copy agreeing again, the audit gets past its "Journal-observed bytes
        // differ" check and has to judge the contents themselves.
        edit(scenario + QStringLiteral("/journal.json"), [&](Json& j) { j["observed_before_recovery"] = records; });
    }
    // Relative path of a photograph, such as one under photos/, that can be appended to a
    // scenario's live folder. It is read from the manifest on disk at the time of the call, so it
    // reflects edits already made there.
    QString firstBaselinePhoto() const
    {
        // Index 1 is used because record 0 of the baseline is the database: the "no baseline
        // database" case removes the database fingerprint by renaming that record.
        return json::toQString(json::parse(readAll(at("source-manifest.json")))["baseline"][1]["path"]);
    }
};

// Gives the full summary expected for a refused folder, so that the table needs to hold only the
// part that differs from case to case.
QString untrusted(const QString& message)
{
    return Audit::UntrustedPrefix + message;
}

} // namespace

// Guards against an audit that refuses everything: the failure cases mean little unless the
// unchanged drill passes.
TEST(JournalAudit, WellFormedDrillIsCheckedAndLeftAsItWas)
{
    Drill drill;
    const auto before = treeSnapshot(drill.root);
    // The wording is spelled out here instead of taken from CheckedSummary, so a change to that
    // constant fails this test. The later check can then use the constant.
    EXPECT_EQ(Audit::inspect(drill.root).summary,
              "Five Step57 disposable journal states checked against their declared manifests. No active library "
              "recovery is authorized.");
    EXPECT_EQ(treeSnapshot(drill.root), before);
    // White space around the marker text is ignored.
    drill.write("STEP57_DISPOSABLE_ONLY.txt", " \tZQV_V046_STEP57_DISPOSABLE_V1\r\n\n");
    EXPECT_EQ(Audit::inspect(drill.root).summary, Audit::CheckedSummary);
}

TEST(JournalAudit, EachFlawIsReportedAndNothingIsChanged)
{
    using Change = std::function<void(const Drill&)>;
    // Wraps an edit of the manifest as a Change. The callback is captured by value because the
    // Change is stored in the table and runs long after this call has returned.
    const auto manifest = [](std::function<void(Json&)> f) {
        return Change([f](const Drill& d) { d.edit("source-manifest.json", f); });
    };
    // The same for one scenario's journal. Only the pointer to the scenario name is captured, so
    // callers must pass a string that outlives the table, as the literals below do.
    const auto journal = [](const char* scenario, std::function<void(Json&)> f) {
        return Change([=](const Drill& d) { d.edit(QString(scenario) + "/journal.json", f); });
    };
    // Has the length of a SHA-256 digest in hex and uses only hex digits, so letter case is the
    // one thing wrong with it.
    const QString upper = QString(64, u'A');
    // One row per flaw. Where a row could trip an earlier check, its change keeps the other
    // properties intact, so that the expected message belongs to the flaw named.
    const struct {
        const char* name;
        Change change;
        // A function and not a string, because some messages contain the temporary path or a
        // photograph's name, which exist only once the row's Drill has been built.
        std::function<QString(const Drill&)> message;
    } cases[] = {
        // The root folder.
        {"an eighth entry", [](const Drill& d) { d.write("notes.txt", "x"); },
         [](const Drill&) { return QStringLiteral("Unexpected Step57 prepared review entries"); }},
        {"a hidden eighth entry", [](const Drill& d) { d.write(".hidden", "x"); },
         [](const Drill&) { return QStringLiteral("Unexpected Step57 prepared review entries"); }},
#ifndef _WIN32
        // Names as bytes that are not UTF-8 are a POSIX rule (Wine makes no name with an unpaired surrogate).
        {"an eighth entry whose name is not text",
         [](const Drill& d) { writeRawNamedFile(d.root, "caf\xE9.txt", "x"); },
         [](const Drill& d) { return QStringLiteral("File name is not valid text: %1").arg(d.at("caf\\xE9.txt")); }},
        {"a live photograph whose name is not text",
         [](const Drill& d) { writeRawNamedFile(d.at("committed/live/photos"), "\xE9t\xE9.png", "x"); },
         [](const Drill& d) {
             // The invalid byte is expected back as the four visible characters \xE9, hence the
             // doubled backslash, and the path runs down to the photograph inside the live copy.
             return QStringLiteral("File name is not valid text: %1")
                 .arg(d.at("committed/live/photos/\\xE9t\\xE9.png"));
         }},
#endif
        {"marker renamed",
         [](const Drill& d) { QFile::rename(d.at("STEP57_DISPOSABLE_ONLY.txt"), d.at("marker.txt")); },
         [](const Drill&) { return QStringLiteral("Disposable marker missing"); }},
        {"marker of another drill", [](const Drill& d) { d.write("STEP57_DISPOSABLE_ONLY.txt", "ZQV_V045"); },
         [](const Drill&) { return QStringLiteral("Disposable marker missing"); }},
        {"marker is a link to a good marker",
         [](const Drill& d) {
             // The good marker moves out beside the drill and a link takes its name, so the entry
             // names and the marker text read through the link stay right. Only the link itself
             // can cause the refusal.
             QFile::rename(d.at("STEP57_DISPOSABLE_ONLY.txt"), d.at("../marker.txt"));
             d.link(d.at("../marker.txt"), "STEP57_DISPOSABLE_ONLY.txt");
         },
         [](const Drill& d) -> QString {
             return "File missing, linked, or invalid: " + d.at("STEP57_DISPOSABLE_ONLY.txt");
         }},
        {"recovery already ran",
         [](const Drill& d) {
             // Taking one entry away and adding one keeps the total at seven, so a bare count of
             // entries would not notice this state; the names have to be looked at.
             d.remove("committed");
             d.write("step57-recovery-results.json", "{}");
         },
         [](const Drill&) { return QStringLiteral("Already recovered; no pending scenario to inspect"); }},
        // The manifest.
        {"manifest is not JSON", [](const Drill& d) { d.write("source-manifest.json", "{\"format\":"); },
         [](const Drill&) { return QStringLiteral("Invalid JSON object"); }},
        {"manifest is an array", [](const Drill& d) { d.write("source-manifest.json", "[]"); },
         [](const Drill&) { return QStringLiteral("Invalid JSON object"); }},
        {"manifest member nested 50,000 deep",
         [](const Drill& d) {
             // The brackets balance, 50,000 opening and 50,000 closing, so the text is well-formed
             // JSON and the depth alone is what gets it refused. The audit must return its
             // ordinary message here and not exhaust the stack.
             d.write("source-manifest.json", "{\"format\":" + QByteArray(50000, '[') + QByteArray(50000, ']') + "}");
         },
         [](const Drill&) { return QStringLiteral("Invalid JSON object"); }},
        {"journal member nested 50,000 deep",
         [](const Drill& d) {
             // Each of the 50,000 braces becomes the five characters {"k": and the innermost value
             // is 0. That gives nested objects where the manifest case has nested arrays, in a
             // file of 300,007 bytes.
             d.write("committed/journal.json",
                     "{\"x\":" + QByteArray(50000, '{').replace("{", "{\"k\":") + "0" + QByteArray(50000, '}') + "}");
         },
         [](const Drill&) { return QStringLiteral("Invalid JSON object"); }},
        {"manifest is a folder",
         [](const Drill& d) {
             // A folder takes over the manifest's name, so the set of entry names is unchanged and
             // only the kind of entry is wrong.
             d.remove("source-manifest.json");
             QDir().mkdir(d.at("source-manifest.json"));
         },
         [](const Drill& d) -> QString { return "File missing, linked, or invalid: " + d.at("source-manifest.json"); }},
        {"unknown format", manifest([](Json& m) { m["format"] = "zqv-v046-step57-crash-interruption-drill-v2"; }),
         [](const Drill&) { return QStringLiteral("Unknown source manifest format"); }},
        {"publish_enabled missing", manifest([](Json& m) { m.erase("publish_enabled"); }),
         [](const Drill&) { return QStringLiteral("Unsafe or unknown source flags"); }},
        {"apply flag as 0", manifest([](Json& m) { m["actual_apply_enabled"] = 0; }),
         [](const Drill&) { return QStringLiteral("Unsafe or unknown source flags"); }},
        {"crash flag true", manifest([](Json& m) { m["actual_process_or_os_crash_tested"] = true; }),
         [](const Drill&) { return QStringLiteral("Unsafe or unknown source flags"); }},
        {"scenarios out of order", manifest([](Json& m) { std::swap(m["scenarios"][0], m["scenarios"][1]); }),
         [](const Drill&) { return QStringLiteral("Scenario count/order mismatch"); }},
        {"baseline not an array", manifest([](Json& m) { m["baseline"] = Json::object(); }),
         [](const Drill&) { return QStringLiteral("Invalid records array: baseline"); }},
        {"candidate record not an object", manifest([](Json& m) { m["candidate"][3] = "photos/x.png"; }),
         [](const Drill&) { return QStringLiteral("Malformed record in candidate"); }},
        {"upper-case digest", manifest([upper](Json& m) { m["baseline"][2]["sha256"] = upper.toStdString(); }),
         [](const Drill&) { return QStringLiteral("Invalid file record in baseline"); }},
        {"negative size", manifest([](Json& m) { m["baseline"][2]["bytes"] = -1; }),
         [](const Drill&) { return QStringLiteral("Invalid file record in baseline"); }},
        {"fractional size", manifest([](Json& m) { m["candidate"][2]["bytes"] = 12.0; }),
         [](const Drill&) { return QStringLiteral("Invalid file record in candidate"); }},
        {"photo name with a colon", manifest([](Json& m) { m["candidate"][2]["path"] = "photos/c:evil.png"; }),
         [](const Drill&) { return QStringLiteral("Invalid file record in candidate"); }},
        {"photo name of two full stops", manifest([](Json& m) { m["candidate"][2]["path"] = "photos/.."; }),
         [](const Drill&) { return QStringLiteral("Invalid file record in candidate"); }},
        {"path outside the library", manifest([](Json& m) { m["baseline"][0]["path"] = "../plants.sqlite"; }),
         [](const Drill&) { return QStringLiteral("Invalid file record in baseline"); }},
        {"repeated path", manifest([](Json& m) { m["baseline"][3]["path"] = m["baseline"][2]["path"]; }),
         [](const Drill&) { return QStringLiteral("Duplicate manifest record"); }},
        {"added name with a colon", manifest([](Json& m) { m["additional_photo_names"][4] = "photos/a:b.png"; }),
         [](const Drill&) { return QStringLiteral("Invalid remote added photo names"); }},
        {"six added names", manifest([](Json& m) { m["additional_photo_names"].erase(0); }),
         [](const Drill&) { return QStringLiteral("Invalid remote added photo names"); }},
        {"a baseline record short", manifest([](Json& m) { m["baseline"].erase(5); }),
         [](const Drill&) { return QStringLiteral("Unexpected manifest counts"); }},
        {"no baseline database", manifest([](Json& m) { m["baseline"][0]["path"] = "photos/database.png"; }),
         [](const Drill&) { return QStringLiteral("Missing database fingerprint"); }},
        {"baseline hash differs", manifest([](Json& m) { m["baseline_db_sha256"] = std::string(64, 'a'); }),
         [](const Drill&) { return QStringLiteral("Baseline database hash differs"); }},
        {"candidate database unchanged", manifest([](Json& m) {
             // The record is looked up by path, so the case does not depend on where the database
             // stands in the candidate list. Its digest then equals the baseline's, which the
             // audit must refuse.
             for (Json& r : m["candidate"])
                 if (r["path"] == "plants.sqlite")
                     r["sha256"] = m["baseline_db_sha256"];
         }),
         [](const Drill&) { return QStringLiteral("Candidate database is unchanged"); }},
        {"added names repeat",
         manifest([](Json& m) { m["additional_photo_names"][1] = m["additional_photo_names"][0]; }),
         [](const Drill&) { return QStringLiteral("Duplicate extra photo names"); }},
        {"candidate lost a photograph", manifest([](Json& m) {
             // Renaming the record instead of erasing it keeps the number of candidate records, so
             // the count check passes and the missing path is what gets reported.
             for (Json& r : m["candidate"])
                 if (r["path"] == m["baseline"][1]["path"])
                     r["path"] = "photos/renamed.png";
         }),
         [](const Drill& d) -> QString { return "Candidate lost " + d.firstBaselinePhoto(); }},
        {"candidate altered a photograph", manifest([](Json& m) {
             // Path and digest stay as they were and the size grows by one byte, which shows that
             // the size is compared too.
             for (Json& r : m["candidate"])
                 if (r["path"] == m["baseline"][1]["path"])
                     r["bytes"] = r["bytes"].get<qint64>() + 1;
         }),
         [](const Drill&) { return QStringLiteral("Candidate altered original photograph"); }},
        {"added name also in the baseline",
         manifest([](Json& m) { m["additional_photo_names"][6] = m["baseline"][1]["path"]; }),
         [](const Drill&) { return QStringLiteral("Extra media not remote-only"); }},
        // The scenarios.
        {"scenario folder missing", [](const Drill& d) { QDir(d.root).rename("database_only", "database-only"); },
         [](const Drill& d) -> QString { return "Directory missing, linked, or invalid: " + d.at("database_only"); }},
        {"scenario with a third entry", [](const Drill& d) { d.write("media_only/notes.txt", "x"); },
         [](const Drill&) { return QStringLiteral("Unexpected scenario entries: media_only"); }},
        {"journal is a link",
         [](const Drill& d) {
             // As with the marker, the journal's own bytes are still reachable through the link,
             // so its content cannot be the reason for the refusal.
             QFile::rename(d.at("committed/journal.json"), d.at("../journal.json"));
             d.link(d.at("../journal.json"), "committed/journal.json");
         },
         [](const Drill& d) -> QString {
             return "File missing, linked, or invalid: " + d.at("committed/journal.json");
         }},
        {"journal not disposable", journal("partial_media", [](Json& j) { j["write_was_to_disposable"] = false; }),
         [](const Drill&) { return QStringLiteral("Invalid journal header: partial_media"); }},
        {"journal of another scenario", journal("media_only", [](Json& j) { j["scenario"] = "committed"; }),
         [](const Drill&) { return QStringLiteral("Invalid journal header: media_only"); }},
        {"journal database fingerprint",
         journal("database_only", [](Json& j) { j["candidate_sha256"] = std::string(64, 'b'); }),
         [](const Drill&) { return QStringLiteral("Database fingerprint mismatch: database_only"); }},
        {"committed journal still incomplete", journal("committed", [](Json& j) { j["durable_phase"] = "INCOMPLETE"; }),
         [](const Drill&) { return QStringLiteral("Transaction phase mismatch: committed"); }},
        {"interrupted journal committed",
         journal("before_promotion", [](Json& j) { j["durable_phase"] = "COMMITTED"; }),
         [](const Drill&) { return QStringLiteral("Transaction phase mismatch: before_promotion"); }},
        {"live copy with a third entry", [](const Drill& d) { d.write("partial_media/live/notes.txt", "x"); },
         [](const Drill&) { return QStringLiteral("Unexpected snapshot root entry count"); }},
        {"live database is a link",
         [](const Drill& d) {
             // The live folder keeps its entry names and the database its bytes; the audit must
             // refuse the link without relying on a digest mismatch.
             QFile::rename(d.at("committed/live/plants.sqlite"), d.at("../plants.sqlite"));
             d.link(d.at("../plants.sqlite"), "committed/live/plants.sqlite");
         },
         [](const Drill& d) -> QString {
             return "File missing, linked, or invalid: " + d.at("committed/live/plants.sqlite");
         }},
        {"subfolder inside live photos", [](const Drill& d) { QDir().mkdir(d.at("media_only/live/photos/sub")); },
         [](const Drill&) { return QStringLiteral("Unexpected directory/symlink inside photo folder"); }},
        {"link inside live photos",
         [](const Drill& d) { d.link(d.at("source-manifest.json"), "media_only/live/photos/zz.png"); },
         [](const Drill&) { return QStringLiteral("Unexpected directory/symlink inside photo folder"); }},
        {"unsafe live photo name", [](const Drill& d) { d.write("partial_media/live/photos/a:b.png", "x"); },
         [](const Drill&) { return QStringLiteral("Unsafe media filename"); }},
        {"live photograph changed",
         [](const Drill& d) { d.write("media_only/live/" + d.firstBaselinePhoto(), "changed"); },
         [](const Drill&) { return QStringLiteral("Journal-observed bytes differ: media_only"); }},
        {"observed records upper-case digest",
         journal("committed", [upper](Json& j) { j["observed_before_recovery"][0]["sha256"] = upper.toStdString(); }),
         [](const Drill&) { return QStringLiteral("Invalid file record in journal observed committed"); }},
        {"observed records missing", journal("committed", [](Json& j) { j.erase("observed_before_recovery"); }),
         [](const Drill&) { return QStringLiteral("Invalid records array: journal observed committed"); }},
        {"live copy changed and observed as such",
         [](const Drill& d) {
             // The same damage as in "live photograph changed", but the journal is then made to
             // agree with it. This proves that a matching journal is not enough: the live copy
             // must also hold what its scenario calls for.
             d.write("partial_media/live/" + d.firstBaselinePhoto(), "changed");
             d.reobserve("partial_media");
         },
         [](const Drill&) { return QStringLiteral("Unexpected live scenario contents: partial_media"); }},
        {"live copy holds the candidate database too early",
         [](const Drill& d) {
             // QFile::copy does not overwrite an existing file, so the old database has to go
             // first; otherwise the copy would fail and the live copy would stay without the
             // change.
             QFile::remove(d.at("before_promotion/live/plants.sqlite"));
             QFile::copy(d.at("committed/live/plants.sqlite"), d.at("before_promotion/live/plants.sqlite"));
             d.reobserve("before_promotion");
         },
         [](const Drill&) { return QStringLiteral("Unexpected live scenario contents: before_promotion"); }},
    };
    // Each row gets a new Drill, so changes never add up from one row to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drill drill;
        c.change(drill);
        // Without the link the folder lacks the flaw under test, and the expected message would
        // not fit. The row is passed over without being reported as skipped.
        if (drill.linkUnmade)
            continue;
        // Covers the whole temporary directory, not just the drill, so that files moved beside it,
        // the targets of links, are also shown to be untouched.
        const auto before = treeSnapshot(drill.dir.path());
        // The message is built after the change, so a row that reads the manifest for a
        // photograph's name sees the edited file.
        EXPECT_EQ(Audit::inspect(drill.root).summary, untrusted(c.message(drill)));
        EXPECT_EQ(treeSnapshot(drill.dir.path()), before);
    }
}

// Puts four things in turn at one path: nothing, a file, a link to a good drill and an empty
// folder. Each step clears the path for the next, so the order matters.
TEST(JournalAudit, FolderThatIsNotADrill)
{
    // A plain temporary directory, since Drill would fill the path with a well-formed drill at
    // once.
    QTemporaryDir dir;
    const QString root = dir.path() + "/NAS_Phase4E2_Transactions";
    // Runs the audit anew on each call, so each check sees what is at the path at that moment.
    const auto summary = [&] { return Audit::inspect(root).summary; };
    EXPECT_EQ(summary(), untrusted("Directory missing, linked, or invalid: " + root));
    // The temporary QFile creates the file on opening and closes it at the end of the statement,
    // so no handle is open when the audit runs or the file is removed.
    QFile(root).open(QIODevice::WriteOnly); // an empty file
    EXPECT_EQ(summary(), untrusted("Directory missing, linked, or invalid: " + root));
    QFile::remove(root);
    // Lives in its own temporary directory, so the link's target is a complete drill that would
    // pass if it were inspected directly.
    Drill drill;
    if (makeSymbolicLink(drill.root, root)) { // a link to a good drill is not trusted
        EXPECT_EQ(summary(), untrusted("Directory missing, linked, or invalid: " + root));
        // The name must be free before the folder is made, because mkdir fails on a name in use
        // and the last check would then meet the link again.
        FileOps::removeTree(root);
    }
    // An empty real folder passes the directory check and fails at the next one, the list of
    // entries, hence the different message.
    QDir().mkdir(root);
    EXPECT_EQ(summary(), untrusted("Unexpected Step57 prepared review entries"));
}
