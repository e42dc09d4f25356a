// The frame-size-dependent buffers, textures and bind groups that the tray's three passes
// (raster, jump flood, shade) share, and the borrowed buffers they bind beside them. A
// header of its own so each pass can bind and encode them without the renderer that
// composes the passes.
#pragma once

#include "vesmarin/gpu/wgpu.hpp"

#include <array>
#include <cstdint>

namespace suvo {

// Bytes of the per-row spill counters at the head of "overflow": 4 * H rounded up to 16.
inline uint64_t overflow_counter_bytes(uint32_t height) { return (4ull * height + 15) / 16 * 16; }

// The buffers the passes bind that none of them owns: the renderer's "view" record and
// the simulation's two vertex stores (store A when ping is 0, B when 1), "contours" and
// "state" (word 0: vertex count).
struct TrayBuffers {
    WGPUBuffer view = nullptr;
    std::array<WGPUBuffer, 2> vertices{};
    WGPUBuffer contours = nullptr;
    WGPUBuffer state = nullptr;
};

// The frame-size-dependent buffers and textures of rasterizing, flooding and shading,
// with the bind groups that use them. Rebuilt whole when the size changes. Every buffer
// and texture can also be copied from, so a test or a tool can look at it.
struct RasterTargets {
    uint32_t width = 0, height = 0;
    uint64_t bytes = 0;         // the memory of the buffers and the texture below
    vesmarin::Buffer cells;     // per pixel 6 words: deepest, shallowest, 4 segment slots
    vesmarin::Buffer events;    // per pixel 4 crossing slots; after the sweep, near segments 1-4
    vesmarin::Buffer near;      // per pixel near segments 5-8 (the near lists of gpu_contract.hpp)
    vesmarin::Buffer margins;   // per row 64 crossing slots left of the first pixel centre
    vesmarin::Buffer regions;   // per pixel: visible contour + 1, or 0 for the bare tray
    vesmarin::Buffer overflow;  // per-row spill counters, then (pixel, contour + 1) pairs
    // Per pixel four floats of the paper look that no ink changes, written by the
    // "paper" pipeline whenever the view is written and read by shading.
    vesmarin::Buffer paper;
    // Seeds texture A: written by `seed`, then by the flood's last pass; read by shading.
    vesmarin::Texture seeds;
    vesmarin::TextureView seed_view;
    // The flood's ping-pong pair, one word per pixel: `seed` fills the first.
    std::array<vesmarin::Buffer, 2> spread;
    std::array<vesmarin::BindGroup, 2> raster;  // one per vertex store (ping)
    vesmarin::BindGroup sweep;                  // the sweep's read-only view of the crossings
    vesmarin::BindGroup seed;                   // `seed` and `reachable`
    vesmarin::BindGroup gather;                 // `gather`: the near lists of the touched pixels
    // Per 8 x 8 tile a flag: some seed lies within 32 pixels (4 tiles) in x and y.
    vesmarin::Buffer reach;
    std::array<vesmarin::BindGroup, 6> flood;   // one per flood pass
    std::array<vesmarin::BindGroup, 2> shade;   // one per vertex store (ping)
    vesmarin::BindGroup paper_writer;
    // The window's picture as last shaded, kept between frames: a frame where ink moved
    // in part of it shades that part again, and every frame puts it on the window.
    vesmarin::Texture picture;
    vesmarin::TextureView picture_view;
    vesmarin::BindGroup present;
};

}  // namespace suvo
