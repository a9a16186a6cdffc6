/*
 * Reads and writes ZIP archives through libzip, which reaches the files by way of callbacks
 * defined here. For reading, the file is opened once, its central directory is scanned from the
 * raw bytes, and the same handle then goes to libzip; entry() joins the two views by index. For
 * writing, entries are queued until close(), when zip_close drives the target callback and pulls
 * each photograph through the entry callback. The writing callbacks store the first exception in a
 * slot shared with the writer and return -1, and close() raises it again. Once a source exists it
 * owns its state object, which ZIP_SOURCE_FREE deletes.
 */
#include "exchange/zip_archive.h"

#include "core/file_stream.h"
#include "core/hashing.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>
#include <optional>
#include <vector>
#include <zip.h>

namespace {

const QString NotZip = QStringLiteral("The file is not a readable ZIP archive.");
// The file type 0100000 with permissions 0644. finishEntry shifts it left by 16, because a Unix
// entry keeps its mode in the upper half of the external attributes.
constexpr zip_uint32_t RegularFileMode = 0100644u;
constexpr qint64 BlockSize = qint64(1) << 20;

// Answers ZIP_SOURCE_STAT with the size alone.
zip_int64_t statReply(void* data, zip_uint64_t len, zip_error_t* error, qint64 size)
{
    // Gives null, with the error set, when libzip's buffer is too small for the structure.
    auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, error);
    if (!st)
        return -1;
    zip_stat_init(st);
    st->size = zip_uint64_t(size);
    // libzip goes by the flags in `valid`, so the time, CRC and other fields left unset here count
    // as unknown.
    st->valid |= ZIP_STAT_SIZE;
    return sizeof(zip_stat_t);
}

// ZIP stores numbers with the low byte first: the bytes 50 4b 05 06 give 0x06054b50. Assembling
// them one by one works at unaligned positions, and widening before the shift keeps the top byte
// out of a sign bit.
quint32 le32(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}
quint16 le16(const uchar* p)
{
    return quint16(p[0] | p[1] << 8);
}
quint64 le64(const uchar* p)
{
    return quint64(le32(p)) | quint64(le32(p + 4)) << 32;
}

// What the central directory says of one record, read from the bytes themselves: libzip hands out
// names as C strings (a name with a NUL byte reads as its first part) and keeps where each record's
// data lies to itself.
struct RawRecord {
    QByteArray name;
    // Stays -1 for an offset past the end of the file; the local header then cannot be read and
    // localNameMatches stays false.
    qint64 localOffset = -1;
    bool localNameMatches = false;
};

// Reads of the archive for the scan below, by position. (Not through a mapping: another program that
// shortens the file meanwhile would end this one with a bus error rather than a refusal.)
class ArchiveBytes {
public:
    explicit ArchiveBytes(QFile& file) : file_(file) {}
    // Returns fewer bytes than asked near the end of the file or on an error, so each caller
    // compares the size before looking at the data. It moves the shared file position.
    QByteArray at(qint64 offset, qint64 length) const
    {
        if (offset < 0 || length < 0 || !file_.seek(offset))
            return QByteArray();
        return file_.read(length);
    }

private:
    QFile& file_;
};

