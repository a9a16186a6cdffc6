/*
 * Takes the credential functions through a whole life of one value: not found, written, read back,
 * replaced, removed. Outcomes are compared as well as values, and both tests work under a target
 * name made for that test alone.
 */
#include "core/platform_credentials.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace {
// A target of this run only, so parallel runs and earlier failures never meet.
QString freshTarget()
{
    return QStringLiteral("Sorrelane-test/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

TEST(WindowsCredentials, WrittenValueReadsBackAndRemovalForgetsIt)
{
    const QString target = freshTarget();
    EXPECT_EQ(readCredential(target).outcome, CredentialOutcome::NotFound);
    // Non-ASCII letters, a character beyond 16 bits and 300 more characters: a lossy conversion or
    // a short buffer would make the value read back differ from this one.
    const QString key = QStringLiteral("sk-tëst-🔑-%1").arg(QString(300, QLatin1Char('x')));
    ASSERT_EQ(writeCredential(target, key), CredentialOutcome::Ok);
    CredentialRead read = readCredential(target);
    EXPECT_EQ(read.outcome, CredentialOutcome::Ok);
    EXPECT_EQ(read.value, key);
    // A second write replaces the value.
    ASSERT_EQ(writeCredential(target, QStringLiteral("second")), CredentialOutcome::Ok);
    EXPECT_EQ(readCredential(target).value, QStringLiteral("second"));
    EXPECT_EQ(removeCredential(target), CredentialOutcome::Ok);
    read = readCredential(target);
    EXPECT_EQ(read.outcome, CredentialOutcome::NotFound);
    EXPECT_TRUE(read.value.isEmpty());
    EXPECT_EQ(removeCredential(target), CredentialOutcome::NotFound);
}

TEST(WindowsCredentials, ValueTooLargeForTheStoreIsRefusedNotCut)
{
    const QString target = freshTarget();
    // Refused as a whole: the read that follows must find nothing, where a shortened value would
    // come back as Ok.
    EXPECT_EQ(writeCredential(target, QString(3000, QLatin1Char('k'))), CredentialOutcome::Unavailable);
    EXPECT_EQ(readCredential(target).outcome, CredentialOutcome::NotFound);
}
