// The Windows build of the file-system platform layer, checked from inside Windows (run under Wine):
// exclusive creation, renames that never replace, descriptors checked against the file they were
// meant for, listings, volume rule and free space, a file and its folder on one volume, reads of a file
// another program holds open for writing, and links refused. Prints each failed check; exit 0 when all held.
#include "core/platform_file_system.h"

#include <cstdio>
#include <string>
#include <windows.h>

namespace {

int failures = 0;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

std::string tempFolder()
{
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring w(buffer, n);
    while (!w.empty() && (w.back() == L'\\' || w.back() == L'/'))
        w.pop_back();
    const int size = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), size, nullptr, nullptr);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

bool writeNew(const std::string& path, const std::string& text)
{
    Platform::Writer writer;
    return writer.create(path) && writer.write(text.data(), std::int64_t(text.size())) && writer.flush() &&
           writer.close();
}

std::string readAll(const std::string& path, const Platform::Node& node, Platform::Reader::Open* status = nullptr)
{
    Platform::Reader reader;
    const Platform::Reader::Open open = reader.open(path, node);
    if (status)
        *status = open;
    if (open != Platform::Reader::Open::Ok)
        return {};
    std::string out;
    char buffer[64];
    for (std::int64_t n; (n = reader.read(buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    return out;
}

bool isReparsePoint(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(std::wstring(path.begin(), path.end()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

using UnixName = char*(CDECL*)(const WCHAR*);

// Wine's translation of a Windows path to the host's; null outside Wine.
UnixName wineUnixName()
{
    return reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

// Under Wine: starts the host program `program` (ln, rm) on the host paths of `paths` (ASCII), without
// waiting (Wine does not wait for a host program).
bool startHost(const char* program, const char* option, const std::vector<std::string>& paths)
{
    const UnixName unixName = wineUnixName();
    if (!unixName)
        return false;
    std::string command = std::string("Z:\\bin\\") + program + " " + option;
    for (const std::string& path : paths) {
        char* host = unixName(std::wstring(path.begin(), path.end()).c_str());
        if (!host)
            return false;
        command += std::string(" \"") + host + "\"";
        HeapFree(GetProcessHeap(), 0, host);
    }
    const std::string executable = std::string("Z:\\bin\\") + program;
    std::wstring wideCommand(command.begin(), command.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(std::wstring(executable.begin(), executable.end()).c_str(), wideCommand.data(), nullptr,
                        nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

template <typename Done> bool waitFor(Done done)
{
    for (int i = 0; i < 500 && !done(); ++i)
        Sleep(20);
    return done();
}

// A link to the folder `target` at `link` (ASCII paths): a directory symbolic link where the user may make
// one; under Wine, which answers success and makes none, a symbolic link of the host made by its own ln
// (Wine shows a host link to a folder as a reparse point). False when none is there.
bool makeFolderLink(const std::string& target, const std::string& link)
{
    const std::wstring wideTarget(target.begin(), target.end()), wideLink(link.begin(), link.end());
    CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */);
    if (isReparsePoint(link))
        return true;
    return startHost("ln", "-s", {target, link}) && waitFor([&] { return isReparsePoint(link); });
}

} // namespace

int main()
{
    const std::string temp = tempFolder();
    std::string folder;
    check(Platform::makeUniqueDirectory(temp, "ZQV_X14_", folder), "unique folder created");
    check(folder.rfind(temp + "/ZQV_X14_", 0) == 0 && folder.size() == temp.size() + 15, "unique folder name");
    check(Platform::inspect(folder).kind == Platform::Kind::Directory, "folder is a directory");
    check(Platform::onLibraryVolume(folder, temp) == (folder[0] == 'C' || folder[0] == 'c'), "volume rule");
    check(!Platform::onLibraryVolume("D:/Library", temp), "drive D refused");
    check(Platform::samePath("C:/Temp/Abc", "c:/temp/aBC") && !Platform::samePath("C:/Temp/a", "C:/Temp/b"),
          "paths compared ignoring case");
    check(Platform::resolve(folder).size() > 0 && Platform::samePath(Platform::resolve(folder), folder),
          "folder resolves to itself");

    const std::string a = folder + "/a.txt", b = folder + "/b.txt";
    check(writeNew(a, "hello"), "file created");
    check(!writeNew(a, "again"), "exclusive creation refuses an existing file");
    const Platform::Node first = Platform::inspect(a);
    check(first.kind == Platform::Kind::File && first.size == 5, "file inspected");
    check(readAll(a, first) == "hello", "file read");

    bool existed = true;
    check(Platform::renameNoReplace(a, b, existed) && !existed, "rename to a free name");
    check(writeNew(a, "other"), "second file created");
    check(!Platform::renameNoReplace(a, b, existed) && existed, "rename refuses an existing target");
    check(readAll(b, first) == "hello", "target kept after a refused rename");
    Platform::Reader::Open status = Platform::Reader::Open::Ok;
    readAll(a, first, &status);
    check(status == Platform::Reader::Open::NotSame, "another file at the name is refused");
    readAll(folder + "/none.txt", first, &status);
    check(status == Platform::Reader::Open::Missing, "missing file");
    readAll(folder, first, &status);
    check(status != Platform::Reader::Open::Ok, "a folder is not read as a file");
    check(Platform::kindOf(b) == Platform::Kind::File && Platform::kindOf(folder) == Platform::Kind::Directory &&
              Platform::kindOf(folder + "/none.txt") == Platform::Kind::Absent,
          "kinds told");
    {
        Platform::FileHandle handle{};
        bool tested = false;
        check(Platform::openRegular(b, handle, true, [&tested] { tested = true; }) == Platform::RegularOpen::Opened &&
                  tested,
              "regular file opened after its type test");
        char buffer[8];
        check(Platform::readSome(handle, buffer, sizeof buffer) == 5, "opened file read");
        Platform::closeFile(handle);
        check(Platform::openRegular(folder, handle, true, {}) == Platform::RegularOpen::NotRegular,
              "a folder is not opened as a regular file");
    }

    {
        // The stamp a digest is cached under: the open file's identity, size and times, not ahead of
        // the file-time clock, and moved by a rewrite of the same length.
        const Platform::Node node = Platform::inspect(b);
        Platform::Reader reader;
        Platform::FileStamp before, after;
        check(reader.open(b, node) == Platform::Reader::Open::Ok && reader.stamp(before), "stamp of an open file");
        check(before.inode == node.inode && before.device == node.device && before.size == 5, "stamp identity");
        check(before.changed <= Platform::stampClockNow() && before.modified <= Platform::stampClockNow(),
              "stamp times not ahead of the clock");
        reader.close();
        Sleep(50);
        HANDLE h = CreateFileW(std::wstring(b.begin(), b.end()).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        check(h != INVALID_HANDLE_VALUE && WriteFile(h, "HELLO", 5, &written, nullptr) && written == 5,
              "rewrite in place");
        CloseHandle(h);
        check(reader.open(b, node) == Platform::Reader::Open::Ok && reader.stamp(after), "stamp after rewrite");
        check(after.size == before.size && after.inode == before.inode && !(after == before),
              "a rewrite of the same length moves the stamp");
        reader.close();
    }

    {
        // A file and its folder on one volume agree on it, as the library checks ask.
        const Platform::Node file = Platform::inspect(b), parent = Platform::inspect(folder);
        check(file.kind == Platform::Kind::File && parent.kind == Platform::Kind::Directory && file.mount != 0 &&
                  file.mount == parent.mount,
              "a file and its folder report one volume");
        // The open library's database: another handle holds it open for reading and writing with the
        // sharing SQLite asks for, and it is still read and checked against what was seen of it.
        const std::wstring wide(b.begin(), b.end());
        HANDLE writer = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        check(writer != INVALID_HANDLE_VALUE, "a file held open for writing");
        Platform::Reader::Open held = Platform::Reader::Open::Missing;
        check(readAll(b, Platform::inspect(b), &held) == "HELLO" && held == Platform::Reader::Open::Ok,
              "a file another handle holds open for writing is read");
        CloseHandle(writer);
    }
    {
        // A link to a folder is told as a link, never as the folder, and nothing opens through it.
        const std::string target = folder + "/linked", link = folder + "/folder-link";
        check(Platform::makeDirectory(target), "link target made");
        if (makeFolderLink(target, link)) {
            check(Platform::kindOf(link) == Platform::Kind::Link &&
                      Platform::inspect(link).kind == Platform::Kind::Link,
                  "a link to a folder is a link");
            Platform::FileHandle handle{};
            check(Platform::openRegular(link, handle, true, {}) == Platform::RegularOpen::NotRegular,
                  "a link to a folder is not opened");
            if (wineUnixName()) {
                // Wine removes the folder a host link leads to, not the link: the host removes the link.
                std::printf("note: under Wine the removal of a link is not checked\n");
                check(startHost("rm", "-f", {link}) &&
                          waitFor([&] { return Platform::kindOf(link) == Platform::Kind::Absent; }),
                      "the host link removed");
            } else {
                check(Platform::removeTree(link, [] { return true; }) == Platform::TreeRemoval::Removed &&
                          Platform::inspect(target).kind == Platform::Kind::Directory,
                      "a link is removed as the link, its folder kept");
            }
        } else {
            std::printf("note: this system made no link to a folder; the link checks did not run\n");
        }
        check(Platform::removeTree(target, [] { return true; }) == Platform::TreeRemoval::Removed, "target removed");
    }

    std::vector<std::string> names;
    check(Platform::list(folder, names) && names.size() == 2, "listing");
    check(Platform::makeDirectory(folder + "/sub") && !Platform::makeDirectory(folder + "/sub"), "folder creation");
    check(Platform::availableBytes(folder) > 0, "free space");
    check(Platform::availableBytes(folder + "/not-made-yet") > 0, "free space for a folder not made yet");
    check(Platform::flushDirectory(folder), "folder flush");
    check(Platform::flushFile(b), "file flush");
    check(Platform::renameReplacing(a, b), "rename over an existing file");
    check(readAll(b, Platform::inspect(b)) == "other" && Platform::inspect(a).kind == Platform::Kind::Absent,
          "the renamed file replaced the target");
    check(writeNew(a, "third"), "third file created");
    check(Platform::removeFile(a) && Platform::inspect(a).kind == Platform::Kind::Absent, "file removed");

    // A tree with a nested folder and files; a refusal to remove stops the walk and keeps what is left.
    check(writeNew(folder + "/sub/c.txt", "c") && Platform::makeDirectory(folder + "/sub/deeper") &&
              writeNew(folder + "/sub/deeper/d.txt", "d"),
          "tree made");
    check(Platform::removeTree(folder + "/sub", [] { return false; }) == Platform::TreeRemoval::Failed &&
              Platform::inspect(folder + "/sub").kind == Platform::Kind::Directory,
          "a refused removal keeps the tree");
    int removals = 0;
    check(Platform::removeTree(folder, [&removals] { return ++removals > 0; }) == Platform::TreeRemoval::Removed &&
              removals == 6 && Platform::inspect(folder).kind == Platform::Kind::Absent,
          "tree removed, every entry asked for");
    check(Platform::removeTree(folder, [] { return true; }) == Platform::TreeRemoval::Removed, "absent tree");
    std::printf("%s\n", failures == 0 ? "all checks held" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
