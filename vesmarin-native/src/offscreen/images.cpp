// Picture decoding, resizing, encoding and comparison for captures and references; no GPU
// here, so it is fuzzed on its own.
#include "vesmarin/offscreen/images.hpp"

#include "vesmarin/offscreen/files.hpp"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace vesmarin {

namespace {

// The extension as the difference picture's name sees it too: a name that only starts
// with a dot (".webp", a hidden file) has none.
std::string lower_extension(const std::string& path) {
    // std::filesystem keeps the dot in the extension, so "out/Shot.JPG" gives ".JPG" here and
    // "jpg" at the end; a name ending in a bare dot comes out empty as well.
    std::string ext = std::filesystem::path(path).extension().string();
    if (ext.empty()) return {};
    ext.erase(0, 1);
    // tolower is undefined for a negative char, hence the trip through unsigned char for bytes
    // above 127.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

// stb_image 2.27 (Debian 12's) trusts the sixteen code counts of a JPEG's Huffman table:
// a table of more than 256 codes writes past the decoder's arrays before anything checks
// it. No encoder writes such a table, so a file with one is refused before stb sees it.
// The walk follows the segments as stb does (a segment's declared length; a table read
// as stb reads it, zeros past the end), so every table stb would build is looked at.
bool jpeg_tables_fit(std::span<const uint8_t> bytes) {
    // Reading past the end yields 0, so the table walk below needs no bounds checks; the size_t
    // result leaves room for the shift and the sums.
    auto at = [&](size_t i) -> size_t { return i < bytes.size() ? bytes[i] : 0; };
    size_t i = 0;
    while (i + 1 < bytes.size()) {
        if (bytes[i] != 0xFF) {
            ++i;  // entropy-coded data between the segments
            continue;
        }
        const uint8_t marker = bytes[i + 1];
        // Fill bytes, a stuffed zero, restart markers, start and end of image: no length.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
            i += 2;
            continue;
        }
        // Big-endian, and it counts its own two bytes but not the marker: a segment with one table
        // of 12 codes declares 2 + 17 + 12 = 31.
        const size_t length = at(i + 2) << 8 | at(i + 3);
        if (marker == 0xC4) {
            // Signed, because a declared length of 0 or 1 makes this negative and a last table may
            // overrun the segment; either way the inner loop ends.
            long left = long(length) - 2;
            size_t table = i + 4;
            while (left > 0) {
                // A table is one id byte, sixteen counts (offsets 1 to 16), then one byte for each
                // code, so the next one starts 17 + codes further on. Exactly 256 codes still
                // pass.
                size_t codes = 0;
                for (size_t k = 1; k <= 16; ++k) codes += at(table + k);
                if (codes > 256) return false;
                table += 17 + codes;
                left -= long(17 + codes);
            }
        }
        // Moves on by at least 2 even when the declared length is 0, so the walk ends on any
        // input.
        i += 2 + length;
    }
    return true;
}

// Copies a PNG without its zero-length IDAT chunks. None means there was nothing to drop or the
// bytes aren't a PNG, and the caller then decodes its own bytes without paying for a copy.
std::optional<std::vector<uint8_t>> without_empty_png_data(std::span<const uint8_t> bytes) {
    static constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 || !std::equal(SIGNATURE, SIGNATURE + 8, bytes.begin())) return std::nullopt;
    auto u32 = [&](size_t i) {
        return uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 | bytes[i + 3];
    };
    std::optional<std::vector<uint8_t>> kept;
    size_t i = 8, copied = 0;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum: 12 bytes around
    // the data. This condition also keeps the reads of length and type in bounds.
    while (i + 12 <= bytes.size()) {
        const uint32_t length = u32(i);
        const bool empty_data = length == 0 && std::equal(bytes.begin() + i + 4, bytes.begin() + i + 8, "IDAT");
        if (empty_data) {
            if (!kept) kept.emplace();
            // Bytes are copied in runs: an empty chunk at offset 100 appends bytes 0 to 99, and
            // the next run starts at 112.
            kept->insert(kept->end(), bytes.begin() + copied, bytes.begin() + i);
            copied = i + 12;
        }
        // The loop condition keeps this subtraction from going below zero. Passing the check also
        // keeps 12 + length, a 32-bit sum, from wrapping for any input size decode_image accepts.
        if (length > bytes.size() - i - 12) break;  // the decoder reports a chunk cut short
        i += 12 + length;
    }
    // The tail after the last dropped chunk, including a chunk cut short or anything else the walk
    // stopped at.
    if (kept) kept->insert(kept->end(), bytes.begin() + copied, bytes.end());
    return kept;
}

