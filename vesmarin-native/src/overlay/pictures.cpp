// SVG pictures for the overlay, parsed and rasterized by librsvg at the size drawn.
#include "vesmarin/overlay/pictures.hpp"

#include <cairo.h>
#include <glib.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

namespace vesmarin::overlay {

namespace {

// Lets unique_ptr drop the GObject reference, so every return path releases the handle.
struct HandleRelease {
    void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
using SvgHandle = std::unique_ptr<RsvgHandle, HandleRelease>;

// Returns an owned handle, or null when the data is neither gzip nor valid UTF-8, or when librsvg
// rejects it. The GError is freed here, so callers learn only that opening failed.
SvgHandle open_svg(std::span<const unsigned char> data) {
    const bool compressed = data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B;
    // Gzip data starts with the bytes 1F 8B and is not text, so it skips the UTF-8 check and goes
    // to librsvg still compressed.
    if (!compressed && !g_utf8_validate(reinterpret_cast<const char*>(data.data()), gssize(data.size()), nullptr))
        return nullptr;
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(data.data(), gsize(data.size()), &error);
    if (error) g_error_free(error);
    return SvgHandle(handle);
}

// The size in pixels where the document gives one. librsvg has none for percentage sizes, so
// width="100%" with a viewBox of 0 0 24 24 yields 24 x 24, and without a viewBox the result is 100
// x 100.
SvgSize intrinsic_size(RsvgHandle* handle) {
    double w = 0.0, h = 0.0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) return {float(w), float(h)};
    gboolean has_width = false, has_height = false, has_viewbox = false;
    RsvgLength width{}, height{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width, &has_height, &height, &has_viewbox, &viewbox);
    if (has_viewbox) return {float(viewbox.width), float(viewbox.height)};
    return {100.0f, 100.0f};
}

}  // namespace

std::optional<SvgSize> parse_svg(std::span<const unsigned char> data) {
    SvgHandle handle = open_svg(data);
    if (!handle) return std::nullopt;
    return intrinsic_size(handle.get());
}

// Parsing is checked before the size, so a broken document is reported as such even at 0 x 0. The
// reason is written only on failure, and may be null.
std::optional<Image> rasterize_svg(std::span<const unsigned char> data, uint32_t width, uint32_t height,
                                   std::string* reason) {
    auto fail = [&](std::string why) -> std::optional<Image> {
        if (reason) *reason = std::move(why);
        return std::nullopt;
    };
    const std::string size_text = std::to_string(width) + " x " + std::to_string(height);
    SvgHandle handle = open_svg(data);
    if (!handle) return fail("the SVG doesn't parse");
    // Cairo image surfaces stop at 32767 pixels a side; the check also keeps the int casts below
    // in range.
    if (width == 0 || height == 0 || width > 32767 || height > 32767)
        return fail("the SVG doesn't rasterise: no surface can be " + size_text + " pixels");
    const SvgSize size = intrinsic_size(handle.get());
    // The floor keeps the divisions for the scale away from zero when a document reports an empty
    // side.
    const double doc_w = std::max(double(size.width), 0.001), doc_h = std::max(double(size.height), 0.001);

    // A valid document that cannot be drawn for want of memory says so: "doesn't parse"
    // would send its author looking for a fault in the file.
    const std::string no_memory = "the SVG doesn't rasterise: not enough memory for a " + size_text + " picture";
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
    // Cairo returns an error surface rather than null, so the status is what tells. It must be
    // read before the surface is destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        const cairo_status_t status = cairo_surface_status(surface);
        cairo_surface_destroy(surface);
        if (status == CAIRO_STATUS_NO_MEMORY) return fail(no_memory);
        return fail(std::string("the SVG doesn't rasterise: ") + cairo_status_to_string(status));
    }
    cairo_t* cr = cairo_create(surface);
    // Letterbox: the largest scale that fits both sides, centred.
    const double k = std::min(double(width) / doc_w, double(height) / doc_h);
    // The translation comes before the scale, so it is in output pixels. A 200 x 100 document in a
    // 100 x 100 picture gets k = 0.5, covers 100 x 50 and moves down by 25.
    cairo_translate(cr, (double(width) - doc_w * k) * 0.5, (double(height) - doc_h * k) * 0.5);
    cairo_scale(cr, k, k);
    RsvgRectangle viewport{0.0, 0.0, doc_w, doc_h};
    GError* error = nullptr;
    rsvg_handle_render_document(handle.get(), cr, &viewport, &error);
    if (error) g_error_free(error);
    cairo_destroy(cr);
    // Cairo requires a flush before its pixels are read directly, or pending drawing could be
    // missed.
    cairo_surface_flush(surface);

    // Cairo's ARGB32 is premultiplied, one native-endian 32-bit word per pixel.
    Image image;
    image.width = width;
    image.height = height;
    try {
        image.rgba.resize(size_t(width) * height * 4);
    } catch (const std::bad_alloc&) {
        // The surface is a raw pointer, so this early return has to release it by hand.
        cairo_surface_destroy(surface);
        return fail(no_memory);
    }
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are found by cairo's stride, which may exceed width * 4, while the output rows are
        // packed without padding.
        const auto* row = reinterpret_cast<const uint32_t*>(pixels + size_t(y) * size_t(stride));
        uint8_t* out = &image.rgba[size_t(y) * width * 4];
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = row[x];
            // Shifting the whole word works on either byte order: 0x80402010 becomes R 40, G 20, B
            // 10, A 80 in hex. The colours stay premultiplied.
            out[x * 4 + 0] = uint8_t(p >> 16);
            out[x * 4 + 1] = uint8_t(p >> 8);
            out[x * 4 + 2] = uint8_t(p);
            out[x * 4 + 3] = uint8_t(p >> 24);
        }
    }
    cairo_surface_destroy(surface);
    return image;
}

}  // namespace vesmarin::overlay
