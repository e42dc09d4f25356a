// The jump flood: the "flood" compute pass that spreads the raster pass's seeds over the
// frame in six passes (strides 16 down to 1), ending in seeds texture A for shading. The
// second of the three passes TrayRenderer composes; its shader is jump_flood.wgsl.
#pragma once

#include "gpu/gpu_contract.hpp"
#include "render/raster_targets.hpp"

#include "vesmarin/gpu/wgpu.hpp"

#include <array>
#include <cstdint>

namespace vesmarin {
class GpuTimer;
}

namespace suvo {

class JumpFlood {
public:
    // Nothing built: a placeholder until the renderer builds the pass inside its error scope.
    JumpFlood() = default;
    // Builds the "flood" module, its layout and two pipelines, and the 16 "jump" buffers.
    explicit JumpFlood(WGPUDevice device);

    // The jump buffers carry the active size beside their stride: the flood's frame.
    void write_jumps(WGPUQueue queue, uint32_t width, uint32_t height);

    // Makes the targets' six flood bind groups, one per pass.
    void bind(WGPUDevice device, RasterTargets& t) const;

    // The "flood" compute pass over the top-left `width` x `height` pixels of the targets.
    void encode(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer, const RasterTargets& t, uint32_t width,
                uint32_t height) const;

private:
    std::array<vesmarin::Buffer, JUMP_BUFFERS> jump_;
    vesmarin::ShaderModule module_;
    vesmarin::BindGroupLayout layout_;
    vesmarin::PipelineLayout pipeline_layout_;
    // Every pass but the last writes the other spread buffer; the last writes seeds texture A.
    vesmarin::ComputePipeline flood_, flood_last_;
};

}  // namespace suvo