// Expects the extension in lower case and without its dot, as lower_extension returns it. Failure
// carries no reason; read_image words one from the extension.
std::optional<Image> decode_image(const std::vector<uint8_t>& bytes, const std::string& extension) {
    // stb takes the input length as an int, so anything longer than 0x7fffffff bytes is turned
    // away before the cast.
    if (bytes.empty() || bytes.size() > 0x7fffffff) return std::nullopt;
    Image image;
    if (extension == "png" || extension == "jpg" || extension == "jpeg") {
        // stb picks the decoder by the bytes, whatever the name says: its JPEG decoder
        // takes only bytes that open with a marker. The walk is for those alone: the
        // compressed data of a PNG holds "tables" of every size by chance, and a valid
        // PNG would be refused now and then.
        if (bytes[0] == 0xFF && !jpeg_tables_fit(bytes)) return std::nullopt;
        // Runs for JPEG bytes too, where the signature test returns none at once. The reference
        // below then binds to whichever buffer applies, without copying it.
        const auto cleaned = without_empty_png_data(bytes);
        const std::vector<uint8_t>& input = cleaned ? *cleaned : bytes;
        int w = 0, h = 0, n = 0;
        // The final 4 asks for RGBA whatever the file holds, which is why the copy below counts 4
        // bytes a pixel; n receives the file's own channel count and isn't used.
        unsigned char* pixels = stbi_load_from_memory(input.data(), static_cast<int>(input.size()), &w, &h, &n, 4);
        if (!pixels) return std::nullopt;
        image.width = static_cast<uint32_t>(w);
        image.height = static_cast<uint32_t>(h);
        image.rgba.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        // The buffer belongs to stb and must go back through its own free function, once the
        // pixels are copied out.
        stbi_image_free(pixels);
        return image;
    }
    if (extension == "webp") {
        int w = 0, h = 0;
        uint8_t* pixels = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
        if (!pixels) return std::nullopt;
        image.width = static_cast<uint32_t>(w);
        image.height = static_cast<uint32_t>(h);
        image.rgba.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        WebPFree(pixels);
        return image;
    }
    return std::nullopt;
}

// A file that can't be read passes on read_file's reason, one that can't be decoded gets a reason
// by its extension. `error` may be null and is left alone on success.
std::optional<Image> read_image(const std::string& path, std::string* error) {
    std::vector<uint8_t> bytes;
    if (auto failure = read_file(path, bytes)) {
        if (error) *error = *failure;
        return std::nullopt;
    }
    const std::string extension = lower_extension(path);
    auto image = decode_image(bytes, extension);
    if (!image && error) {
        if (extension == "png") *error = "it doesn't decode as PNG";
        else if (extension == "jpg" || extension == "jpeg") *error = "it doesn't decode as JPEG";
        else if (extension == "webp") *error = "it doesn't decode as WebP";
        else *error = "its name doesn't end in .png, .jpg, .jpeg or .webp";
    }
    return image;
}

