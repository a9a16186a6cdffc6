// The platform layer of the ZIP extraction helper, checked on its own: built natively for its POSIX
// form and cross-compiled with MinGW for its Windows form, which runs under Wine. Paths read from the
// environment keep every character, files and folders are only ever made new, links are refused,
// chunked writes reach the file and its flush succeeds, and the memory cap stops an allocation past it
// while a small one still succeeds. Prints each failed check; exit 0 when all held.
#include "import/extraction/extract_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SORRELANE_CLANG_ASAN 1
#endif
#endif
#ifndef SORRELANE_CLANG_ASAN
#define SORRELANE_CLANG_ASAN 0
#endif

namespace fs = std::filesystem;
using ExtractionPlatform::NativePath;

namespace {

int failures = 0;
// Checks that Wine cannot show (each printed with what Wine does instead); they count on Windows.
std::vector<std::string> notUnderWine;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

NativePath native(const fs::path& path)
{
    return path.native();
}

NativePath ascii(const char* text)
{
    return NativePath(text, text + std::strlen(text));
}

#ifdef _WIN32
const NativePath Separator = L"\\";
// "ä", two CJK characters and one character outside the BMP (a surrogate pair in UTF-16).
const NativePath OtherScripts = L"Pfl\u00e4nzchen_\u690d\u7269_\U0001F331";

bool setVariable(const char* name, const NativePath& value)
{
    const std::wstring key(name, name + std::strlen(name));
    return SetEnvironmentVariableW(key.c_str(), value.c_str()) != 0;
}

void clearVariable(const char* name)
{
    const std::wstring key(name, name + std::strlen(name));
    SetEnvironmentVariableW(key.c_str(), nullptr);
}

// Wine answers to this export of ntdll; Windows has no such function.
const char* wineVersion()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr)
        return nullptr;
    using Version = const char*(__cdecl*)();
    const auto function = reinterpret_cast<Version>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    return function ? function() : nullptr;
}

void wineGap(const std::string& what, const std::string& why)
{
    std::printf("NOT HELD UNDER WINE %s: %s: %s\n", wineVersion(), what.c_str(), why.c_str());
    notUnderWine.push_back(what);
}
#else
const NativePath Separator = "/";
// The same name in UTF-8.
const NativePath OtherScripts = "Pfl\xc3\xa4nzchen_\xe6\xa4\x8d\xe7\x89\xa9_\xf0\x9f\x8c\xb1";

bool setVariable(const char* name, const NativePath& value)
{
    return ::setenv(name, value.c_str(), 1) == 0;
}

void clearVariable(const char* name)
{
    ::unsetenv(name);
}
#endif

bool writeFile(const NativePath& path, const std::vector<char>& bytes, std::size_t chunk)
{
    ExtractionPlatform::OutputFile file;
    if (!file.create(path))
        return false;
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
        if (!file.write(bytes.data() + at, std::min(chunk, bytes.size() - at)))
            return false;
    return file.finish();
}

std::vector<char> readFile(const NativePath& path)
{
    ExtractionPlatform::ArchiveFile file;
    if (!file.open(path))
        return {};
    std::vector<char> out(std::size_t(file.size()));
    if (!out.empty() && !file.readAt(0, reinterpret_cast<unsigned char*>(out.data()), out.size()))
        return {};
    return out;
}

void checkEnvironmentAndRoots(const fs::path& base)
{
    const fs::path folder = base / OtherScripts;
    std::error_code error;
    fs::create_directory(folder, error);
    const NativePath archive = native(folder) + Separator + OtherScripts + ascii(".zip");
    check(setVariable("ZQV_X18C7_ZIP", archive), "environment variable set");
    NativePath read;
    check(ExtractionPlatform::environmentPath("ZQV_X18C7_ZIP", read), "environment variable read");
    check(read == archive, "a path with non-ASCII characters read from the environment unchanged");
    // The file made at the path read back is the one found at the name that was set.
    check(writeFile(read, {'z', 'i', 'p'}, 1) && readFile(archive) == std::vector<char>{'z', 'i', 'p'},
          "a file created and read back at the path from the environment");
    clearVariable("ZQV_X18C7_OUTPUT");
    check(!ExtractionPlatform::environmentPath("ZQV_X18C7_OUTPUT", read), "an unset variable is not read as a path");

    check(ExtractionPlatform::acceptedRoot(native(base)), "the temporary folder is accepted");
    check(!ExtractionPlatform::acceptedRoot(NativePath()), "an empty path is refused");
#ifdef _WIN32
    check(ExtractionPlatform::acceptedRoot(L"c:/Temp/x") && ExtractionPlatform::acceptedRoot(L"C:\\Temp\\x"),
          "drive C accepted with either separator and letter case");
    check(!ExtractionPlatform::acceptedRoot(L"D:\\Temp\\x"), "drive D refused");
    check(!ExtractionPlatform::acceptedRoot(L"\\\\server\\share\\x"), "a network share refused");
    check(!ExtractionPlatform::acceptedRoot(L"C:Temp\\x"), "a path relative to drive C refused");
    check(ExtractionPlatform::child(L"C:\\Temp", "photos/a.jpg") == L"C:\\Temp\\photos\\a.jpg",
          "an entry name joined with backslashes");
#else
    check(!ExtractionPlatform::acceptedRoot("relative/x"), "a relative path refused");
    check(ExtractionPlatform::child("/tmp", "photos/a.jpg") == "/tmp/photos/a.jpg", "an entry name joined");
#endif
}

