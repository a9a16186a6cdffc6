#pragma once
#include <QString>

class PlantStorage;

// The instructor password behind Instructor Mode. Only a salted PBKDF2-HMAC-SHA256 verifier is kept, in
// the library's settings table under SettingKey; until a password is set there, the built-in default's
// verifier applies. The password itself is never stored, logged or shown.
namespace InstructorPassword {

// Frozen: stored libraries carry the verifier under this settings key.
inline const QString SettingKey = QStringLiteral("instructor_password_verifier");
constexpr int Iterations = 600000;

// "pbkdf2-sha256$<iterations>$<salt hex>$<derived key hex>" with a fresh 16-byte random salt.
QString makeVerifier(const QString& password, int iterations = Iterations);
// Compares the typed text (exactly: case and spaces count) with a verifier in constant time. A verifier
// that is not of the form above raises FormatError.
bool matches(const QString& verifier, const QString& typed);

// The verifier in force for the library: the stored one, else the default's.
QString currentVerifier(PlantStorage& storage);
// Slow on purpose (key stretching): call it off the UI thread.
bool verify(PlantStorage& storage, const QString& typed);
// True while no password of the instructor's own is stored, so the built-in default still opens
// Instructor Mode.
bool isDefaultInForce(PlantStorage& storage);
// Stores the verifier of a new password; an empty password raises InvalidArgumentError.
void change(PlantStorage& storage, const QString& newPassword);

} // namespace InstructorPassword
