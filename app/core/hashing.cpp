/*
 * Computes SHA-256 digests of memory and files as lowercase hex through OpenSSL. Files are read in
 * blocks of 1 MiB, so their size does not affect memory use, and each block is added to a
 * process-wide byte counter that callers can read and reset.
 */
#include "core/hashing.h"

#include "core/errors.h"
#include "core/platform_files.h"

#include <QFile>
#include <atomic>
#include <openssl/evp.h>

namespace {

std::atomic<qint64> hashedBytes{0};

} // namespace

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>())
{
    impl_->ctx = EVP_MD_CTX_new();
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
        throw StateError(QStringLiteral("The SHA-256 digest is unavailable."));
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(impl_->ctx);
}

void Sha256::update(const char* data, qsizetype size)
{
    // An empty block is skipped, so it leaves the digest unchanged.
    if (size > 0 && EVP_DigestUpdate(impl_->ctx, data, size_t(size)) != 1)
        throw StateError(QStringLiteral("The SHA-256 digest failed."));
}

QString Sha256::finalHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // This finishes the OpenSSL context, so call it once and add no data afterwards.
    if (EVP_DigestFinal_ex(impl_->ctx, digest, &length) != 1)
        throw StateError(QStringLiteral("The SHA-256 digest failed."));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

QString sha256Hex(const QByteArray& data)
{
    Sha256 hash;
    hash.update(data);
    return hash.finalHex();
}

FileDigest sha256File(const QString& path)
{
    QFile file;
    if (!openRegularFile(path, file))
        throw StateError(QStringLiteral("Cannot fingerprint a path that is not an ordinary file."));
    Sha256 hash;
    FileDigest result;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            throw StateError(QStringLiteral("Cannot read a file to fingerprint it."));
        // Zero means the end of the file; an empty file gives size 0 and the digest of no data.
        if (n == 0)
            break;
        hash.update(block.constData(), n);
        countHashedFileBytes(n);
        result.size += n;
    }
    result.sha256 = hash.finalHex();
    return result;
}

bool isLowerHexDigest(const QString& text)
{
    if (text.size() != 64)
        return false;
    // Uppercase is refused because finalHex produces lowercase, 64 characters for 32 bytes.
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

qint64 hashedFileBytes()
{
    // Relaxed order is enough, as the counter guards no other data.
    return hashedBytes.load(std::memory_order_relaxed);
}

void resetHashedFileBytes()
{
    hashedBytes.store(0, std::memory_order_relaxed);
}

void countHashedFileBytes(qint64 bytes)
{
    hashedBytes.fetch_add(bytes, std::memory_order_relaxed);
}
