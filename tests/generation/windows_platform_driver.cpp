// The Windows build of the file-system platform layer, checked from inside Windows (run under Wine):
// exclusive creation, renames that never replace, descriptors checked against the file they were
// meant for, listings, volume rule and free space. Prints each failed check; exit 0 when all held.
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
    platform::Writer writer;
    return writer.create(path) && writer.write(text.data(), std::int64_t(text.size())) && writer.flush() &&
           writer.close();
}

std::string readAll(const std::string& path, const platform::Node& node, platform::Reader::Open* status = nullptr)
{
    platform::Reader reader;
    const platform::Reader::Open open = reader.open(path, node);
    if (status)
        *status = open;
    if (open != platform::Reader::Open::Ok)
        return {};
    std::string out;
    char buffer[64];
    for (std::int64_t n; (n = reader.read(buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    return out;
}

} // namespace

int main()
{
    const std::string temp = tempFolder();
    std::string folder;
    check(platform::makeUniqueDirectory(temp, "ZQV_X14_", folder), "unique folder created");
    check(folder.rfind(temp + "/ZQV_X14_", 0) == 0 && folder.size() == temp.size() + 15, "unique folder name");
    check(platform::inspect(folder).kind == platform::Kind::Directory, "folder is a directory");
    check(platform::onLibraryVolume(folder, temp) == (folder[0] == 'C' || folder[0] == 'c'), "volume rule");
    check(!platform::onLibraryVolume("D:/Library", temp), "drive D refused");
    check(platform::samePath("C:/Temp/Abc", "c:/temp/aBC") && !platform::samePath("C:/Temp/a", "C:/Temp/b"),
          "paths compared ignoring case");
    check(platform::resolve(folder).size() > 0 && platform::samePath(platform::resolve(folder), folder),
          "folder resolves to itself");

    const std::string a = folder + "/a.txt", b = folder + "/b.txt";
    check(writeNew(a, "hello"), "file created");
    check(!writeNew(a, "again"), "exclusive creation refuses an existing file");
    const platform::Node first = platform::inspect(a);
    check(first.kind == platform::Kind::File && first.size == 5, "file inspected");
    check(readAll(a, first) == "hello", "file read");

    bool existed = true;
    check(platform::renameNoReplace(a, b, existed) && !existed, "rename to a free name");
    check(writeNew(a, "other"), "second file created");
    check(!platform::renameNoReplace(a, b, existed) && existed, "rename refuses an existing target");
    check(readAll(b, first) == "hello", "target kept after a refused rename");
    platform::Reader::Open status = platform::Reader::Open::Ok;
    readAll(a, first, &status);
    check(status == platform::Reader::Open::NotSame, "another file at the name is refused");
    readAll(folder + "/none.txt", first, &status);
    check(status == platform::Reader::Open::Missing, "missing file");
    readAll(folder, first, &status);
    check(status != platform::Reader::Open::Ok, "a folder is not read as a file");
    check(platform::kindOf(b) == platform::Kind::File && platform::kindOf(folder) == platform::Kind::Directory &&
              platform::kindOf(folder + "/none.txt") == platform::Kind::Absent,
          "kinds told");
    {
        platform::FileHandle handle{};
        bool tested = false;
        check(platform::openRegular(b, handle, true, [&tested] { tested = true; }) == platform::RegularOpen::Opened &&
                  tested,
              "regular file opened after its type test");
        char buffer[8];
        check(platform::readSome(handle, buffer, sizeof buffer) == 5, "opened file read");
        platform::closeFile(handle);
        check(platform::openRegular(folder, handle, true, {}) == platform::RegularOpen::NotRegular,
              "a folder is not opened as a regular file");
    }

    {
        // The stamp a digest is cached under: the open file's identity, size and times, not ahead of
        // the file-time clock, and moved by a rewrite of the same length.
        const platform::Node node = platform::inspect(b);
        platform::Reader reader;
        platform::FileStamp before, after;
        check(reader.open(b, node) == platform::Reader::Open::Ok && reader.stamp(before), "stamp of an open file");
        check(before.inode == node.inode && before.device == node.device && before.size == 5, "stamp identity");
        check(before.changed <= platform::stampClockNow() && before.modified <= platform::stampClockNow(),
              "stamp times not ahead of the clock");
        reader.close();
        Sleep(50);
        HANDLE h = CreateFileW(std::wstring(b.begin(), b.end()).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        check(h != INVALID_HANDLE_VALUE && WriteFile(h, "HELLO", 5, &written, nullptr) && written == 5,
              "rewrite in place");
        CloseHandle(h);
        check(reader.open(b, node) == platform::Reader::Open::Ok && reader.stamp(after), "stamp after rewrite");
        check(after.size == before.size && after.inode == before.inode && !(after == before),
              "a rewrite of the same length moves the stamp");
        reader.close();
    }

    std::vector<std::string> names;
    check(platform::list(folder, names) && names.size() == 2, "listing");
    check(platform::makeDirectory(folder + "/sub") && !platform::makeDirectory(folder + "/sub"), "folder creation");
    check(platform::availableBytes(folder) > 0, "free space");
    check(platform::availableBytes(folder + "/not-made-yet") > 0, "free space for a folder not made yet");
    check(platform::flushDirectory(folder), "folder flush");
    check(platform::flushFile(b), "file flush");
    check(platform::renameReplacing(a, b), "rename over an existing file");
    check(readAll(b, platform::inspect(b)) == "other" && platform::inspect(a).kind == platform::Kind::Absent,
          "the renamed file replaced the target");
    check(writeNew(a, "third"), "third file created");
    check(platform::removeFile(a) && platform::inspect(a).kind == platform::Kind::Absent, "file removed");

    // A tree with a nested folder and files; a refusal to remove stops the walk and keeps what is left.
    check(writeNew(folder + "/sub/c.txt", "c") && platform::makeDirectory(folder + "/sub/deeper") &&
              writeNew(folder + "/sub/deeper/d.txt", "d"),
          "tree made");
    check(platform::removeTree(folder + "/sub", [] { return false; }) == platform::TreeRemoval::Failed &&
              platform::inspect(folder + "/sub").kind == platform::Kind::Directory,
          "a refused removal keeps the tree");
    int removals = 0;
    check(platform::removeTree(folder, [&removals] { return ++removals > 0; }) == platform::TreeRemoval::Removed &&
              removals == 6 && platform::inspect(folder).kind == platform::Kind::Absent,
          "tree removed, every entry asked for");
    check(platform::removeTree(folder, [] { return true; }) == platform::TreeRemoval::Removed, "absent tree");
    std::printf("%s\n", failures == 0 ? "all checks held" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
