#pragma once
#include <QByteArray>
#include <optional>

// Whether bytes from outside are a whole photograph before the library takes them.
namespace ImageAcceptance {

// Whether a JPEG, PNG or WebP file reaches the end its own structure declares: a JPEG's segments and
// scans run to its end-of-image marker, a PNG's chunks to IEND, a WebP's RIFF to its declared size. Bytes
// after that end are allowed. A file cut short decodes with a grey or missing lower part, so it is no
// photograph. Bytes of any other type are not judged here (true).
bool isComplete(const QByteArray& bytes);

// Whether `bytes` decode as an image of at most `maxSide` pixels a side. Decoded at a reduced size, so a
// picture up to that side costs little memory whatever its size; the decoder may allocate up to what a
// picture of that side needs at full size.
bool decodes(const QByteArray& bytes, int maxSide);

} // namespace ImageAcceptance
