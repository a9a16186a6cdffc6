#pragma once
#include <QString>

// The Windows Credential Manager: generic credentials of the signed-in user, kept by the system
// (protected with the user's logon secret), never in a file of the program. Windows only.
enum class CredentialOutcome { Ok, NotFound, Unavailable };

struct CredentialRead {
    CredentialOutcome outcome = CredentialOutcome::Unavailable;
    QString value;
};

// `target` names the credential ("Service/name"); the value is stored as UTF-8.
CredentialRead readCredential(const QString& target);
CredentialOutcome writeCredential(const QString& target, const QString& value);
// NotFound when there was nothing to remove.
CredentialOutcome removeCredential(const QString& target);
