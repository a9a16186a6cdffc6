/*
 * Builds throwaway test data on disk: SQLite-backed generations with photo files, and the folder
 * layout of a swap. swapSceneAt only computes paths, so a separate process given the same
 * temporary folder arrives at the same scene, while makeSwapScene also writes it. Both generations
 * of a scene go through writeGeneration, which uses writeFile for photos and marker. TempFolder
 * shares its folder with the Generation code through an override that lasts as long as the object.
 */
#include "generation_fixtures.h"

#include "core/sqlite_db.h"
#include "generation/generation_files.h"

#include <QDir>
#include <QFile>
#include <stdexcept>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace genfix {

TempFolder::TempFolder()
{
    // Checked before the override is set, because a throwing constructor never reaches the
    // destructor that resets it.
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder");
    Generation::setSystemTempFolderForTesting(dir_.path());
}

TempFolder::~TempFolder()
{
    // This body runs before dir_ is destroyed, so the override changes while the folder still
    // exists.
    Generation::setSystemTempFolderForTesting(QString());
}

QString TempFolder::path() const
{
    return Generation::systemTempFolder();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write fixture file");
}

#ifdef _WIN32
namespace {
HANDLE openForTimes(const QString& path, DWORD access)
{
    // OPEN_EXISTING makes a missing file an error here instead of creating an empty one.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open fixture file for its times");
    return h;
}
} // namespace

void rewriteKeepingTimes(const QString& path, const QByteArray& bytes)
{
    FILETIME created, accessed, written;
    HANDLE h = openForTimes(path, FILE_READ_ATTRIBUTES);
    const bool read = GetFileTime(h, &created, &accessed, &written);
    CloseHandle(h);
    if (!read)
        throw std::runtime_error("cannot read fixture file times");
    QFile f(path);
    // ReadWrite does not truncate, so the bytes land over the old ones from offset 0. The length
    // is compared before writing, so a mismatch throws with the content untouched.
    if (!f.open(QIODevice::ReadWrite) || f.size() != bytes.size() || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot rewrite fixture file in place");
    // Closing flushes QFile's buffer; a flush after the times were restored would move the write
    // time again.
    f.close();
    h = openForTimes(path, FILE_WRITE_ATTRIBUTES);
    const bool restored = SetFileTime(h, &created, &accessed, &written);
    CloseHandle(h);
    if (!restored)
        throw std::runtime_error("cannot restore fixture file times");
}
#else
void rewriteKeepingTimes(const QString& path, const QByteArray& bytes)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throw std::runtime_error("cannot stat fixture file");
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || f.size() != bytes.size() || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot rewrite fixture file in place");
    f.close();
    // The order is fixed by utimensat: access time first, then modification time. The change time
    // cannot be set this way.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
        throw std::runtime_error("cannot restore fixture file times");
}
#endif

void writeGeneration(const QString& folder, const QString& flavour, const QStringList& photos)
{
    QDir().mkpath(folder + QStringLiteral("/photos"));
    {
        // The inner scope destroys db before the marker is written.
        SqliteDb db;
        db.open(folder + QStringLiteral("/plants.sqlite"));
        db.exec("CREATE TABLE plants(id TEXT PRIMARY KEY, latin TEXT NOT NULL)");
        db.exec("CREATE TABLE photos(id TEXT PRIMARY KEY, plant_id TEXT NOT NULL REFERENCES plants(id), "
                "file_name TEXT NOT NULL)");
        db.setUserVersion(3);
        db.prepare("INSERT INTO plants(id, latin) VALUES(?1, ?2)").bind(1, QStringLiteral("p1")).bind(2, flavour).run();
        int n = 0;
        for (const QString& name : photos) {
            db.prepare("INSERT INTO photos(id, plant_id, file_name) VALUES(?1, 'p1', ?2)")
                .bind(1, QStringLiteral("ph%1").arg(++n))
                .bind(2, name)
                .run();
            // The flavour is part of the content, so a.jpg holds "baseline:a.jpg" in one
            // generation and "candidate:a.jpg" in the other.
            writeFile(folder + QStringLiteral("/photos/") + name, (flavour + u':' + name).toUtf8());
        }
    }
    const Generation::MarkedRole& role = Generation::disposableLibraryRole();
    writeFile(folder + u'/' + role.markerName, role.markerContent.toUtf8() + "\n");
}

SwapScene swapSceneAt(const QString& temp)
{
    SwapScene scene;
    scene.temp = temp;
    scene.library = temp + QStringLiteral("/ZQV_X12_lib");
    scene.transaction = temp + QStringLiteral("/StepR19_X17D_ZQV_X12_lib");
    scene.candidate = scene.transaction + QStringLiteral("/candidate");
    return scene;
}

SwapScene makeSwapScene(const QString& temp)
{
    const SwapScene scene = swapSceneAt(temp);
    writeGeneration(scene.library, QStringLiteral("baseline"));
    QDir().mkpath(scene.transaction);
    QFile::setPermissions(scene.transaction, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const Generation::MarkedRole& role = Generation::swapSandboxRole();
    writeFile(scene.transaction + u'/' + role.markerName, role.markerContent.toUtf8());
    // Against the baseline's a.jpg and b.jpg, this set changes a.jpg, drops b.jpg and adds c.jpg
    // and d.jpg.
    writeGeneration(scene.candidate, QStringLiteral("candidate"),
                    {QStringLiteral("a.jpg"), QStringLiteral("c.jpg"), QStringLiteral("d.jpg")});
    return scene;
}

} // namespace genfix
