#pragma once
#include <QByteArray>
#include <QImage>
#include <optional>

// HEIC/HEIF photographs (what iPhones save) decoded through libheif where this build has it; the library
// stores them as JPEG (or PNG where transparent).
namespace HeifDecoder {

// Whether this build decodes HEIF at all; without it HEIC photographs are refused with how to export JPEG.
bool available();

// The primary image of `bytes`, turned and mirrored as the file says, at most `maxSide` pixels a side before
// decoding is attempted. Nothing when the bytes are no HEIF image this build can decode.
std::optional<QImage> decode(const QByteArray& bytes, int maxSide);

} // namespace HeifDecoder
