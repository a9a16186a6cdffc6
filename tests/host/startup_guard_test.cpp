/*
 * Checks the startup guard from the inside out. The first tests feed tables of text to the command
 * line and UTF-8 functions. The next runs the guard's decision against a fake platform that
 * records what it was asked and told to show. The last two use the real installation lock and
 * recovery marker lookup, each on its own temporary folder.
 */
#include "guard/native_guard_platform.h"
#include "guard/startup_guard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CommandLineTail, OnlyTheWholeTailDecides)
{
    // The lock probe must be the entire tail, so even one trailing space turns it into a normal
    // start. The two health options end in "=" and match as prefixes: whatever follows counts,
    // including nothing, but without the "=" they are normal starts too. Text or a space in front
    // also makes a normal start.
    const struct {
        const char* tail;
        CommandLineKind kind;
    } cases[] = {
        {"", CommandLineKind::normalStart},
        {"--qel-update-lock-probe", CommandLineKind::lockProbe},
        {"--qel-update-lock-probe ", CommandLineKind::normalStart},
        {"--qel-update-lock-probe=1", CommandLineKind::normalStart},
        {"--qel-update-lock-prob", CommandLineKind::normalStart},
        {"--qel-guarded-health-probe=", CommandLineKind::healthProbe},
        {"--qel-guarded-health-probe=anything at all", CommandLineKind::healthProbe},
        {"--qel-guarded-health-probe", CommandLineKind::normalStart},
        {"--qel-guarded-health-session=", CommandLineKind::guardedHealthSession},
        {"--qel-guarded-health-session=x y", CommandLineKind::guardedHealthSession},
        {"x --qel-guarded-health-session=1", CommandLineKind::normalStart},
        {" --qel-update-lock-probe", CommandLineKind::normalStart},
        {"\"--qel-update-lock-probe\"", CommandLineKind::normalStart},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.tail);
        EXPECT_EQ(classifyCommandLineTail(std::string_view(row.tail)), row.kind);
        const std::string narrow(row.tail);
        // Widening char by char is exact here because every row is plain ASCII. The narrow and
        // wide overloads must agree on each row.
        EXPECT_EQ(classifyCommandLineTail(std::wstring(narrow.begin(), narrow.end())), row.kind);
    }
    // A wide character whose low byte matches an ASCII letter is still a different character.
    EXPECT_EQ(classifyCommandLineTail(std::wstring(L"--qel-update-lock-prob") + wchar_t(0x0165)),
              CommandLineKind::normalStart);
}

TEST(CommandLineTail, PosixTailJoinsTheArgumentsAfterTheProgram)
{
    // The empty last argument still gets its separating space, which is why the expected tail ends
    // in "b ". With a count of 1 there is only the program name, so the tail is empty.
    const char* argv[] = {"/opt/Sorrelane", "--qel-guarded-health-probe=a", "b", ""};
    EXPECT_EQ(joinArgumentTail(4, argv), "--qel-guarded-health-probe=a b ");
    EXPECT_EQ(joinArgumentTail(1, argv), "");
}

TEST(CommandLineTail, Utf8ValidityIsStrict)
{
    // Besides the cases marked below, "\xff" can never occur in UTF-8, while "\xc3" and "\xe2\x82"
    // are sequences cut off before their last byte.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xc3\xa9t\xc3\xa9", true},
        {"\xf0\x9f\x8c\xb1", true},
        {"\xff", false},
        {"\xc3", false},
        {"\xc0\xaf", false},         // overlong "/"
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\xe2\x82", false},
    };
    for (const auto& row : cases)
        EXPECT_EQ(isValidUtf8(row.text), row.valid) << row.text;
}

// Answers the guard from preset fields and keeps a record of its calls. markerAsked shows whether
// the guard got as far as the marker check, which the exit code alone cannot tell.
class RecordingPlatform : public GuardPlatform {
public:
    bool lockFree = true;
    bool markerAbsent = true;
    bool markerAsked = false;
    std::vector<GuardMessage> shown;

