// The tray's "raster" compute pass: the contours into per-pixel cells and crossings, the
// row sweep that gives every pixel its visible contour, the seeds the jump flood spreads,
// and the near lists shading reads. The first of the three passes TrayRenderer composes.
#pragma once

#include "render/raster_targets.hpp"

#include "vesmarin/gpu/wgpu.hpp"

#include <cstdint>

namespace vesmarin {
class GpuTimer;
}

namespace suvo {

class RasterPass {
public:
    // Nothing built: a placeholder until the renderer builds the pass inside its error scope.
    RasterPass() = default;
    // Builds the "raster" module, its layouts and pipelines, and the indirect-argument
    // buffers; `state` (the simulation's counters) is borrowed by the bind group of `size`.
    RasterPass(WGPUDevice device, WGPUQueue queue, WGPUBuffer state, uint32_t vertex_capacity);

    // Makes the targets' raster (one per vertex store), sweep, seed and gather bind groups.
    void bind(WGPUDevice device, RasterTargets& t, const TrayBuffers& buffers) const;

    // The clears, then the "raster" compute pass over the top-left `width` x `height`
    // pixels of the targets (the active frame), with the vertex store `ping`.
    void encode(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer, const RasterTargets& t, uint32_t ping,
                uint32_t width, uint32_t height) const;

    // Four words: the workgroup counts (x, y, z) the last rasterization gave `measure`
    // and `rasterize`, then the vertex capacity.
    WGPUBuffer arguments() const { return raster_arguments_.get(); }

private:
    // `measure` and `rasterize`, and `size`, which sizes them from the live vertex count.
    void build_rasterize(WGPUDevice device, WGPUQueue queue, WGPUBuffer state, uint32_t vertex_capacity);
    // `seed` and `reachable`: the flood's seeds and the tiles near them.
    void build_seeds(WGPUDevice device);
    // `nearSize` and `gather`: the near lists of the touched pixels.
    void build_near_lists(WGPUDevice device);
    // `sweep`: every pixel's visible contour, row by row.
    void build_sweep(WGPUDevice device);

    vesmarin::ShaderModule module_;
    vesmarin::BindGroupLayout raster_layout_;
    vesmarin::PipelineLayout raster_pipeline_layout_;
    vesmarin::ComputePipeline measure_, rasterize_, seed_, reachable_, sweep_;
    vesmarin::BindGroupLayout seed_layout_;
    vesmarin::PipelineLayout seed_pipeline_layout_;
    // The indirect arguments of `measure` and `rasterize`, written by `size` from "state".
    vesmarin::Buffer raster_arguments_;
    vesmarin::BindGroupLayout sizes_layout_;
    vesmarin::PipelineLayout sizes_pipeline_layout_;
    vesmarin::ComputePipeline sizes_;
    vesmarin::BindGroup sizes_group_;
    vesmarin::BindGroupLayout sweep_layout_;
    vesmarin::PipelineLayout sweep_pipeline_layout_;
    // The touched pixels' count (word 3, counted by `seed`) and the indirect arguments of
    // `gather` (words 0 to 2, written by `nearSize`).
    vesmarin::Buffer near_arguments_;
    vesmarin::BindGroupLayout near_sizes_layout_, gather_layout_;
    vesmarin::PipelineLayout near_sizes_pipeline_layout_, gather_pipeline_layout_;
    vesmarin::ComputePipeline near_sizes_, gather_;
    vesmarin::BindGroup near_sizes_group_;
};

}  // namespace suvo
