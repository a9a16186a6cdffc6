/*
 * Turns the bytes of a HEIF file into a QImage through libheif; a build without
 * SORRELANE_HAVE_HEIF gets the same two functions reporting no support, so callers need no
 * conditional code. Decoding goes from context to primary image handle to decoded image, each held
 * by a unique_ptr with libheif's own release function, so an early return frees whatever was
 * acquired by then.
 */
#include "photos/heif_decoder.h"

#ifdef SORRELANE_HAVE_HEIF
#include <libheif/heif.h>

#include <memory>
#endif

namespace HeifDecoder {

#ifdef SORRELANE_HAVE_HEIF

bool available()
{
    return true;
}

std::optional<QImage> decode(const QByteArray& bytes, int maxSide)
{
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), &heif_context_free);
    if (!context)
        return std::nullopt;
    // libheif reads straight from the buffer of `bytes`, which must therefore stay alive and
    // unchanged as long as the context does.
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), size_t(bytes.size()), nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                    &heif_image_handle_release);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    // Checked on the handle, before any pixels are decoded: with a maxSide of 8000, a picture of
    // 8001 by 10 stops here and one of 8000 by 8000 goes on.
    if (width < 1 || height < 1 || width > maxSide || height > maxSide)
        return std::nullopt;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    heif_image* rawImage = nullptr;
    // Decoding applies the file's rotation and mirroring, so the picture comes out upright.
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, &heif_image_release);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int outWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int outHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || outWidth < 1 || outHeight < 1)
        return std::nullopt;
    // Rows may be padded, so the stride is passed on instead of being worked out as width times 3
    // or 4.
    const QImage view(plane, outWidth, outHeight, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    return view.copy(); // the plane goes with the heif image
}

#else

bool available()
{
    return false;
}

std::optional<QImage> decode(const QByteArray&, int)
{
    return std::nullopt;
}

#endif

} // namespace HeifDecoder