    bool acquireInstallationLock() override { return lockFree; }
    bool recoveryMarkerRuledOut() override
    {
        markerAsked = true;
        return markerAbsent;
    }
    void showGuardMessage(GuardMessage message) override { shown.push_back(message); }
};

TEST(StartupGuard, ChecksRunInOrderAndProbesStaySilent)
{
    using K = CommandLineKind;
    using M = GuardMessage;
    // The lock is checked first: when it is taken the code is 73 and the marker is not asked
    // about. With the lock free, a guarded session stops with 74, still without asking. The others
    // then go by the marker: present gives 74, absent gives 0. Only a normal start with both
    // checks passed may proceed; a probe with code 0 still has proceed false. Messages appear for
    // normal starts and for a guarded session that finds the lock taken.
    const struct {
        K kind;
        bool lockFree;
        bool markerAbsent;
        bool proceed;
        int code;
        std::vector<M> shown;
        bool markerAsked;
    } cases[] = {
        {K::normalStart, false, true, false, 73, {M::lockUnavailable}, false},
        {K::lockProbe, false, true, false, 73, {}, false},
        {K::healthProbe, false, false, false, 73, {}, false},
        {K::guardedHealthSession, false, true, false, 73, {M::lockUnavailable}, false},
        {K::guardedHealthSession, true, true, false, 74, {}, false},
        {K::normalStart, true, false, false, 74, {M::recoveryRequired}, true},
        {K::lockProbe, true, false, false, 74, {}, true},
        {K::healthProbe, true, false, false, 74, {}, true},
        {K::lockProbe, true, true, false, 0, {}, true},
        {K::healthProbe, true, true, false, 0, {}, true},
        {K::normalStart, true, true, true, 0, {}, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(row.kind) << " lock " << row.lockFree
                                        << " marker absent " << row.markerAbsent);
        // A new platform for each row, so messages and the markerAsked flag do not carry over.
        RecordingPlatform platform;
        platform.lockFree = row.lockFree;
        platform.markerAbsent = row.markerAbsent;
        const StartupGuardResult result = runStartupGuard(row.kind, platform);
        EXPECT_EQ(result.proceed, row.proceed);
        EXPECT_EQ(result.exitCode, row.code);
        EXPECT_EQ(platform.shown, row.shown);
        EXPECT_EQ(platform.markerAsked, row.markerAsked);
    }
}

TEST(InstallationLock, ExcludesAnotherHolderUntilReleased)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string directory = QFile::encodeName(folder.path() + u'/').toStdString();
    InstallationLock first;
    InstallationLock second;
    ASSERT_TRUE(first.acquire(directory));
    EXPECT_TRUE(first.locked());
    // Even inside one process: the lock belongs to the open file, not to the process.
    EXPECT_FALSE(second.acquire(directory));
    EXPECT_FALSE(second.locked());
    first.release();
    EXPECT_FALSE(first.locked());
    // The same object that was refused above now succeeds, so a failed attempt must leave it fit
    // for another try.
    EXPECT_TRUE(second.acquire(directory));
}

TEST(RecoveryMarker, OnlyAnAbsentMarkerIsRuledOut)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string directory = QFile::encodeName(folder.path() + u'/').toStdString();
    EXPECT_TRUE(recoveryMarkerRuledOut(directory));
    // A lookup that fails for another reason than absence is doubt, and doubt counts as present.
    QFile plain(folder.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // "plain" is a file, so looking for anything beneath it fails because the parent is not a
    // folder, not because the name is missing.
    EXPECT_FALSE(recoveryMarkerRuledOut(directory + "plain/"));
    QFile marker(folder.filePath(QStringLiteral("qel-update-recovery.required")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    // The marker is left empty: its presence decides, not its content.
    marker.close();
    EXPECT_FALSE(recoveryMarkerRuledOut(directory));
}

} // namespace