// The records of the central directory in order, each checked against its local header's name.
// Nothing when the directory cannot be found or read as a whole (libzip then refuses the file too).
std::optional<std::vector<RawRecord>> scanCentralDirectory(QFile& archive, qint64 size)
{
    const ArchiveBytes file(archive);
    constexpr qint64 EndSize = 22;
    // The end record is 22 bytes plus a comment of at most 65535, so it must start within the last
    // 65557 bytes. For a shorter file the tail is the whole file.
    const qint64 tailSize = std::min<qint64>(size, EndSize + 65535);
    const QByteArray tail = file.at(size - tailSize, tailSize);
    if (tail.size() != tailSize || tailSize < EndSize)
        return std::nullopt;
    const auto* t = reinterpret_cast<const uchar*>(tail.constData());
    qint64 end = -1;
    // Searches backwards so that the last fitting record wins. The signature alone is not enough:
    // the comment length at offset 20 must also fit in the tail, which rules out a chance match
    // whose comment would run past the end.
    for (qint64 i = tailSize - EndSize; i >= 0; --i)
        if (le32(t + i) == 0x06054b50u && i + EndSize + le16(t + i + 20) <= tailSize) {
            end = i;
            break;
        }
    if (end < 0)
        return std::nullopt;
    quint64 count = le16(t + end + 10);
    quint64 directorySize = le32(t + end + 12);
    quint64 directoryOffset = le32(t + end + 16);
    // A field at its maximum means the real values are in the ZIP64 end record. Its 20-byte
    // locator sits directly before the ordinary end record: with a 100-byte file and `end` at 78,
    // it is read at 58. A negative position yields no bytes and is refused by the size check.
    if (count == 0xffffu || directorySize == 0xffffffffu || directoryOffset == 0xffffffffu) {
        const qint64 locatorAt = size - tailSize + end - 20;
        const QByteArray locator = file.at(locatorAt, 20);
        if (locator.size() != 20 || le32(reinterpret_cast<const uchar*>(locator.constData())) != 0x07064b50u)
            return std::nullopt;
        const quint64 at = le64(reinterpret_cast<const uchar*>(locator.constData()) + 8);
        // Checked while still unsigned; a huge value converted to qint64 first could turn
        // negative.
        if (at > quint64(size))
            return std::nullopt;
        const QByteArray end64 = file.at(qint64(at), 56);
        const auto* e = reinterpret_cast<const uchar*>(end64.constData());
        if (end64.size() != 56 || le32(e) != 0x06064b50u)
            return std::nullopt;
        count = le64(e + 32);
        directorySize = le64(e + 40);
        directoryOffset = le64(e + 48);
    }
    // The first test guarantees that the subtraction in the second cannot wrap. A record takes at
    // least 46 bytes, so a 100-byte directory can hold no more than 2; this also bounds the
    // reserve() below against an invented count.
    if (directoryOffset > quint64(size) || directorySize > quint64(size) - directoryOffset ||
        count > directorySize / 46)
        return std::nullopt;
    const QByteArray directory = file.at(qint64(directoryOffset), qint64(directorySize));
    if (quint64(directory.size()) != directorySize)
        return std::nullopt;
    const auto* d = reinterpret_cast<const uchar*>(directory.constData());
    std::vector<RawRecord> records;
    records.reserve(size_t(count));
    qint64 pos = 0;
    for (quint64 n = 0; n < count; ++n) {
        // The length test comes first, so the fixed 46 bytes are known to be present before any
        // field is read.
        if (pos + 46 > directory.size() || le32(d + pos) != 0x02014b50u)
            return std::nullopt;
        const qint64 nameLength = le16(d + pos + 28), extraLength = le16(d + pos + 30),
                     commentLength = le16(d + pos + 32);
        // The three variable parts are at most 65535 bytes each, so the sum cannot overflow; past
        // this check the name and extra field lie wholly inside the directory.
        if (pos + 46 + nameLength + extraLength + commentLength > directory.size())
            return std::nullopt;
        RawRecord record;
        // Built with an explicit length, so a NUL byte inside the name does not cut it short.
        record.name = QByteArray(directory.constData() + pos + 46, nameLength);
        quint64 offset = le32(d + pos + 42);
        // The offset comes after the sizes that also overflowed. With both sizes at 0xffffffff,
        // skip is 16 and the field must hold at least 24 bytes; with neither, skip is 0 and 8
        // bytes are enough.
        if (offset == 0xffffffffu) {
            // The ZIP64 extra field holds the 64-bit values that are 0xffffffff above, in this order.
            int skip = (le32(d + pos + 24) == 0xffffffffu ? 8 : 0) + (le32(d + pos + 20) == 0xffffffffu ? 8 : 0);
            const uchar* extra = d + pos + 46 + nameLength;
            bool found = false;
            // Walks blocks made of a 2-byte id, a 2-byte length and the payload. Even an empty
            // payload advances x by 4, so the loop ends.
            for (qint64 x = 0; x + 4 <= extraLength;) {
                const quint16 id = le16(extra + x), length = le16(extra + x + 2);
                if (x + 4 + length > extraLength)
                    break;
                if (id == 0x0001 && skip + 8 <= length) {
                    offset = le64(extra + x + 4 + skip);
                    found = true;
                    break;
                }
                x += 4 + length;
            }
            // Without the 64-bit value the record's place is unknown, and the whole scan fails
            // rather than this one record.
            if (!found)
                return std::nullopt;
        }
        record.localOffset = offset > quint64(size) ? -1 : qint64(offset);
        // The local header has 30 fixed bytes followed by its name. A short read or a wrong
        // signature does not end the scan; it leaves localNameMatches false for the caller to
        // judge.
        const QByteArray local = file.at(record.localOffset, 30 + nameLength);
        if (local.size() == 30 + nameLength && le32(reinterpret_cast<const uchar*>(local.constData())) == 0x04034b50u) {
            const qint64 localNameLength = le16(reinterpret_cast<const uchar*>(local.constData()) + 26);
            // The lengths are compared as well as the bytes. Only the directory's name length was
            // read, so a local name "a.jpgx" against "a.jpg" would otherwise match on its first 5
            // bytes.
            record.localNameMatches = localNameLength == nameLength && local.mid(30) == record.name;
        }
        records.push_back(std::move(record));
        pos += 46 + nameLength + extraLength + commentLength;
    }
    return records;
}

