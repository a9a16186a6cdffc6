#pragma once
#include <QByteArray>
#include <QString>
#include <memory>

// Streaming SHA-256; digests are written as 64 lower-case hexadecimal characters.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const char* data, qsizetype size);
    void update(const QByteArray& data) { update(data.constData(), data.size()); }
    QString finalHex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

QString sha256Hex(const QByteArray& data);

struct FileDigest {
    qint64 size = 0;
    QString sha256;
};

// Reads the file in blocks from a descriptor checked to be the regular file the type test saw; a
// link, FIFO or other non-file, also one swapped in meanwhile, is a StateError.
FileDigest sha256File(const QString& path);

bool isLowerHexDigest(const QString& text);

// Bytes of file content fed to SHA-256 by the file-hashing helpers (sha256File and the generation
// helpers) since the process started or the last reset: one relaxed atomic, read by benchmarks and
// tests to see how often the same media is read.
qint64 hashedFileBytes();
void resetHashedFileBytes();
void countHashedFileBytes(qint64 bytes);