void checkFolders(const fs::path& base)
{
    const NativePath photos = native(base / "photos");
    check(ExtractionPlatform::makeFolderNew(photos), "folder created new");
    check(!ExtractionPlatform::makeFolderNew(photos), "an existing folder is not made again");
    check(ExtractionPlatform::emptyRealFolder(photos), "a new folder is an empty real folder");
    check(writeFile(photos + Separator + ascii("a.jpg"), {'j'}, 1), "file in folder");
    check(!ExtractionPlatform::emptyRealFolder(photos), "the folder check refuses a non-empty folder");
    const NativePath file = native(base / "file.txt");
    check(writeFile(file, {'x'}, 1), "plain file created");
    check(!ExtractionPlatform::emptyRealFolder(file), "the folder check refuses a file");
    check(!ExtractionPlatform::emptyRealFolder(native(base / "absent")), "the folder check refuses a missing path");
    check(!ExtractionPlatform::makeFolderNew(file), "a folder is not made over a file");
    std::uint64_t space = 0;
    check(ExtractionPlatform::availableSpace(native(base), space) && space > 0, "free space of the volume");
    check(ExtractionPlatform::flushExtraction(native(base), photos), "folders flushed");
    check(!ExtractionPlatform::flushExtraction(native(base), native(base / "absent")),
          "a missing folder is not flushed");
}

void checkFiles(const fs::path& base)
{
    // Two and a half chunks of 1 MiB, each byte telling its position.
    std::vector<char> bytes(2621440);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) >> 7);
    const NativePath path = native(base / "chunks.bin");
    check(writeFile(path, bytes, 1048576), "chunked writes and the flush succeed");
    check(readFile(path) == bytes, "the chunks reach the file in order");
    check(!writeFile(path, {'y'}, 1), "create-new refuses an existing file");
    check(readFile(path) == bytes, "the refused file is left as it was");
    check(!writeFile(native(base), {'y'}, 1), "create-new refuses a folder");

    ExtractionPlatform::ArchiveFile archive;
    check(archive.open(path) && archive.size() == bytes.size(), "archive opened with its size");
    unsigned char tail[4] = {};
    check(archive.readAt(bytes.size() - 4, tail, 4) && std::memcmp(tail, &bytes[bytes.size() - 4], 4) == 0,
          "read at an offset");
    check(!archive.readAt(bytes.size() - 2, tail, 4), "a read past the end fails");
    archive.close();
    check(!archive.open(native(base)), "a folder is not opened as the archive");
    check(!archive.open(native(base / "absent.zip")), "a missing archive is not opened");
}