// The archive being read: a file opened once, so what was checked is what libzip reads.
struct ArchiveFile {
    QFile file;
    qint64 size = 0;
    // Callbacks can return no more than -1; libzip then fetches the reason from here with
    // ZIP_SOURCE_ERROR.
    zip_error_t error;
    ArchiveFile() { zip_error_init(&error); }
    ~ArchiveFile() { zip_error_fini(&error); }
};

// Gives libzip random access to the file that ZipReader has already opened. Opening just rewinds
// and closing leaves the handle open, so a later open works on the same file even if the path has
// since been replaced.
zip_int64_t archiveFileCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* s = static_cast<ArchiveFile*>(userdata);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        if (!s->file.seek(0)) {
            zip_error_set(&s->error, ZIP_ER_SEEK, EIO);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ: {
        // The request is capped at 64 MiB, which also keeps the unsigned length within qint64. A
        // short count is a valid answer, and 0 marks the end.
        const qint64 n = s->file.read(static_cast<char*>(data), qint64(std::min<zip_uint64_t>(len, BlockSize * 64)));
        if (n < 0) {
            zip_error_set(&s->error, ZIP_ER_READ, EIO);
            return -1;
        }
        return n;
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: return statReply(data, len, &s->error, s->size);
    case ZIP_SOURCE_SEEK: {
        // Turns the whence and offset in `data` into an absolute position and refuses one outside
        // 0 to `size`, the length measured when the archive was opened.
        const zip_int64_t offset =
            zip_source_seek_compute_offset(zip_uint64_t(s->file.pos()), zip_uint64_t(s->size), data, len, &s->error);
        if (offset < 0)
            return -1;
        if (!s->file.seek(offset)) {
            zip_error_set(&s->error, ZIP_ER_SEEK, EIO);
            return -1;
        }
        return 0;
    }
    case ZIP_SOURCE_TELL: return s->file.pos();
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, len);
    // Deleting the state also closes the file, since the QFile is a member.
    case ZIP_SOURCE_FREE: delete s; return 0;
    case ZIP_SOURCE_ACCEPT_EMPTY: return 0; // an empty file is not an empty archive
    case ZIP_SOURCE_SUPPORTS:
        // The list of commands is variadic and must end with -1.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, -1);
    default: zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

// The archive being written: created exclusively at the first write, flushed on commit.
// libzip writes in small pieces and, after each entry's data, seeks back to complete the entry's local
// header. Those writes land in a window over the file that is written out in large blocks; a seek
// inside the window costs nothing. Every block written out is handed to the system's writeback at
// once, so the flush at commit finds most of the archive already on disk.
constexpr qint64 WindowSize = qint64(4) << 20;

// The window holds the bytes from windowStart to windowStart + windowFill that are not yet in the
// file. `position` is where the next write goes and `end` the archive's length so far; both are
// file offsets.
struct TargetFile {
    QString path;
    bool flush = true;
    std::unique_ptr<FileOps::NewFileWriter> writer;
    std::unique_ptr<char[]> window;
    qint64 windowStart = 0; // file offset of window[0]
    qint64 windowFill = 0;  // bytes of the window holding data
    qint64 position = 0;
    qint64 end = 0;
    bool committed = false;
    // Points to the slot in ZipWriter::Impl that the entry sources also use.
    std::exception_ptr* failure = nullptr;
    zip_error_t error;
    TargetFile() { zip_error_init(&error); }
    ~TargetFile() { zip_error_fini(&error); }

    // Must be called from a catch block, or current_exception() is null. An earlier failure is
    // kept, because later ones are usually its consequences.
    zip_int64_t fail(int code)
    {
        if (failure && !*failure)
            *failure = std::current_exception();
        zip_error_set(&error, code, EIO);
        return -1;
    }

    // Empties the window and moves it to `position`, even when there was nothing to write. put()
    // relies on this to find room at offset 0 of the window.
    void writeOut()
    {
        if (windowFill > 0) {
            writer->seek(windowStart);
            writer->write(window.get(), windowFill);
            writer->startWriteback(windowStart, windowFill);
        }
        windowStart = position;
        windowFill = 0;
    }

    void put(const char* data, qint64 size)
    {
        // Writes the window out when the new bytes would start outside its data, leaving a gap, or
        // run past its end. With 3 MiB held from offset 0, rewriting 30 bytes at 1000 stays in
        // memory, while appending 2 MiB would reach 5 MiB and forces a write first.
        if (position < windowStart || position > windowStart + windowFill || position + size > windowStart + WindowSize)
            writeOut();
        // A piece larger than the window has failed the test above, so the window is already empty
        // and the data can go straight to the file without reordering any writes.
        if (size > WindowSize) {
            writer->seek(position);
            writer->write(data, size);
            position += size;
            windowStart = position;
        } else {
            std::memcpy(window.get() + (position - windowStart), data, size_t(size));
            position += size;
            // The maximum matters after a seek back: with 5000 bytes held, rewriting 30 bytes at
            // 100 must leave the fill at 5000, not cut it to 130. The same holds for `end` below.
            windowFill = std::max(windowFill, position - windowStart);
        }
        end = std::max(end, position);
    }
};

// zip_close begins the write, sends data with seeks in between, then commits or rolls back. C++
// exceptions must not pass through libzip's C frames, so all of them are caught here and turned
// into -1.
zip_int64_t targetFileCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* s = static_cast<TargetFile*>(userdata);
    try {
        switch (cmd) {
        case ZIP_SOURCE_BEGIN_WRITE:
            // The target file is created here and not in ZipWriter's constructor, so a path that
            // already exists shows up as a failure of close().
            s->writer = std::make_unique<FileOps::NewFileWriter>(s->path);
            if (!s->window)
                s->window = std::make_unique<char[]>(size_t(WindowSize));
            s->windowStart = s->windowFill = s->position = s->end = 0;
            return 0;
        case ZIP_SOURCE_WRITE: s->put(static_cast<const char*>(data), qint64(len)); return zip_int64_t(len);
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &s->error);
            if (!args)
                return -1;
            // SEEK_SET keeps the base at 0.
            qint64 base = 0;
            if (args->whence == SEEK_CUR)
                base = s->position;
            else if (args->whence == SEEK_END)
                base = s->end;
            const qint64 target = base + args->offset;
            // Seeking past the end is refused, so the archive cannot get a hole of unwritten
            // bytes. A valid seek moves just the position; put() decides later whether the window
            // must be written out.
            if (target < 0 || target > s->end) {
                zip_error_set(&s->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            s->position = target;
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: return s->position;
        case ZIP_SOURCE_COMMIT_WRITE:
            // The last bytes are still in the window and have to reach the writer before it
            // commits. `committed` is set after commit() returns, so a commit that throws leaves
            // the archive reported as absent.
            s->writeOut();
            s->writer->commit(s->flush);
            s->committed = true;
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
        // Dropping the writer is the whole rollback; the positions are reset by the next
        // BEGIN_WRITE.
        case ZIP_SOURCE_REMOVE: s->writer.reset(); return 0;
        case ZIP_SOURCE_STAT: {
            // ZIP_CREATE with ZIP_EXCL in ZipWriter's constructor depends on this answer: a source
            // that reported a size would count as an existing archive and be refused.
            if (!s->committed) {
                // Tells libzip that the archive does not exist yet.
                zip_error_set(&s->error, ZIP_ER_READ, ENOENT);
                return -1;
            }
            return statReply(data, len, &s->error, s->end);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, len);
        case ZIP_SOURCE_FREE: delete s; return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                                                  ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
                                                  ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
        default: zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    } catch (...) {
        return s->fail(cmd == ZIP_SOURCE_BEGIN_WRITE ? ZIP_ER_OPEN : ZIP_ER_WRITE);
    }
}

// One photograph streamed from its file while the archive is written. Files are read in large blocks
// into a buffer shared by all entries (libzip writes one at a time) and handed to libzip in the small
// pieces it asks for.
struct EntryFile {
    QString path;
    QFile file;
    char* block = nullptr; // BlockSize bytes, owned by the writer
    qint64 blockFill = 0;
    qint64 blockOffset = 0;
    // Null when no digest is wanted, which is what the read and close steps test.
    std::unique_ptr<Sha256> hash;
    bool digest = true;
    // Shared with the caller of addFile(), so it outlives this object, which libzip deletes.
    std::shared_ptr<ZipWrittenFile> result;
    std::exception_ptr* failure = nullptr;
    zip_error_t error;
    EntryFile() { zip_error_init(&error); }
    ~EntryFile() { zip_error_fini(&error); }
};

// Streams one file in a single forward pass: open, reads, close. Seeking is not among the
// supported commands. Opening resets the count, the block and the hash, so a second pass starts
// afresh instead of adding to the first.
zip_int64_t entryFileCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* s = static_cast<EntryFile*>(userdata);
    try {
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            if (s->file.isOpen())
                s->file.close();
            FileOps::openForReading(s->file, s->path);
            if (s->digest)
                s->hash = std::make_unique<Sha256>();
            s->result->bytes = 0;
            s->blockFill = s->blockOffset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Refills once the block is used up. At the end of the file the fill is 0, so n below
            // is 0, which tells libzip that the data is complete.
            if (s->blockOffset == s->blockFill) {
                s->blockFill = s->file.read(s->block, BlockSize);
                s->blockOffset = 0;
                if (s->blockFill < 0) {
                    // Brings fill and offset back to the same value, so that a negative remainder
                    // can never reach the copy below.
                    s->blockFill = 0;
                    throw StateError(QStringLiteral("A photograph file could not be read."));
                }
            }
            // Takes the smaller of the request and what is left of the block. With 8192 bytes
            // asked for and 1000 left it returns 1000, and the next call refills.
            const qint64 n =
                std::min<qint64>(qint64(std::min<zip_uint64_t>(len, BlockSize)), s->blockFill - s->blockOffset);
            std::memcpy(data, s->block + s->blockOffset, size_t(n));
            s->blockOffset += n;
            // Hashes the very bytes handed to libzip, so the digest describes the archived data
            // even if the file changes on disk later.
            if (s->hash)
                s->hash->update(static_cast<const char*>(data), n);
            s->result->bytes += n;
            return n;
        }
        case ZIP_SOURCE_CLOSE:
            s->file.close();
            // The digest is set here, so the caller's record has an empty sha256 until the entry
            // has been read through.
            if (s->hash)
                s->result->sha256 = s->hash->finalHex();
            s->hash.reset();
            return 0;
        // The size is taken from the path because libzip may ask for it before the file is opened.
        case ZIP_SOURCE_STAT: return statReply(data, len, &s->error, QFileInfo(s->path).size());
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, len);
        case ZIP_SOURCE_FREE: delete s; return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
        default: zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    } catch (...) {
        if (s->failure && !*s->failure)
            *s->failure = std::current_exception();
        zip_error_set(&s->error, ZIP_ER_READ, EIO);
        return -1;
    }
}

} // namespace