namespace {

// The write callback of the stb encoders: `context` is the output vector, and each call appends,
// so output delivered in several pieces stays in order.
void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    auto* bytes = static_cast<uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

// Never refuses a name: "shot.bmp" is PNG here, while image_format_named returns none for it.
ImageFormat image_format_for(const std::string& path) { return image_format_named(path).value_or(ImageFormat::Png); }

// A name without an extension counts as PNG; only an extension that is present and unknown gives
// none.
std::optional<ImageFormat> image_format_named(const std::string& path) {
    const std::string ext = lower_extension(path);
    if (ext == "jpg" || ext == "jpeg") return ImageFormat::Jpeg;
    if (ext == "webp") return ImageFormat::WebpLossless;
    if (ext == "png" || ext.empty()) return ImageFormat::Png;
    return std::nullopt;
}

// For 1920x1080 as PNG: (1920 * 4 + 1) * 1080 = 8,295,480 bytes. The product is 64-bit from its
// first factor on, so large sides don't wrap.
uint64_t encoding_bytes(uint32_t width, uint32_t height, ImageFormat format) {
    // The PNG writer filters every row into a copy, each row led by its filter byte.
    if (format == ImageFormat::Png) return (uint64_t{width} * 4 + 1) * height;
    return 0;
}

// Works in memory only and sets `error` on each failure. The width limit is a quarter of the int
// range because the row length w * 4 is passed as an int too; a pixel buffer longer than needed is
// accepted, a shorter one refused.
std::optional<std::vector<uint8_t>> encode_image(const Image& image, ImageFormat format, std::string& error) {
    // Every encoder here takes its sizes and row lengths as int.
    if (image.width == 0 || image.height == 0 || image.width > 0x7fffffff / 4 || image.height > 0x7fffffff ||
        image.rgba.size() < static_cast<size_t>(image.width) * image.height * 4) {
        error = "a picture of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " pixels can't be encoded";
        return std::nullopt;
    }
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    std::vector<uint8_t> encoded;
    switch (format) {
        case ImageFormat::Png:
            if (!stbi_write_png_to_func(append_bytes, &encoded, w, h, 4, image.rgba.data(), w * 4)) {
                error = "the PNG encoder failed";
                return std::nullopt;
            }
            return encoded;
        case ImageFormat::Jpeg:
            // JPEG has no alpha: the encoder reads the colour channels and drops the fourth.
            if (!stbi_write_jpg_to_func(append_bytes, &encoded, w, h, 4, image.rgba.data(), JPEG_QUALITY)) {
                error = "the JPEG encoder failed";
                return std::nullopt;
            }
            return encoded;
        case ImageFormat::WebpLossless: {
            uint8_t* bytes = nullptr;
            // The encoder allocates `bytes` and returns 0 on failure; the buffer is released with
            // WebPFree on both paths.
            const size_t size = WebPEncodeLosslessRGBA(image.rgba.data(), w, h, w * 4, &bytes);
            if (size == 0 || !bytes) {
                WebPFree(bytes);
                error = "the WebP encoder failed";
                return std::nullopt;
            }
            encoded.assign(bytes, bytes + size);
            WebPFree(bytes);
            return encoded;
        }
    }
    error = "no encoder for this format";
    return std::nullopt;
}

// Encodes the whole picture before save_file is called, so a failed encoding never touches the
// file at `path`.
bool write_image(const std::string& path, const Image& image, ImageFormat format, std::string& error) {
    auto encoded = encode_image(image, format, error);
    if (!encoded) return false;
    if (auto failure = save_file(path, *encoded)) {
        error = *failure;
        return false;
    }
    return true;
}

bool write_png(const std::string& path, const Image& image, std::string& error) {
    return write_image(path, image, ImageFormat::Png, error);
}

namespace {

// The source pixels that make up one target pixel along one axis: weights[k] belongs to source
// index first + k.
struct Tap {
    uint32_t first = 0;
    std::vector<double> weights;
};

// Triangle filter weights for one axis; both sizes must be above zero. Going from 4 to 2, ratio
// and r are 2 and target 0 has its centre at 1.0: source pixels 0 to 3 weigh 0.75, 0.75, 0.25 and
// 0, which become 3/7, 3/7, 1/7 and 0.
std::vector<Tap> taps(uint32_t source, uint32_t target) {
    std::vector<Tap> result(target);
    double ratio = static_cast<double>(source) / static_cast<double>(target);
    // The radius is at least one source pixel, so enlarging blends neighbours; shrinking widens it
    // with the ratio, so no source pixel is skipped.
    double r = std::max(1.0, ratio);
    for (uint32_t i = 0; i < target; ++i) {
        double centre = (static_cast<double>(i) + 0.5) * ratio;
        // The window is rounded outwards and may take in pixels beyond the radius; their weight
        // comes out as 0.
        int64_t lo = static_cast<int64_t>(std::floor(centre - r - 0.5));
        int64_t hi = static_cast<int64_t>(std::ceil(centre + r + 0.5));
        lo = std::max<int64_t>(lo, 0);
        hi = std::min<int64_t>(hi, static_cast<int64_t>(source) - 1);
        Tap& tap = result[i];
        tap.first = static_cast<uint32_t>(lo);
        double sum = 0.0;
        for (int64_t j = lo; j <= hi; ++j) {
            double d = std::abs(static_cast<double>(j) + 0.5 - centre);
            double w = std::max(0.0, 1.0 - d / r);
            tap.weights.push_back(w);
            sum += w;
        }
        // Restores a total of 1 where the window was cut at an edge; without it the borders would
        // darken.
        if (sum > 0.0)
            for (auto& w : tap.weights) w /= sum;
    }
    return result;
}

}  // namespace

// With a zero side in source or target, returns transparent black of the requested size. Otherwise
// source.rgba must hold all width * height * 4 bytes, as the passes index it unchecked.
Image resize_triangle(const Image& source, uint32_t width, uint32_t height) {
    Image out;
    out.width = width;
    out.height = height;
    out.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    if (source.width == 0 || source.height == 0 || width == 0 || height == 0) return out;
    // The weights depend only on the column or the row, so they are computed once for each and
    // reused across the picture.
    auto across = taps(source.width, width);
    auto down = taps(source.height, height);
    // Horizontal pass into doubles, then the vertical pass.
    std::vector<double> middle(static_cast<size_t>(width) * source.height * 4, 0.0);
    for (uint32_t y = 0; y < source.height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const Tap& t = across[x];
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const uint8_t* p = &source.rgba[(static_cast<size_t>(y) * source.width + t.first + k) * 4];
                double* m = &middle[(static_cast<size_t>(y) * width + x) * 4];
                for (int c = 0; c < 4; ++c) m[c] += t.weights[k] * p[c];
            }
        }
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const Tap& t = down[y];
            double acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                // `middle` already has the target's width but still the source's height, so the
                // row stride is `width` and t.first counts source rows.
                const double* m = &middle[((t.first + k) * width + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * m[c];
            }
            uint8_t* o = &out.rgba[(static_cast<size_t>(y) * width + x) * 4];
            // The only rounding of the two passes; alpha is filtered like the colours and doesn't
            // weight them.
            for (int c = 0; c < 4; ++c) o[c] = static_cast<uint8_t>(std::clamp(std::round(acc[c]), 0.0, 255.0));
        }
    return out;
}

