// The shade and paper pipelines of the tray, their bind groups over the targets and their
// recording: everything that reads the raster pass's and the flood's results to make the
// frame's pixels.
#include "render/shade_pass.hpp"

#include "gpu/gpu_contract.hpp"
#include "gpu/shaders.hpp"
#include "render/pass_support.hpp"

namespace suvo {

namespace {

using S = binding::Shade;
using vesmarin::bind_buffer;
using vesmarin::bind_view;
using vesmarin::buffer_entry;
using vesmarin::make_bind_group;
using vesmarin::make_compute;
using vesmarin::make_layout;
using vesmarin::make_pipeline_layout;

// Integer textures need the Uint sample type in the layout: the seeds are R32Uint, and a float
// entry would make the bind group with their view invalid.
WGPUBindGroupLayoutEntry sampled_uint_entry(uint32_t binding, WGPUShaderStage visibility) {
    return vesmarin::texture_entry(binding, visibility, WGPUTextureSampleType_Uint);
}

}  // namespace

// One module serves all three pipelines, so it comes first, and each layout is made before the
// pipeline built on it. The entries here and those given in `bind` must name the same bindings
// with matching types, or the bind groups fail validation.
ShadePass::ShadePass(WGPUDevice device, WGPUTextureFormat format) {
    const auto compute = WGPUShaderStage_Compute;
    const auto fragment = WGPUShaderStage_Fragment;
    module_ = vesmarin::create_shader(device, "shade", shader_text(Shader::Shade));
    const WGPUBindGroupLayoutEntry shade_entries[] = {
        buffer_entry(S::VIEW, WGPUShaderStage_Vertex | fragment, WGPUBufferBindingType_Uniform, VIEW_BYTES),
        buffer_entry(S::VERTICES, fragment, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(S::CONTOURS, fragment, WGPUBufferBindingType_ReadOnlyStorage),
        sampled_uint_entry(S::SEEDS, fragment),
        buffer_entry(S::REGIONS, fragment, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(S::PAPER_LOOK, fragment, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(S::NEAR, fragment, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(S::NEAR_MORE, fragment, WGPUBufferBindingType_ReadOnlyStorage)};
    shade_layout_ = make_layout(device, "shade", shade_entries);
    shade_pipeline_layout_ = make_pipeline_layout(device, "shade", shade_layout_.get());
    // The paper buffer has two bindings: writable here as PAPER_OUT, read-only for shading as
    // PAPER_LOOK. WebGPU forbids both uses within one pass, so writing it takes a pass that ends
    // before the shade draw.
    const WGPUBindGroupLayoutEntry paper_entries[] = {
        buffer_entry(S::VIEW, compute, WGPUBufferBindingType_Uniform, VIEW_BYTES),
        buffer_entry(S::PAPER_OUT, compute, WGPUBufferBindingType_Storage)};
    paper_layout_ = make_layout(device, "paper", paper_entries);
    paper_pipeline_layout_ = make_pipeline_layout(device, "paper", paper_layout_.get());
    paper_ = make_compute(device, paper_pipeline_layout_.get(), module_.get(), "paper");

    shade_ = vesmarin::make_render_pipeline(device, "shade", shade_pipeline_layout_.get(), module_.get(), "vertexMain",
                                            "fragmentMain", format);
    // Unfilterable, and with no sampler beside it: the picture is read texel by texel, never
    // blended between pixels.
    const WGPUBindGroupLayoutEntry present_entries[] = {
        vesmarin::texture_entry(S::PICTURE, fragment, WGPUTextureSampleType_UnfilterableFloat)};
    present_layout_ = make_layout(device, "present", present_entries);
    present_pipeline_layout_ = make_pipeline_layout(device, "present", present_layout_.get());
    // `vertexMain` is shared with the shade pipeline, but this layout gives the vertex stage no
    // binding, so it must not come to use the view or any other resource.
    present_ = vesmarin::make_render_pipeline(device, "present", present_pipeline_layout_.get(), module_.get(),
                                              "vertexMain", "presentMain", format);
}

// The targets' buffers and views must exist before this call, and new targets need it again, since
// a bind group holds the very resources it was made with.
void ShadePass::bind(WGPUDevice device, RasterTargets& t, const TrayBuffers& buffers) const {
    for (size_t i = 0; i < 2; ++i) {
        // Only VERTICES differs between the two groups. NEAR is the events buffer, whose crossing
        // slots hold near segments 1-4 once the sweep is over; `near` adds segments 5-8. Shading
        // is therefore valid only after the raster pass has finished with both.
        const WGPUBindGroupEntry shade[] = {
            bind_buffer(S::VIEW, buffers.view),        bind_buffer(S::VERTICES, buffers.vertices[i]),
            bind_buffer(S::CONTOURS, buffers.contours), bind_view(S::SEEDS, t.seed_view.get()),
            bind_buffer(S::REGIONS, t.regions.get()),
            bind_buffer(S::PAPER_LOOK, t.paper.get()), bind_buffer(S::NEAR, t.events.get()),
            bind_buffer(S::NEAR_MORE, t.near.get())};
        t.shade[i] = make_bind_group(device, "shade", shade_layout_.get(), shade);
    }
    const WGPUBindGroupEntry paper[] = {bind_buffer(S::VIEW, buffers.view), bind_buffer(S::PAPER_OUT, t.paper.get())};
    t.paper_writer = make_bind_group(device, "paper", paper_layout_.get(), paper);
    const WGPUBindGroupEntry present[] = {bind_view(S::PICTURE, t.picture_view.get())};
    t.present = make_bind_group(device, "present", present_layout_.get(), present);
}

// Opens and ends its own compute pass, so the encoder must have no other pass open.
void ShadePass::encode_paper(WGPUCommandEncoder encoder, const RasterTargets& t, uint32_t width,
                             uint32_t height) const {
    auto pass = begin_compute(encoder, "paper", nullptr);
    wgpuComputePassEncoderSetPipeline(pass.get(), paper_.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.paper_writer.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(width, TILE), groups(height, TILE), 1);
    wgpuComputePassEncoderEnd(pass.get());
}

// `ping` must be the one just rasterized, so that shading reads the vertices its near lists came
// from. The mask keeps the index at 0 or 1: a ping of 3 takes store B.
void ShadePass::encode(WGPURenderPassEncoder pass, const RasterTargets& t, uint32_t ping, uint32_t width,
                       uint32_t height) const {
    draw_frame(pass, t, shade_.get(), t.shade[ping & 1].get(), width, height);
}

void ShadePass::draw_frame(WGPURenderPassEncoder pass, const RasterTargets& t, WGPURenderPipeline pipeline,
                           WGPUBindGroup group, uint32_t width, uint32_t height) {
    // A part of the target: the pass's pixels are the active frame's.
    const bool part = width != t.width || height != t.height;
    if (part) {
        wgpuRenderPassEncoderSetViewport(pass, 0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f,
                                         1.0f);
        wgpuRenderPassEncoderSetScissorRect(pass, 0, 0, width, height);
    }
    wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    // No vertex buffer is set: the three corners come from the vertex index alone.
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    // Viewport and scissor persist in an open pass, so whatever the caller draws next would
    // otherwise stay confined to the active frame.
    if (part) {
        wgpuRenderPassEncoderSetViewport(pass, 0.0f, 0.0f, static_cast<float>(t.width), static_cast<float>(t.height),
                                         0.0f, 1.0f);
        wgpuRenderPassEncoderSetScissorRect(pass, 0, 0, t.width, t.height);
    }
}

// The viewport places the whole rasterized frame while the scissor limits writing to the kept box.
// With frame {64, 64, 200, 160} and kept {100, 100, 120, 80}, the triangle spans x 64 to 263 but
// writes only x 100 to 219 and y 100 to 179. The margin between them only feeds the flood. Neither
// state is put back, so the caller ends the pass or sets them again.
void ShadePass::encode_part(WGPURenderPassEncoder pass, const RasterTargets& t, uint32_t ping, const uint32_t frame[4],
                            const uint32_t kept[4]) const {
    // A viewport offset does not make fragment positions start at zero: the first pixel of a frame
    // at x 64 sits at 64.5. The view record must therefore carry the frame's corner, as
    // `TrayRenderer::encode_part` writes it.
    wgpuRenderPassEncoderSetViewport(pass, static_cast<float>(frame[0]), static_cast<float>(frame[1]),
                                     static_cast<float>(frame[2]), static_cast<float>(frame[3]), 0.0f, 1.0f);
    wgpuRenderPassEncoderSetScissorRect(pass, kept[0], kept[1], kept[2], kept[3]);
    wgpuRenderPassEncoderSetPipeline(pass, shade_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 0, t.shade[ping & 1].get(), 0, nullptr);
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

// The pass must draw to a target other than the picture, which cannot be sampled and drawn to at
// once. The view is not bound, so a part's record left in it does no harm here.
void ShadePass::encode_present(WGPURenderPassEncoder pass, const RasterTargets& t, uint32_t width,
                               uint32_t height) const {
    draw_frame(pass, t, present_.get(), t.present.get(), width, height);
}

}  // namespace suvo
