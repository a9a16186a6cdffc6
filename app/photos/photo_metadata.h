#pragma once
#include <QByteArray>
#include <optional>

// Removes what a photograph file says about where it was taken and with what, without touching its pixels.
namespace PhotoMetadata {

// The bytes with every block that can carry a place, a device or a person removed; the picture data and what
// its colours need stay byte for byte. JPEG: keeps the JFIF (APP0), ICC profile (APP2 "ICC_PROFILE") and
// Adobe (APP14) segments and every coding segment; drops EXIF and XMP (APP1), the other application
// segments, comments and whatever follows the end-of-image marker (phones append further pictures there).
// PNG: drops the eXIf, tEXt, zTXt, iTXt and tIME chunks. WebP: drops the EXIF and XMP chunks and clears their
// flags. Bytes of another type, or whose structure does not hold together, come back unchanged; callers check
// completeness first.
QByteArray stripped(const QByteArray& bytes);

// The quality (1–100, as libjpeg and Qt count it) a JPEG was encoded with, estimated from its luminance
// quantisation table; nothing for other bytes or a table that cannot be read.
std::optional<int> jpegQuality(const QByteArray& bytes);

// Whether stripped() would remove anything.
bool hasMetadata(const QByteArray& bytes);

} // namespace PhotoMetadata
