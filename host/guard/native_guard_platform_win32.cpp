/*
 * Carries out the guard's checks with Win32 calls: a byte lock on a file in the program folder
 * keeps a second start out, and an attribute query looks for the recovery marker. File names are
 * appended straight to a directory, so the directory must end in a separator, as
 * resolveExecutableDirectory returns it. InstallationLock keeps its state in handle_ and locked_,
 * and its failure paths after the open go through release. The remaining functions prepare the
 * process itself: message box, command line, console streams and COM.
 */
#include "guard/native_guard_platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>

namespace {

constexpr DWORD kMaxExecutablePath = 32767;

HANDLE asHandle(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

std::wstring widen(const char* utf8)
{
    // Passing -1 makes the length include the terminator, and MB_ERR_INVALID_CHARS turns malformed
    // UTF-8 into 0, hence an empty result.
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, text.data(), length);
    // Drops the counted terminator: "abc" reports 4 and ends up with size 3.
    text.resize(static_cast<std::size_t>(length - 1));
    return text;
}

std::string narrowOrEmpty(const wchar_t* text)
{
    // WC_ERR_INVALID_CHARS makes an unpaired surrogate fail instead of becoming a replacement
    // character.
    const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string utf8(static_cast<std::size_t>(length), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, utf8.data(), length, nullptr, nullptr) != length)
        return std::string();
    utf8.resize(static_cast<std::size_t>(length - 1));
    return utf8;
}

bool standardHandleValid(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    // GetStdHandle gives null when the process has no such stream and INVALID_HANDLE_VALUE when
    // the call fails.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

} // namespace

InstallationLock::~InstallationLock()
{
    release();
}

bool InstallationLock::acquire(const NativeString& directory)
{
    // Lets go of any earlier lock first; a second handle would conflict with it even inside this
    // process.
    release();
    const std::wstring path = directory + widen(kInstallationLockName);
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so its attributes give it away below; without
    // FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // Stored before the checks so that release() can close it when one fails; locked_ is still
    // false, so nothing is unlocked then.
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    BY_HANDLE_FILE_INFORMATION information{};
    // Only a plain file with a single name is accepted; a second hard link would let another path
    // share this lock.
    if (!::GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        information.nNumberOfLinks != 1) {
        release();
        return false;
    }
    OVERLAPPED region{};
    // Locks one byte at offset 0, which works on a newly created empty file too, and fails at once
    // instead of waiting for the holder.
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region)) {
        release();
        return false;
    }
    locked_ = true;
    return true;
}

void InstallationLock::release()
{
    const HANDLE handle = asHandle(handle_);
    if (handle != INVALID_HANDLE_VALUE) {
        if (locked_) {
            // The range must match the one locked in acquire.
            OVERLAPPED region{};
            ::UnlockFileEx(handle, 0, 1, 0, &region);
        }
        ::CloseHandle(handle);
    }
    // Resetting both fields makes a further call harmless, such as the destructor's after a failed
    // acquire.
    handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    locked_ = false;
}

std::optional<NativeString> resolveExecutableDirectory()
{
    // One more than the longest path, so that a path filling the buffer counts as too long.
    std::wstring path(kMaxExecutablePath + 1, L'\0');
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), kMaxExecutablePath + 1);
    // A truncated path returns the buffer size, 32768, which is over the limit. The last error was
    // cleared beforehand so that a stale ERROR_INSUFFICIENT_BUFFER cannot reject a good path.
    if (length == 0 || length > kMaxExecutablePath || ::GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    path.resize(length);
    const std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos)
        return std::nullopt;
    // Keeps the separator: C:\app\host.exe becomes C:\app\.
    path.resize(cut + 1);
    return path;
}

bool recoveryMarkerRuledOut(const NativeString& directory)
{
    const std::wstring path = directory + widen(kRecoveryMarkerName);
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    // Only "file not found" proves absence; denied access or a missing folder returns false, as an
    // existing marker does.
    return ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

void showNativeGuardMessage(GuardMessage message)
{
    ::MessageBoxW(nullptr, widen(guardMessageText(message)).c_str(), widen(kGuardMessageCaption).c_str(),
                  MB_OK | MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND);
}

NativeString rawCommandLineTail(int, const char* const*)
{
    // The same cut the C runtime makes for WinMain's command line: skip the program name (quoted or
    // not), then the blanks after it.
    const wchar_t* cursor = ::GetCommandLineW();
    if (cursor == nullptr)
        return std::wstring();
    if (*cursor == L'"') {
        ++cursor;
        while (*cursor != L'\0' && *cursor != L'"')
            ++cursor;
        if (*cursor == L'"')
            ++cursor;
    } else {
        while (*cursor > L' ')
            ++cursor;
    }
    while (*cursor != L'\0' && *cursor <= L' ')
        ++cursor;
    return std::wstring(cursor);
}

std::vector<std::string> entryArgumentsUtf8(int, const char* const*)
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return arguments;
    // Index 0 is the program name. An argument that cannot be converted stays in the list as an
    // empty string, so later ones keep their positions.
    for (int i = 1; i < count; ++i)
        arguments.push_back(narrowOrEmpty(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

void attachParentConsole()
{
    // Streams the caller already redirected (a pipe, a file) keep their target.
    const bool outputValid = standardHandleValid(STD_OUTPUT_HANDLE);
    const bool errorValid = standardHandleValid(STD_ERROR_HANDLE);
    // Attaching can change the standard handles, so both were tested before it. Without a parent
    // console, a new one is opened only under a debugger.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!::IsDebuggerPresent() || !::AllocConsole())
            return;
    }
    FILE* reopened = nullptr;
    if (!outputValid)
        ::freopen_s(&reopened, "CONOUT$", "w", stdout);
    if (!errorValid)
        ::freopen_s(&reopened, "CONOUT$", "w", stderr);
}

ComApartment::ComApartment()
{
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE, meaning COM was already initialised on this thread, also counts as success and
    // needs its own CoUninitialize; a failed call must not be balanced.
    initialized_ = SUCCEEDED(result);
}

ComApartment::~ComApartment()
{
    if (initialized_)
        ::CoUninitialize();
}
