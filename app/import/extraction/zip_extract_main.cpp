// The extraction helper of the ZIP import: started as its own process so that archives of many
// gigabytes never pass through the application's memory. Its two paths come only from the
// environment (ZQV_X18C7_ZIP: the archive, ZQV_X18C7_OUTPUT: the marked, empty extraction folder).
// Every refusal prints its sentence on standard error and exits non-zero; success prints
// "X18C7_EXTRACTION_COMPLETE". Files are created new, written in chunks of at most 1 MiB and never
// beyond the size the archive declares, and flushed to the disk. What differs between POSIX and
// Windows lives in extract_platform.h.
#include "extract_platform.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t MB = 1048576;
constexpr std::uint64_t GB = 1073741824;
constexpr std::uint64_t KeptEntryLimit = 200001;
// The kept entries plus the one "photos/" folder entry.
constexpr std::uint64_t ArchiveEntryLimit = KeptEntryLimit + 1;
constexpr std::uint64_t ManifestLimit = 128 * MB;
constexpr std::uint64_t PhotographLimit = 50 * MB;
constexpr std::uint64_t PhotographBudget = 16 * GB;
constexpr std::uint64_t Reserve = 256 * MB;
constexpr std::uint64_t MemoryCap = 1024 * MB;

[[noreturn]] void refuse(const char* sentence)
{
    std::fprintf(stderr, "%s\n", sentence);
    std::fflush(stderr);
    std::_Exit(2);
}

