// What the tray's passes (raster_pass, jump_flood, shade_pass) have in common: workgroup
// counts, a labelled and optionally timed compute pass, and the write-only binding of the
// R32Uint seeds texture. A header of its own so no pass reaches into another for them.
#pragma once

#include "vesmarin/gpu/wgpu.hpp"
#include "vesmarin/run/app.hpp"

#include <cstdint>

namespace suvo {

// Workgroups of `size` invocations that cover `count` items.
inline uint32_t groups(uint64_t count, uint32_t size) { return static_cast<uint32_t>((count + size - 1) / size); }

inline WGPUBindGroupLayoutEntry storage_texture_entry(uint32_t binding, WGPUShaderStage visibility) {
    WGPUBindGroupLayoutEntry e{};
    e.binding = binding;
    e.visibility = visibility;
    e.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
    e.storageTexture.format = WGPUTextureFormat_R32Uint;
    e.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
    return e;
}

// Timed under `label` when the timer gives timestamp writes (a null timer: untimed).
inline vesmarin::ComputePass begin_compute(WGPUCommandEncoder encoder, const char* label, vesmarin::GpuTimer* timer) {
    auto writes = vesmarin::timestamp_writes(timer, label);
    WGPUComputePassDescriptor d = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
    d.label = vesmarin::sv(label);
    if (writes) d.timestampWrites = &*writes;
    return vesmarin::ComputePass{wgpuCommandEncoderBeginComputePass(encoder, &d)};
}

}  // namespace suvo
