// Shared by the overlay tests: small offscreen targets the
// overlay draws into, and read-backs as RGBA bytes.
#pragma once

#include "vesmarin/run/app.hpp"
#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/offscreen/images.hpp"
#include "vesmarin/overlay/overlay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_gpu.hpp"

namespace testkit {

using namespace vesmarin;
using namespace vesmarin::overlay;

inline void submit(Gpu& gpu, WGPUCommandEncoder encoder) { vesmarin::submit(gpu.queue.get(), encoder); }

inline CommandEncoder make_encoder(Gpu& gpu) {
    WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    return CommandEncoder{wgpuDeviceCreateCommandEncoder(gpu.device.get(), &ed)};
}

// An RGBA8 texture (sRGB or not) the overlay draws into; also usable as a backdrop.
struct Target {
    uint32_t width = 0, height = 0;
    WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
    Texture texture;
    TextureView view;

    Target(Gpu& gpu, uint32_t w, uint32_t h, WGPUTextureFormat f = WGPUTextureFormat_RGBA8Unorm)
        : width(w), height(h), format(f) {
        texture = create_texture(gpu.device.get(), nullptr, w, h, f,
                                 WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc |
                                     WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
        view = TextureView{wgpuTextureCreateView(texture.get(), nullptr)};
    }

    // Fills every texel with the bytes (r, g, b, a) as stored.
    void fill(Gpu& gpu, std::array<uint8_t, 4> rgba) {
        std::vector<uint8_t> bytes(size_t(width) * height * 4);
        for (size_t i = 0; i < bytes.size(); i += 4) std::memcpy(&bytes[i], rgba.data(), 4);
        WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        to.texture = texture.get();
        WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
        layout.bytesPerRow = width * 4;
        layout.rowsPerImage = height;
        WGPUExtent3D extent{width, height, 1};
        wgpuQueueWriteTexture(gpu.queue.get(), &to, bytes.data(), bytes.size(), &layout, &extent);
    }

    // The stored bytes, rows top to bottom (all zero, and a failure noted, when the GPU
    // could not copy them out).
    Image read(Gpu& gpu) const {
        std::string reason;
        if (auto image = read_texture_image(gpu, texture.get(), width, height, &reason)) return std::move(*image);
        ADD_FAILURE() << "the target could not be read back: " << reason;
        return Image{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 0)};
    }
};

// A frame of the overlay's own size at scale `scale`.
inline OverlayFrame frame_for(const Target& target, float scale = 1.0f) {
    OverlayFrame f;
    f.device_width = target.width;
    f.device_height = target.height;
    f.logical_width = target.width / scale;
    f.logical_height = target.height / scale;
    f.scale = scale;
    return f;
}

// Uploads and draws what the overlay has queued into `target` in one pass: cleared to
// `clear` first, or keeping the content when `clear` is empty.
inline void render(Gpu& gpu, Overlay& overlay, Target& target, std::optional<WGPUColor> clear = WGPUColor{0, 0, 0, 0}) {
    overlay.prepare();
    auto encoder = make_encoder(gpu);
    RenderPass pass = begin_color_pass(encoder.get(), target.view.get(), "chrome", clear);
    overlay.draw(pass.get());
    wgpuRenderPassEncoderEnd(pass.get());
    submit(gpu, encoder.get());
}

inline std::array<uint8_t, 4> pixel(const Image& image, uint32_t x, uint32_t y) {
    const uint8_t* p = &image.rgba[(size_t(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// With VESMARIN_GLYPH_PICTURES=dir, writes dir/<name>.png for looking at: the drawn
// coverage, the expected one and their difference (red: drawn more, blue: drawn less,
// four times amplified) one above the other, each pixel shown as a `zoom` x `zoom` block.
inline void save_comparison(const std::string& name, const std::vector<uint8_t>& drawn,
                            const std::vector<uint8_t>& expected, uint32_t width, uint32_t height, uint32_t zoom = 4) {
    const char* dir = std::getenv("VESMARIN_GLYPH_PICTURES");
    if (!dir) return;
    Image sheet;
    sheet.width = width * zoom;
    sheet.height = height * 3 * zoom + 2 * zoom;
    sheet.rgba.assign(size_t(sheet.width) * sheet.height * 4, 255);
    auto put = [&](uint32_t x, uint32_t y, std::array<uint8_t, 3> c) {
        for (uint32_t j = 0; j < zoom; ++j)
            for (uint32_t i = 0; i < zoom; ++i) {
                uint8_t* p = &sheet.rgba[((size_t(y) * zoom + j) * sheet.width + x * zoom + i) * 4];
                p[0] = c[0], p[1] = c[1], p[2] = c[2];
            }
    };
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t a = drawn[size_t(y) * width + x], b = expected[size_t(y) * width + x];
            int d = 4 * (int(a) - int(b));
            put(x, y, {uint8_t(255 - a), uint8_t(255 - a), uint8_t(255 - a)});
            put(x, y + height + 1, {uint8_t(255 - b), uint8_t(255 - b), uint8_t(255 - b)});
            put(x, y + 2 * height + 2,
                {uint8_t(255 - std::clamp(-d, 0, 255)), uint8_t(255 - std::clamp(std::abs(d), 0, 255)),
                 uint8_t(255 - std::clamp(d, 0, 255))});
        }
    std::string error;
    std::string path = std::string(dir) + "/" + name + ".png";
    if (!write_png(path, sheet, error)) std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
}

}  // namespace testkit