struct ZipReader::Impl {
    zip_t* archive = nullptr;
    qint64 size = 0;
    // In directory order, so an index means the same entry here and in libzip.
    std::vector<RawRecord> records;
    std::unique_ptr<char[]> buffer; // one block, reused by every read
};

// Opens the file, scans the directory, then lets libzip open the same handle. Until the source has
// been created this constructor must delete `file` itself; afterwards freeing the source or the
// archive does it.
ZipReader::ZipReader(const QString& path) : impl_(std::make_unique<Impl>())
{
    auto* file = new ArchiveFile;
    try {
        FileOps::openForReading(file->file, path);
    } catch (...) {
        delete file;
        throw;
    }
    file->size = file->file.size();
    impl_->size = file->size;
    // The scan leaves the file position anywhere, which does no harm because libzip's open command
    // rewinds to 0.
    std::optional<std::vector<RawRecord>> records = scanCentralDirectory(file->file, file->size);
    if (!records) {
        delete file;
        throw FormatError(NotZip);
    }
    impl_->records = std::move(*records);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(archiveFileCallback, file, &error);
    if (!source) {
        delete file;
        zip_error_fini(&error);
        throw FormatError(NotZip);
    }
    // Without ZIP_CHECKCONS libzip lists an entry named twice, so the bundle reader can name the fault;
    // every entry's size and CRC are checked when it is read.
    impl_->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    // A failed zip_open_from_source leaves the source with the caller; on success the archive owns
    // it.
    if (!impl_->archive) {
        zip_source_free(source); // frees `file` too
        throw FormatError(NotZip);
    }
    // Both views of the directory must agree on its records.
    if (zip_get_num_entries(impl_->archive, 0) != zip_int64_t(impl_->records.size())) {
        // The destructor does not run for an object whose constructor throws, so the archive has
        // to be released here.
        zip_discard(impl_->archive);
        impl_->archive = nullptr;
        throw FormatError(NotZip);
    }
}

