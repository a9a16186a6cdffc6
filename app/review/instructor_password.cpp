/*
 * Keeps the instructor password as a text of four parts split by "$": scheme, iteration count,
 * salt and derived key, the last two in lower-case hex. change() stores what makeVerifier()
 * builds; verify() fetches it through currentVerifier(), which falls back to the built-in one, and
 * matches() derives the key again from the typed password to compare.
 */
#include "review/instructor_password.h"

#include "core/errors.h"
#include "storage/storage.h"

#include <QStringList>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace InstructorPassword {
namespace {

constexpr int SaltBytes = 16;
constexpr int KeyBytes = 32;
// The verifier of the default password the course hands out; instructors replace it once unlocked.
const QString DefaultVerifier = QStringLiteral("pbkdf2-sha256$600000$3978d445eff048186dd5a15d87583c33$"
                                               "0fc79752fd984711e99200adbf12dcf2623c1958c766f78fb4929d27ecba0999");

QByteArray derive(const QString& password, const QByteArray& salt, int iterations)
{
    const QByteArray secret = password.toUtf8();
    QByteArray key(KeyBytes, '\0');
    // OpenSSL returns 1 on success; anything else raises, so the zero-filled key is never handed
    // out.
    if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), iterations,
                          EVP_sha256(), KeyBytes, reinterpret_cast<unsigned char*>(key.data())) != 1)
        throw StateError(QStringLiteral("The password could not be checked."));
    return key;
}

FormatError damaged()
{
    return FormatError(QStringLiteral("The instructor password setting is damaged."));
}

} // namespace

QString makeVerifier(const QString& password, int iterations)
{
    QByteArray salt(SaltBytes, '\0');
    // On failure no verifier is built from the zero bytes the salt starts with.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), SaltBytes) != 1)
        throw StateError(QStringLiteral("The secure random source failed."));
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(derive(password, salt, iterations).toHex()));
}

bool matches(const QString& verifier, const QString& typed)
{
    const QStringList parts = verifier.split(u'$');
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        throw damaged();
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    const QByteArray salt = QByteArray::fromHex(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromHex(parts[3].toLatin1());
    // fromHex() skips characters that are not hex digits, so "3fxx" would pass as "3f"; encoding
    // the bytes again and comparing finds that. The upper limit on iterations bounds how long one
    // check takes.
    if (!ok || iterations < 1 || iterations > 10000000 || salt.size() < 8 || salt.toHex() != parts[2].toLatin1() ||
        expected.size() != KeyBytes || expected.toHex() != parts[3].toLatin1())
        throw damaged();
    const QByteArray actual = derive(typed, salt, iterations);
    // Takes the same time wherever the keys differ. Both hold KeyBytes bytes, as tested above.
    return CRYPTO_memcmp(actual.constData(), expected.constData(), KeyBytes) == 0;
}

QString currentVerifier(PlantStorage& storage)
{
    const std::optional<QString> stored = storage.setting(SettingKey);
    return stored && !stored->isEmpty() ? *stored : DefaultVerifier;
}

bool isDefaultInForce(PlantStorage& storage)
{
    const std::optional<QString> stored = storage.setting(SettingKey);
    // Must stay the same test as in currentVerifier(): an empty setting counts as none.
    return !stored || stored->isEmpty();
}

bool verify(PlantStorage& storage, const QString& typed)
{
    return matches(currentVerifier(storage), typed);
}

void change(PlantStorage& storage, const QString& newPassword)
{
    if (newPassword.isEmpty())
        throw InvalidArgumentError(QStringLiteral("Enter a new password."));
    // Each call draws a new salt, so the same password gives a different text every time.
    storage.putSetting(SettingKey, makeVerifier(newPassword));
}

} // namespace InstructorPassword