#ifdef _WIN32
bool isLink(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
#endif

// Makes, in `folder`, "folder-link" to the empty folder "empty", "file-link" to "file.txt" and
// "dangling-link" to the missing "missing"; false when this system makes no links.
bool makeLinks(const fs::path& folder)
{
    std::error_code error;
    fs::create_directory(folder, error);
    fs::create_directory(folder / "empty", error);
    if (!writeFile(native(folder / "file.txt"), {'f'}, 1))
        return false;
#ifdef _WIN32
    // Unprivileged creation needs developer mode; Wine answers success and makes nothing, hence the
    // look at what is there afterwards.
    const DWORD unprivileged = 0x2;
    CreateSymbolicLinkW((folder / "folder-link").c_str(), (folder / "empty").c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged);
    CreateSymbolicLinkW((folder / "file-link").c_str(), (folder / "file.txt").c_str(), unprivileged);
    CreateSymbolicLinkW((folder / "dangling-link").c_str(), (folder / "missing").c_str(), unprivileged);
    return isLink(folder / "folder-link") && isLink(folder / "file-link");
#else
    fs::create_directory_symlink(folder / "empty", folder / "folder-link", error);
    fs::create_symlink(folder / "file.txt", folder / "file-link", error);
    fs::create_symlink(folder / "missing", folder / "dangling-link", error);
    return !error;
#endif
}

// `folder` holds the links makeLinks describes, made here or by whoever started this program.
void checkLinks(const fs::path& folder)
{
    check(ExtractionPlatform::emptyRealFolder(native(folder / "empty")), "an empty folder passes the folder check");
    check(!ExtractionPlatform::emptyRealFolder(native(folder / "folder-link")),
          "the folder check refuses a link to an empty folder");
#ifdef _WIN32
    check(!ExtractionPlatform::makeFolderNew(native(folder / "folder-link" / "photos")),
          "no folder is made inside a linked folder");
    check(!fs::exists(folder / "empty" / "photos"), "nothing was made through the folder link");
#endif
    check(!writeFile(native(folder / "dangling-link"), {'l'}, 1), "create-new refuses a link to a missing file");
    check(!fs::exists(folder / "missing"), "the dangling link's target was not created");
    check(!writeFile(native(folder / "file-link"), {'l'}, 1), "create-new refuses a link to a file");
    check(readFile(native(folder / "file.txt")) == std::vector<char>{'f'}, "the linked file is left as it was");
    ExtractionPlatform::ArchiveFile archive;
#ifdef _WIN32
    if (!isLink(folder / "file-link") && wineVersion() != nullptr)
        wineGap("a file link refused as the archive", "Wine shows a link to a file as the plain file itself");
    else
#endif
        check(!archive.open(native(folder / "file-link")), "a link is not opened as the archive");
    check(!archive.open(native(folder / "folder-link")), "a folder link is not opened as the archive");
}

// Last, as the cap stays for the rest of the process.
void checkMemoryCap()
{
#if defined(__SANITIZE_ADDRESS__) || SORRELANE_CLANG_ASAN
    std::printf("NOT CHECKED: the memory cap (a sanitizer reserves far more address space)\n");
#else
    const std::uint64_t cap = 256ull * 1048576;
    check(ExtractionPlatform::capMemory(cap), "memory cap set");
    // Through volatile pointers so that the compiler keeps the allocations it could otherwise fold away.
    char* volatile small = static_cast<char*>(std::malloc(16u * 1048576));
    check(small != nullptr, "a small allocation succeeds under the cap");
    if (small != nullptr) {
        std::memset(small, 1, 16u * 1048576);
        std::free(small);
    }
    void* volatile large = std::malloc(std::size_t(3 * cap));
    const bool refused = large == nullptr;
    std::free(large);
#ifdef _WIN32
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    const bool recorded =
        QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr) &&
        (limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) && limits.ProcessMemoryLimit == cap;
    if (wineVersion() != nullptr && (!recorded || !refused)) {
        std::string shown;
        if (!recorded)
            shown = "querying the job shows no limit";
        if (!refused)
            shown += std::string(shown.empty() ? "" : " and ") + "an allocation past it succeeded";
        wineGap("the memory cap", "the job took the limit without an error, but " + shown);
        return;
    }
    check(recorded, "the job of this process holds the memory limit");
#endif
    check(refused, "an allocation past the cap fails");
#endif
}

fs::path makeBase()
{
    const fs::path temp = fs::temp_directory_path();
    for (int i = 0;; ++i) {
#ifdef _WIN32
        const unsigned long id = GetCurrentProcessId();
#else
        const unsigned long id = static_cast<unsigned long>(::getpid());
#endif
        const fs::path base = temp / ("sorrelane_extract_platform_" + std::to_string(id) + "_" + std::to_string(i));
        std::error_code error;
        if (fs::create_directory(base, error))
            return base;
        if (i > 100)
            return {};
    }
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path base = makeBase();
    check(!base.empty(), "working folder created");
    if (base.empty())
        return 1;
    checkEnvironmentAndRoots(base);
    checkFolders(base);
    checkFiles(base);
    // Links are made here when the system lets this program make them, else taken from the folder
    // named on the command line (under Wine: host links, made by the test before it starts this).
    std::string unchecked;
    if (makeLinks(base / "links"))
        checkLinks(base / "links");
    else if (argc > 1)
        checkLinks(fs::path(argv[1]));
    else
        unchecked = "links (this system made none)";
    std::error_code error;
    fs::remove_all(base, error);
    checkMemoryCap();
    if (failures != 0) {
        std::printf("%d checks failed\n", failures);
        return 1;
    }
    std::string gaps;
    for (const std::string& gap : notUnderWine)
        gaps += (gaps.empty() ? "; not held under Wine (they count on Windows): " : ", ") + gap;
    std::printf("all checks held%s%s%s\n", unchecked.empty() ? "" : "; not checked: ", unchecked.c_str(), gaps.c_str());
    return 0;
}