std::uint64_t little(const unsigned char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The entry count of the end-of-central-directory record (its ZIP64 form when there is one), read
// before libzip builds anything from the central directory.
std::uint64_t declaredEntries(const ExtractionPlatform::NativePath& archive)
{
    ExtractionPlatform::ArchiveFile file;
    if (!file.open(archive))
        refuse("Unable to open ZIP archive.");
    const std::uint64_t size = file.size();
    const std::uint64_t tail = std::min<std::uint64_t>(size, 22 + 65535);
    std::vector<unsigned char> buffer(tail);
    if (tail < 22 || !file.readAt(size - tail, buffer.data(), tail))
        refuse("Invalid ZIP archive.");
    std::int64_t eocd = -1;
    for (std::int64_t i = std::int64_t(tail) - 22; i >= 0; --i)
        if (little(&buffer[std::size_t(i)], 4) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (eocd < 0)
        refuse("Invalid ZIP archive.");
    std::uint64_t entries = little(&buffer[std::size_t(eocd) + 10], 2);
    const std::uint64_t eocdOffset = size - tail + std::uint64_t(eocd);
    if (eocdOffset >= 20) {
        unsigned char locator[20];
        if (file.readAt(eocdOffset - 20, locator, sizeof locator) && little(locator, 4) == 0x07064b50) {
            unsigned char record[56];
            const std::uint64_t at = little(locator + 8, 8);
            if (!file.readAt(at, record, sizeof record) || little(record, 4) != 0x06064b50)
                refuse("Invalid ZIP archive.");
            entries = little(record + 32, 8);
        }
    }
    file.close();
    return entries;
}

bool photoName(const std::string& name)
{
    const std::string prefix = "photos/";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string rest = name.substr(prefix.size());
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    for (std::size_t i = 0; i < dot; ++i) {
        const char c = rest[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    static const std::set<std::string> extensions{"jpg", "jpeg", "png", "webp", "JPG", "JPEG", "PNG", "WEBP"};
    return extensions.count(rest.substr(dot + 1)) == 1;
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

bool reservedDeviceName(const std::string& baseName)
{
    const std::string n = lower(baseName);
    if (n == "con" || n == "prn" || n == "aux" || n == "nul")
        return true;
    return n.size() == 4 && (n.compare(0, 3, "com") == 0 || n.compare(0, 3, "lpt") == 0) && n[3] >= '1' && n[3] <= '9';
}

// The type bits of a Unix mode as the ZIP format stores them in the external attributes; they are the
// archive's values, not the host's, so they are spelt out here.
constexpr std::uint32_t UnixTypeMask = 0170000;
constexpr std::uint32_t UnixDirectory = 0040000;
constexpr std::uint32_t UnixRegular = 0100000;

struct Kept {
    zip_uint64_t index;
    std::string name;
    std::uint64_t size;
};

void closeArchive(zip_t* archive)
{
    zip_discard(archive);
}

zip_t* openArchive(const ExtractionPlatform::NativePath& path)
{
#ifdef _WIN32
    // The UTF-16 name as it is: no conversion through a code page can lose a character of it.
    zip_error_t error;
    zip_error_init(&error);
    zip_t* archive = nullptr;
    // A length of 0 is the whole file.
    if (zip_source_t* source = zip_source_win32w_create(path.c_str(), 0, 0, &error)) {
        archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (archive == nullptr)
            zip_source_free(source);
    }
    zip_error_fini(&error);
    return archive;
#else
    int error = 0;
    return zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
#endif
}

[[noreturn]] void refuseRead(zip_file_t* reader)
{
    refuse(zip_error_code_zip(zip_file_get_error(reader)) == ZIP_ER_CRC ? "ZIP entry CRC mismatch."
                                                                        : "ZIP entry truncated.");
}

} // namespace

int main()
{
#ifndef __SANITIZE_ADDRESS__
    // Bounded memory whatever the archive declares (a sanitizer reserves far more address space). A cap
    // that cannot be set leaves the entry, size and budget limits below in force.
    ExtractionPlatform::capMemory(MemoryCap);
#endif
    ExtractionPlatform::NativePath archivePath;
    ExtractionPlatform::NativePath output;
    if (!ExtractionPlatform::environmentPath("ZQV_X18C7_ZIP", archivePath) ||
        !ExtractionPlatform::environmentPath("ZQV_X18C7_OUTPUT", output) ||
        !ExtractionPlatform::acceptedRoot(archivePath) || !ExtractionPlatform::acceptedRoot(output))
        refuse("Non-C extraction path rejected.");
    if (declaredEntries(archivePath) > ArchiveEntryLimit)
        refuse("ZIP record inventory exceeds profile.");

    std::unique_ptr<zip_t, void (*)(zip_t*)> archive(openArchive(archivePath), closeArchive);
    if (!archive)
        refuse("Invalid ZIP archive.");
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0 || std::uint64_t(count) > ArchiveEntryLimit)
        refuse("ZIP record inventory exceeds profile.");

    std::set<std::string> seen;
    std::vector<Kept> kept;
    int manifests = 0;
    std::uint64_t manifestSize = 0;
    std::uint64_t photographs = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            !(st.valid & ZIP_STAT_SIZE))
            refuse("Invalid ZIP archive.");
        const std::string name = st.name;
        if (!seen.insert(lower(name)).second)
            refuse("Duplicate ZIP entry.");
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive.get(), zip_uint64_t(i), 0, &system, &attributes);
        const std::uint32_t type = (attributes >> 16) & UnixTypeMask;
        const bool unixType = system == ZIP_OPSYS_UNIX && type != 0;
        if (name == "photos/") {
            if (st.size != 0 || (unixType && type != UnixDirectory))
                refuse("Invalid directory entry.");
            continue;
        }
        // Only regular files are written: a symbolic link or device entry is refused, never created.
        if (unixType && type != UnixRegular)
            refuse("Unexpected or unsafe ZIP entry.");
        if (name == "manifest.json") {
            if (st.size < 1 || st.size > ManifestLimit)
                refuse("Invalid manifest size.");
            ++manifests;
            manifestSize = st.size;
        } else {
            if (!photoName(name))
                refuse("Unexpected or unsafe ZIP entry.");
            if (st.size < 1 || st.size > PhotographLimit)
                refuse("Invalid photograph size.");
            const std::string file = name.substr(7);
            if (file.size() > 255)
                refuse("Photograph filename too long.");
            if (reservedDeviceName(file.substr(0, file.rfind('.'))))
                refuse("Reserved Windows filename.");
            photographs += st.size;
            if (photographs > PhotographBudget)
                refuse("Aggregate photograph budget exceeded.");
        }
        kept.push_back({zip_uint64_t(i), name, st.size});
        if (kept.size() > KeptEntryLimit)
            refuse("ZIP record inventory exceeds profile.");
    }
    if (manifests != 1)
        refuse("Missing or duplicate manifest.");
    std::uint64_t available = 0;
    if (!ExtractionPlatform::availableSpace(output, available) || available < photographs + manifestSize + Reserve)
        refuse("Insufficient ZIP extraction capacity.");
    const ExtractionPlatform::NativePath photos = ExtractionPlatform::child(output, "photos");
    if (!ExtractionPlatform::makeFolderNew(photos))
        refuse("Photo output already exists.");

    std::vector<char> buffer(MB);
    for (const Kept& entry : kept) {
        ExtractionPlatform::OutputFile target;
        if (!target.create(ExtractionPlatform::child(output, entry.name)))
            refuse("Unable to create extracted file.");
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> reader(zip_fopen_index(archive.get(), entry.index, 0),
                                                                 zip_fclose);
        if (!reader)
            refuse("Invalid ZIP archive.");
        std::uint64_t copied = 0;
        while (copied < entry.size) {
            const zip_uint64_t want = std::min<std::uint64_t>(MB, entry.size - copied);
            const zip_int64_t n = zip_fread(reader.get(), buffer.data(), want);
            if (n < 0)
                refuseRead(reader.get());
            if (n == 0)
                refuse("ZIP entry truncated.");
            if (!target.write(buffer.data(), std::size_t(n)))
                refuse("Unable to write extracted file.");
            copied += std::uint64_t(n);
        }
        // The entry must end here; reading on also makes libzip check its CRC.
        char probe = 0;
        const zip_int64_t more = zip_fread(reader.get(), &probe, 1);
        if (more < 0)
            refuseRead(reader.get());
        if (more > 0)
            refuse("ZIP entry exceeded declared size.");
        if (copied != entry.size)
            refuse("ZIP entry length differs.");
        if (!target.finish())
            refuse("Unable to write extracted file.");
    }
    if (!ExtractionPlatform::flushExtraction(output, photos))
        refuse("Unable to write extracted file.");
    std::printf("X18C7_EXTRACTION_COMPLETE\n");
    return 0;
}
