// Pictures as 8-bit RGBA pixels: decoding (PNG, JPEG, WebP), the triangle-filter
// resize, encoding (PNG, JPEG, lossless WebP) and the comparison statistics of offscreen
// captures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesmarin {

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4, rows top to bottom
};

// Decodes by the file name's extension (.png, .jpg/.jpeg, .webp, any case). None when
// the file cannot be read or decoded; `error` then says why: the system's reason for a
// file that can't be read ("No such file or directory"), or which decoding failed.
std::optional<Image> read_image(const std::string& path, std::string* error = nullptr);
std::optional<Image> decode_image(const std::vector<uint8_t>& bytes, const std::string& extension);
// Whether every Huffman table of a JPEG declares at most 256 codes (true for bytes that are
// no JPEG); decode_image refuses a JPEG that fails this before its decoder reads it.
bool jpeg_tables_fit(std::span<const uint8_t> bytes);
// A PNG with its empty IDAT chunks taken out, or none when it has none (or is no PNG). An
// empty data chunk is legal, but stb_image 2.27 copies it from a buffer it has not
// allocated yet (a null pointer given to memcpy, undefined behaviour); without the chunk
// the picture is the same.
std::optional<std::vector<uint8_t>> without_empty_png_data(std::span<const uint8_t> bytes);

enum class ImageFormat : uint8_t { Png, Jpeg, WebpLossless };
// The quality a JPEG capture is written at: high enough that the marbling's fine feathers
// and the interface's small text keep their edges.
inline constexpr int JPEG_QUALITY = 92;

// The format a file name asks for: .jpg and .jpeg (any case) JPEG, .webp lossless WebP,
// anything else (.png, other extensions, none) PNG.
ImageFormat image_format_for(const std::string& path);
// The same, but none for an extension that names another format (.gif, .bmp, .tiff...):
// only a name with no extension, or .png, means PNG.
std::optional<ImageFormat> image_format_named(const std::string& path);
// The picture's bytes in that format: PNG as 8-bit RGBA, JPEG at JPEG_QUALITY (alpha
// dropped), WebP lossless with alpha. None with `error` filled when it can't be encoded.
std::optional<std::vector<uint8_t>> encode_image(const Image& image, ImageFormat format, std::string& error);
// The memory encode_image takes beside the picture while it works, at least: for PNG the
// filtered copy of the picture it compresses (a byte more a row). For a caller that
// accounts for its memory; the file's bytes come on top.
uint64_t encoding_bytes(uint32_t width, uint32_t height, ImageFormat format);
// Writes the picture in that format by the rules of save_file (files.hpp): a regular file
// appears whole or not at all, a link's target is replaced, a device or pipe is written
// straight. Returns false with `error` filled on failure.
bool write_image(const std::string& path, const Image& image, ImageFormat format, std::string& error);
// write_image as an 8-bit RGBA PNG, whatever the name.
bool write_png(const std::string& path, const Image& image, std::string& error);

// Separable triangle filter: weight max(0, 1 - |d| / r), r = max(1, source / target)
// per axis, weights normalised, channels rounded and clamped.
Image resize_triangle(const Image& source, uint32_t width, uint32_t height);

struct CompareResult {
    double mean = 0.0;     // average channel difference over 3 channels
    uint32_t max = 0;      // largest per-pixel difference
    double percent = 0.0;  // share of pixels whose difference exceeds the tolerance
    Image diff;            // grey difference picture, the capture's size
};
// Compares the first min(pixel counts) pixels of two same-size pictures (alpha
// ignored); the difference picture takes `capture`'s size.
CompareResult compare_pixels(const Image& capture, const Image& reference, double tolerance);

// The mip chain of a picture for sampling at any size: level 0 is the picture itself,
// each next level halves both sides (integer halving, at least 1) down to 1 x 1. The
// averages are taken in linear light and weighted by alpha, so a transparent pixel never
// bleeds its colour into its neighbours. Premultiplied RGBA in, premultiplied RGBA out.
std::vector<Image> mip_chain(std::vector<uint8_t> rgba, uint32_t width, uint32_t height);
// The sRGB decoding of every byte value, in linear light.
const std::array<float, 256>& srgb_decoding_table();

// The difference picture's path: the capture path with its extension replaced by
// "diff.png" (shot.png -> shot.diff.png; shot -> shot.diff.png).
std::string diff_path(const std::string& capture_path);

}  // namespace vesmarin