ZipReader::~ZipReader()
{
    if (impl_->archive)
        zip_discard(impl_->archive);
}

qint64 ZipReader::fileSize() const
{
    return impl_->size;
}

qint64 ZipReader::entryCount() const
{
    return zip_get_num_entries(impl_->archive, 0);
}

ZipEntryInfo ZipReader::entry(qint64 index) const
{
    zip_stat_t st;
    zip_stat_init(&st);
    // libzip refuses an index out of range, so the lookup in `records` below is not reached with
    // one. ZIP_FL_ENC_RAW returns the name unconverted, as the byte comparison below needs.
    if (zip_stat_index(impl_->archive, zip_uint64_t(index), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
        throw FormatError(NotZip);
    ZipEntryInfo info;
    info.index = index;
    const RawRecord& raw = impl_->records.at(size_t(index));
    info.name = raw.name;
    info.localHeaderOffset = raw.localOffset;
    // st.name ends at the first NUL byte, so a stored name holding one differs from the raw name
    // and is reported as not matching.
    info.localNameMatches = raw.localNameMatches && QByteArray(st.name) == raw.name;
    // -1 stands for a size libzip does not know; a size beyond INT64_MAX is capped so that it
    // cannot turn negative.
    info.declaredSize = (st.valid & ZIP_STAT_SIZE) ? qint64(std::min<zip_uint64_t>(st.size, INT64_MAX)) : -1;
    info.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    info.kind = info.name.endsWith('/') ? ZipEntryInfo::Kind::Directory : ZipEntryInfo::Kind::File;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // The mode bits mean something only for entries made on Unix; for others the trailing slash
    // alone decides the kind.
    if (zip_file_get_external_attributes(impl_->archive, zip_uint64_t(index), 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        // Masks out the file type: the mode 0120777 of a symbolic link gives 0120000 and so Other.
        // A type of 0 or 0100000 leaves the kind chosen by the name.
        const zip_uint32_t type = (attributes >> 16) & 0170000u;
        if (type == 0040000u)
            info.kind = ZipEntryInfo::Kind::Directory;
        else if (type != 0 && type != 0100000u)
            info.kind = ZipEntryInfo::Kind::Other;
    }
    return info;
}

qint64 ZipReader::read(qint64 index, qint64 limit, const std::function<void(const char*, qint64)>& sink) const
{
    zip_file_t* file = zip_fopen_index(impl_->archive, zip_uint64_t(index), 0);
    if (!file)
        throw ZipDataError(QStringLiteral("An archive entry cannot be read."));
    // Closes the entry on each way out, including an exception thrown by `sink`.
    struct Closer {
        zip_file_t* f;
        ~Closer() { zip_fclose(f); }
    } closer{file};
    // The buffer is reused by later reads, so `sink` must copy what it wants to keep and must not
    // call read() on the same reader while still using the block.
    if (!impl_->buffer)
        impl_->buffer = std::make_unique<char[]>(size_t(BlockSize));
    char* buffer = impl_->buffer.get();
    qint64 total = 0;
    while (total <= limit) {
        // Asks for one byte beyond the limit. With a limit of 10, an entry of 10 bytes gives 10
        // and then 0, and reaching that end is what lets libzip check the CRC. An entry of 50
        // bytes stops at 11, so a result above the limit means too long, with the CRC unchecked.
        const qint64 want = std::min<qint64>(BlockSize, limit + 1 - total);
        const zip_int64_t n = zip_fread(file, buffer, zip_uint64_t(want));
        if (n < 0)
            throw ZipDataError(QStringLiteral("An archive entry cannot be read."));
        if (n == 0)
            break;
        sink(buffer, n);
        total += n;
    }
    return total;
}

struct ZipWriter::Impl {
    QString path;
    zip_t* archive = nullptr;
    // Dangles once the archive is closed or discarded; close() uses it before either happens.
    TargetFile* target = nullptr; // owned by the archive's source
    std::unique_ptr<char[]> block = std::make_unique<char[]>(size_t(BlockSize));
    std::list<QByteArray> buffers; // kept alive until close()
    std::exception_ptr failure;
    // One time for all entries of the archive.
    time_t mtime = std::time(nullptr);

    // Sets compression, mode and time on an entry just added. A negative index, meaning that
    // zip_file_add failed, raises here after the caller has freed the source. Deflate uses level
    // 1, the fastest.
    void finishEntry(zip_int64_t index, bool deflate)
    {
        if (index < 0 ||
            zip_set_file_compression(archive, zip_uint64_t(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                     deflate ? 1 : 0) != 0 ||
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, RegularFileMode << 16) !=
                0 ||
            zip_file_set_mtime(archive, zip_uint64_t(index), mtime, 0) != 0)
            throw StateError(QStringLiteral("Could not add an entry to the bundle."));
    }
};

ZipWriter::ZipWriter(const QString& path) : impl_(std::make_unique<Impl>())
{
    impl_->path = path;
    auto* target = new TargetFile;
    target->path = path;
    // The slot lives in the heap-allocated Impl, so its address stays valid for as long as libzip
    // can call back.
    target->failure = &impl_->failure;
    impl_->target = target;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(targetFileCallback, target, &error);
    if (!source) {
        delete target;
        zip_error_fini(&error);
        throw StateError(QStringLiteral("Could not start writing the bundle."));
    }
    impl_->archive = zip_open_from_source(source, ZIP_CREATE | ZIP_EXCL, &error);
    zip_error_fini(&error);
    if (!impl_->archive) {
        zip_source_free(source);
        throw StateError(QStringLiteral("Could not start writing the bundle."));
    }
}

ZipWriter::~ZipWriter()
{
    // Runs before impl_ is destroyed, so the block and failure slot that the callbacks point to
    // still exist.
    if (impl_->archive)
        zip_discard(impl_->archive); // removes the half-written file through the target's rollback
}

void ZipWriter::addData(const QString& name, const QByteArray& data)
{
    // The source made below neither copies nor frees the bytes (last argument 0), and libzip reads
    // them during close(), so the writer has to hold on to them.
    impl_->buffers.push_back(data);
    const QByteArray& kept = impl_->buffers.back();
    zip_source_t* source = zip_source_buffer(impl_->archive, kept.constData(), zip_uint64_t(kept.size()), 0);
    if (!source)
        throw StateError(QStringLiteral("Could not add an entry to the bundle."));
    const zip_int64_t index = zip_file_add(impl_->archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    // zip_file_add takes over the source only when it succeeds. finishEntry then raises the error
    // for the negative index.
    if (index < 0)
        zip_source_free(source);
    impl_->finishEntry(index, true);
}

// Nothing is opened here: a missing or unreadable file surfaces in close(), and the returned
// record stays empty until then.
std::shared_ptr<const ZipWrittenFile> ZipWriter::addFile(const QString& name, const QString& sourcePath, bool digest)
{
    auto* entry = new EntryFile;
    entry->digest = digest;
    entry->path = sourcePath;
    entry->block = impl_->block.get();
    entry->result = std::make_shared<ZipWrittenFile>();
    entry->failure = &impl_->failure;
    // Taken now because `entry` belongs to libzip from the next step on and may be deleted with
    // its source.
    std::shared_ptr<const ZipWrittenFile> result = entry->result;
    zip_source_t* source = zip_source_function(impl_->archive, entryFileCallback, entry);
    if (!source) {
        delete entry;
        throw StateError(QStringLiteral("Could not add an entry to the bundle."));
    }
    const zip_int64_t index = zip_file_add(impl_->archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0)
        zip_source_free(source);
    impl_->finishEntry(index, false);
    return result;
}

void ZipWriter::close(bool flush)
{
    if (!impl_->archive)
        throw StateError(QStringLiteral("The bundle was already closed."));
    // Must be set before zip_close, which runs the commit that reads it.
    impl_->target->flush = flush;
    if (zip_close(impl_->archive) != 0) {
        // After a failed zip_close the archive is still open and has to be discarded. The buffers
        // go last, since queued sources point into them until then.
        zip_discard(impl_->archive);
        impl_->archive = nullptr;
        impl_->buffers.clear();
        // The stored exception names the real cause, such as a photograph that could not be read;
        // libzip's own failures leave the slot empty.
        if (impl_->failure)
            std::rethrow_exception(impl_->failure);
        throw StateError(QStringLiteral("Could not write the bundle."));
    }
    // A successful zip_close has already freed the archive, so the destructor must not discard it
    // again.
    impl_->archive = nullptr;
    impl_->buffers.clear();
}
