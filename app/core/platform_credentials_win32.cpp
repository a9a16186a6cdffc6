/*
 * Reads, writes and deletes generic credentials through the Windows credential calls, holding no
 * state between calls. Each function turns its Qt strings into UTF-16, makes one system call and
 * maps a failure to a CredentialOutcome. The secret travels as UTF-8 bytes, and the raw buffers
 * that held it are zeroed before they are released.
 */
#include "core/platform_credentials.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <wincred.h>

#include <QByteArray>
#include <string>

namespace {

std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

// Must run straight after the failed call, before another system call can replace the thread's
// last error.
CredentialOutcome outcomeOfLastError()
{
    return GetLastError() == ERROR_NOT_FOUND ? CredentialOutcome::NotFound : CredentialOutcome::Unavailable;
}

} // namespace

CredentialRead readCredential(const QString& target)
{
    PCREDENTIALW credential = nullptr;
    const std::wstring name = wide(target);
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return {outcomeOfLastError(), QString()};
    // The blob carries its own length and no promised terminator, so the size is passed
    // explicitly.
    CredentialRead read{CredentialOutcome::Ok,
                        QString::fromUtf8(reinterpret_cast<const char*>(credential->CredentialBlob),
                                          qsizetype(credential->CredentialBlobSize))};
    // Has to come before CredFree, after which the memory no longer belongs to us.
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return read;
}

CredentialOutcome writeCredential(const QString& target, const QString& value)
{
    QByteArray blob = value.toUtf8();
    // The limit counts UTF-8 bytes, not characters; an oversized value leaves the stored
    // credential untouched.
    if (blob.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
        return CredentialOutcome::Unavailable;
    std::wstring name = wide(target);
    std::wstring user = wide(QStringLiteral("Sorrelane"));
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.CredentialBlobSize = DWORD(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE; // this user on this computer, across sign-ins
    credential.UserName = user.data();
    const bool written = CredWriteW(&credential, 0);
    SecureZeroMemory(blob.data(), size_t(blob.size()));
    return written ? CredentialOutcome::Ok : CredentialOutcome::Unavailable;
}

CredentialOutcome removeCredential(const QString& target)
{
    const std::wstring name = wide(target);
    if (CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0))
        return CredentialOutcome::Ok;
    return outcomeOfLastError();
}
