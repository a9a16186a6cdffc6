/*
 * Checks the instructor password kept as a setting in the library: which typed texts match, what
 * is stored after a change, and how a damaged setting is treated. While no setting exists, verify
 * compares with a built-in default; after change, only the stored verifier counts. The second test
 * needs no library, because it passes verifiers straight to matches.
 */
#include "core/errors.h"
#include "review/instructor_password.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(InstructorPassword, DefaultHoldsUntilANewOneIsSetAndOnlyAVerifierIsStored)
{
    TempLibrary lib;
    PlantStorage& storage = lib.storage();
    // The comparison is exact: another letter case or a space at either end does not match.
    const struct {
        const char* typed;
        bool matches;
    } defaults[] = {{"Gorvex", true}, {"gorvex", false}, {"Gorvex ", false}, {" Gorvex", false}, {"", false}};
    for (const auto& row : defaults)
        EXPECT_EQ(InstructorPassword::verify(storage, QString::fromUtf8(row.typed)), row.matches) << row.typed;
    // Checking against the default must not write a setting.
    EXPECT_FALSE(storage.setting(InstructorPassword::SettingKey).has_value());

    InstructorPassword::change(storage, QStringLiteral("Frühling 24"));
    const QString stored = *storage.setting(InstructorPassword::SettingKey);
    EXPECT_TRUE(stored.startsWith("pbkdf2-sha256$600000$")) << stored.toStdString();
    EXPECT_FALSE(stored.contains("Frühling"));
    EXPECT_TRUE(InstructorPassword::verify(storage, QStringLiteral("Frühling 24")));
    EXPECT_FALSE(InstructorPassword::verify(storage, QStringLiteral("Gorvex")));
    EXPECT_FALSE(InstructorPassword::verify(storage, QStringLiteral("frühling 24")));
    // The same password gives a different verifier each time (fresh salt).
    EXPECT_NE(InstructorPassword::makeVerifier("same", 1000), InstructorPassword::makeVerifier("same", 1000));
    EXPECT_EQ(failure<InvalidArgumentError>([&] { InstructorPassword::change(storage, QString()); }),
              "Enter a new password.");
    EXPECT_TRUE(InstructorPassword::verify(storage, QStringLiteral("Frühling 24")));
}

TEST(InstructorPassword, DamagedVerifierIsRefusedNotTakenForTheDefault)
{
    const QString good = InstructorPassword::makeVerifier("secret", 1000);
    const QStringList parts = good.split('$');
    // The good verifier has four parts separated by $. Each row breaks one thing: no parts at all,
    // another digest, a count of zero or not a number, a bad third part, a shortened fourth part,
    // a missing one. They must raise an error and not return false, so that damage can be told
    // from a wrong password.
    const QStringList damaged = {
        "secret",
        "pbkdf2-sha1$1000$" + parts[2] + "$" + parts[3],
        "pbkdf2-sha256$0$" + parts[2] + "$" + parts[3],
        "pbkdf2-sha256$x$" + parts[2] + "$" + parts[3],
        "pbkdf2-sha256$1000$zz$" + parts[3],
        "pbkdf2-sha256$1000$" + parts[2] + "$" + parts[3].left(10),
        "pbkdf2-sha256$1000$" + parts[2],
    };
    for (const QString& verifier : damaged)
        EXPECT_EQ(failure<FormatError>([&] { InstructorPassword::matches(verifier, "secret"); }),
                  "The instructor password setting is damaged.")
            << verifier.toStdString();
    EXPECT_TRUE(InstructorPassword::matches(good, "secret"));
    EXPECT_FALSE(InstructorPassword::matches(good, "Secret"));
}
