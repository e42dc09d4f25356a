// The tray's shading: the "shade" render pipeline that draws the frame from the targets,
// and the "paper" compute pipeline (same module) that keeps the paper look no ink
// changes. The last of the three passes TrayRenderer composes.
#pragma once

#include "render/raster_targets.hpp"

#include "vesmarin/gpu/wgpu.hpp"

#include <cstdint>

namespace suvo {

class ShadePass {
public:
    // Nothing built: a placeholder until the renderer builds the pass inside its error scope.
    ShadePass() = default;
    // Builds the "shade" module, the shade and paper layouts, the paper pipeline and the
    // shade pipeline, which draws in `format`.
    ShadePass(WGPUDevice device, WGPUTextureFormat format);

    // Makes the targets' shade bind groups (one per vertex store) and the paper writer.
    void bind(WGPUDevice device, RasterTargets& t, const TrayBuffers& buffers) const;

    // Recomputes the paper look of the top-left `width` x `height` pixels, in an untimed
    // compute pass of its own, from what the "view" buffer holds then.
    void encode_paper(WGPUCommandEncoder encoder, const RasterTargets& t, uint32_t width, uint32_t height) const;

    // Draws the tray into an open render pass on a target of the targets' size, in its
    // top-left `width` x `height` pixels (the active frame), with the vertex store `ping`.
    void encode(WGPURenderPassEncoder pass, const RasterTargets& t, uint32_t ping, uint32_t width,
                uint32_t height) const;
    // Draws a frame that is part of the picture at its place in the picture's target:
    // the frame covers x, y, width, height of it and only `kept_*` is written.
    void encode_part(WGPURenderPassEncoder pass, const RasterTargets& t, uint32_t ping, const uint32_t frame[4],
                     const uint32_t kept[4]) const;
    // Puts the top-left `width` x `height` pixels of the targets' picture onto a frame.
    void encode_present(WGPURenderPassEncoder pass, const RasterTargets& t, uint32_t width, uint32_t height) const;

private:
    // The frame's triangle with `pipeline` over the top-left `width` x `height` of a target
    // of the targets' size (the whole of it when they are equal).
    static void draw_frame(WGPURenderPassEncoder pass, const RasterTargets& t, WGPURenderPipeline pipeline,
                           WGPUBindGroup group, uint32_t width, uint32_t height);

    vesmarin::ShaderModule module_;
    vesmarin::BindGroupLayout shade_layout_;
    vesmarin::PipelineLayout shade_pipeline_layout_;
    vesmarin::BindGroupLayout paper_layout_;
    vesmarin::PipelineLayout paper_pipeline_layout_;
    vesmarin::ComputePipeline paper_;
    vesmarin::RenderPipeline shade_;
    vesmarin::BindGroupLayout present_layout_;
    vesmarin::PipelineLayout present_pipeline_layout_;
    vesmarin::RenderPipeline present_;
};

}  // namespace suvo
