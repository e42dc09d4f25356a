// SVG documents for the overlay's pictures, on librsvg and cairo image surfaces.
//
// A document is parsed when it is registered (to learn its size) and parsed again each
// time it is rasterized, so nothing of the parser is kept between the two. Compressed
// documents (gzip, the bytes 0x1F 0x8B first) are accepted like plain ones; a plain one
// must be UTF-8 text.
//
// What it does NOT do: keep parsed documents, decide sizes (the overlay rasterizes at the
// device size a picture is drawn at) or touch the GPU.
#pragma once

#include "vesmarin/offscreen/images.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vesmarin::overlay {

// The document's own width and height: its width and height attributes when they are
// absolute, else its viewBox, else 100 x 100.
struct SvgSize {
    float width = 0.0f, height = 0.0f;
};
// None when the document does not parse.
std::optional<SvgSize> parse_svg(std::span<const unsigned char> data);

// The whole document fitted into width x height, keeping its aspect ratio and centred
// (letterboxed), on a transparent background: premultiplied RGBA8, rows top to bottom.
// None when it does not parse or no surface of that size can be made; then `reason`, if
// given, says which ("the SVG doesn't parse", or why it doesn't rasterise: a size no
// surface can have, or not enough memory for one).
std::optional<Image> rasterize_svg(std::span<const unsigned char> data, uint32_t width, uint32_t height,
                                   std::string* reason = nullptr);

}  // namespace vesmarin::overlay