// Pairs pixels by index, not by x and y, so the result is meaningful only for equal sizes;
// compare_with resizes the reference first. The difference picture has the capture's size, and
// pixels without a partner stay opaque black.
CompareResult compare_pixels(const Image& capture, const Image& reference, double tolerance) {
    CompareResult r;
    size_t a = static_cast<size_t>(capture.width) * capture.height;
    size_t b = static_cast<size_t>(reference.width) * reference.height;
    size_t n = std::min({a, b, capture.rgba.size() / 4, reference.rgba.size() / 4});
    r.diff.width = capture.width;
    r.diff.height = capture.height;
    r.diff.rgba.assign(a * 4, 0);
    for (size_t p = 0; p < a; ++p) r.diff.rgba[p * 4 + 3] = 255;
    uint64_t sum = 0, count = 0;
    for (size_t p = 0; p < n; ++p) {
        const uint8_t* x = &capture.rgba[p * 4];
        const uint8_t* y = &reference.rgba[p * 4];
        uint32_t dr = static_cast<uint32_t>(std::abs(x[0] - y[0]));
        uint32_t dg = static_cast<uint32_t>(std::abs(x[1] - y[1]));
        uint32_t db = static_cast<uint32_t>(std::abs(x[2] - y[2]));
        // A pixel differs by its worst colour channel; alpha is ignored. The tolerance is
        // exclusive: a difference of 3 isn't counted at tolerance 3.
        uint32_t d = std::max({dr, dg, db});
        sum += dr + dg + db;
        r.max = std::max(r.max, d);
        if (static_cast<double>(d) > tolerance) ++count;
        // Differences are brightened eightfold to be visible: 31 gives 248, and from 32 on the
        // product would no longer fit a byte.
        uint8_t v = d >= 32 ? 255 : static_cast<uint8_t>(8 * d);
        r.diff.rgba[p * 4 + 0] = r.diff.rgba[p * 4 + 1] = r.diff.rgba[p * 4 + 2] = v;
    }
    // With no pixels to compare, dividing by 1 gives a mean and percentage of 0 rather than NaN.
    double n1 = n == 0 ? 1.0 : static_cast<double>(n);
    // The mean is taken over channels, the percentage over pixels: one pixel of four differing by
    // (10, 0, 2) gives 12 / 12 = 1.0, and 25% at tolerance 5.
    r.mean = static_cast<double>(sum) / (3.0 * n1);
    r.percent = 100.0 * static_cast<double>(count) / n1;
    return r;
}

