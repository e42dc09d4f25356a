// The reference picture behind --compare: any bytes, read as PNG, JPEG or WebP (the first
// byte picks which, as the reference's extension does), then compared with a small
// capture as --compare would.
#include "vesmarin/offscreen/images.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const EXTENSIONS[] = {"png", "jpg", "webp"};
    const std::vector<uint8_t> bytes(data + 1, data + size);
    auto image = vesmarin::decode_image(bytes, EXTENSIONS[data[0] % 3]);
    if (!image) return 0;
    if (image->rgba.size() != size_t(image->width) * image->height * 4) __builtin_trap();
    // The comparison resamples a reference of another size; keep it to pictures a run of
    // the fuzzer can afford.
    if (size_t(image->width) * image->height > (1u << 16)) return 0;
    vesmarin::Image capture;
    capture.width = 7;
    capture.height = 5;
    capture.rgba.assign(7 * 5 * 4, 128);
    vesmarin::compare_pixels(capture, *image, 2.0);
    return 0;
}