const std::array<float, 256>& srgb_decoding_table() {
    // Built on the first call, which C++ makes thread-safe for a local static; the returned
    // reference stays valid until the program ends.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int v = 0; v < 256; ++v) {
            double c = v / 255.0;
            // The sRGB curve to linear light: bytes 0 to 10 fall on its straight part, 11 and up
            // on the power part.
            t[v] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

namespace {

// The inverse of the decoding table, rounded to a byte: linear 0.5, halfway between black and
// white, becomes 188, not 128.
uint8_t encode_srgb_byte(float v) {
    float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    float b = std::round(255.0f * std::clamp(e, 0.0f, 1.0f));
    return static_cast<uint8_t>(std::clamp(b, 0.0f, 255.0f));
}

}  // namespace

// Takes sRGB pixels with colour premultiplied by alpha and returns every level down to 1x1 in the
// same form; 5x3 gives 5x3, 2x1 and 1x1. Level 0 comes back unchanged where no colour exceeds its
// alpha.
std::vector<Image> mip_chain(std::vector<uint8_t> rgba, uint32_t width, uint32_t height) {
    const auto& linear = srgb_decoding_table();
    std::vector<Image> levels;
    width = std::max<uint32_t>(width, 1);
    height = std::max<uint32_t>(height, 1);
    // Pads with transparent black or trims, so the indexing below stays in bounds whatever length
    // was passed.
    rgba.resize(size_t(width) * height * 4, 0);
    // Level 0 straight: averaging is done on colour, weighted by alpha.
    for (size_t p = 0; p < rgba.size(); p += 4) {
        uint32_t a = rgba[p + 3];
        // Alpha 0 has no straight colour to recover and would divide by zero; the last loop turns
        // such a pixel black.
        if (a == 0) continue;
        // Divides by alpha, rounded: 50 at alpha 100 becomes 128. A colour above its alpha is
        // capped at 255.
        for (int c = 0; c < 3; ++c) rgba[p + c] = static_cast<uint8_t>(std::min<uint32_t>((rgba[p + c] * 255u + a / 2) / a, 255u));
    }
    levels.push_back(Image{width, height, std::move(rgba)});
    while (levels.back().width > 1 || levels.back().height > 1) {
        // This reference points into `levels` and is good only until the push_back below, which
        // may move the elements; nothing reads it after that.
        const Image& src = levels.back();
        const uint32_t w = src.width, h = src.height;
        Image next;
        next.width = std::max<uint32_t>(w >> 1, 1);
        next.height = std::max<uint32_t>(h >> 1, 1);
        next.rgba.resize(size_t(next.width) * next.height * 4);
        for (uint32_t y = 0; y < next.height; ++y)
            for (uint32_t x = 0; x < next.width; ++x) {
                // Clamping matters once a side is down to 1: both indices are then 0 and the same
                // pixel is averaged twice.
                const uint32_t xs[2] = {std::min(2 * x, w - 1), std::min(2 * x + 1, w - 1)};
                const uint32_t ys[2] = {std::min(2 * y, h - 1), std::min(2 * y + 1, h - 1)};
                const uint8_t* px[4];
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i) px[j * 2 + i] = &src.rgba[(size_t(ys[j]) * w + xs[i]) * 4];
                uint32_t alpha = 0;
                for (auto* q : px) alpha += q[3];
                uint8_t* out = &next.rgba[(size_t(y) * next.width + x) * 4];
                for (int c = 0; c < 3; ++c) {
                    float v = 0.0f;
                    // Weighting by alpha keeps the colour of transparent pixels from bleeding in:
                    // one opaque red pixel among three transparent ones stays full red, with alpha
                    // 64.
                    if (alpha > 0) {
                        for (auto* q : px) v += float(q[3]) * linear[q[c]];
                        v /= float(alpha);
                    } else {
                        // Four transparent pixels would divide by zero above, so they get a plain
                        // mean; with alpha 0 it ends as black anyway.
                        for (auto* q : px) v += linear[q[c]];
                        v /= 4.0f;
                    }
                    out[c] = encode_srgb_byte(v);
                }
                // Alpha is averaged as it stands, without the sRGB curve; adding 2 rounds to
                // nearest, and four times 255 still gives 255.
                out[3] = static_cast<uint8_t>((alpha + 2) >> 2);
            }
        levels.push_back(std::move(next));
    }
    // Only now, as each level is averaged from the straight colours of the one before. 128 at
    // alpha 100 returns to 50.
    for (auto& level : levels)
        for (size_t p = 0; p < level.rgba.size(); p += 4) {
            uint32_t a = level.rgba[p + 3];
            for (int c = 0; c < 3; ++c) level.rgba[p + c] = static_cast<uint8_t>((level.rgba[p + c] * a + 127) / 255);
        }
    return levels;
}

// "out/shot.jpg" gives "out/shot.diff.png", and "shot" gives "shot.diff.png". The name ends in
// .png whatever the capture's format, since write_png writes it.
std::string diff_path(const std::string& capture_path) {
    std::filesystem::path p(capture_path);
    if (p.has_extension()) return p.replace_extension("diff.png").string();
    return capture_path + ".diff.png";
}

}  // namespace vesmarin
