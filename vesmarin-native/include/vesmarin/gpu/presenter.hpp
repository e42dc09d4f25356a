// Presentation on the window's surface, with an optional capped render target.
//
// How to use it, step by step:
//   1. `Presenter presenter(gpu);` once the Gpu (with its surface) exists: it builds the
//      "vesmarin-upscale" layout, shader and pipeline for the surface format.
//   2. `presenter.configure(gpu, width, height, choice, latency)` with the client size in
//      physical pixels; again on every resize.
//   3. `presenter.set_render_size(gpu, w, h)` with the frame's render size: when it differs
//      from the surface size, frames render into the capped target "vesmarin-capped" and
//      are stretched onto the surface by the upscale pass.
//      `presenter.set_picture_part(gpu, part)` before a frame whose picture is drawn at
//      part of the render size (none for the whole): such a frame renders into the capped
//      target too, made at the render size when it is not capped (once, then kept), and
//      only its part is stretched; `overlay_target()` is then the surface.
//   4. Hand the presenter to `Runtime::render_step` as the frame's TargetProvider.
//      `take_surface_trouble()` afterwards says whether a frame had to be dropped.
//
// A presented frame is shown by `deliver` (or the next `acquire`, or a reconfiguration):
// the window delivers it before it waits, RenderFrame once the next frame's early work is
// submitted.
//
// What it does NOT do: it never waits on the GPU, never reports errors (the GPU
// context prints the present-mode fallback), and it never outlives its Gpu: drop the
// presenter first (it unconfigures the surface it configured).
#pragma once

#include "vesmarin/run/app.hpp"
#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/gpu/wgpu.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace vesmarin {

// Whether frames of the render size need the capped target on a surface of the
// surface size (a render size of 0 counts as 1).
bool needs_capped_target(uint32_t render_width, uint32_t render_height, uint32_t surface_width, uint32_t surface_height);

class Presenter final : public TargetProvider {
public:
    explicit Presenter(Gpu& gpu);
    ~Presenter() override;
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // (Re)configures the surface (a Gpu without a surface only records the size).
    SurfaceSettings configure(Gpu& gpu, uint32_t width, uint32_t height, PresentChoice choice, uint32_t latency);
    void set_render_size(Gpu& gpu, uint32_t width, uint32_t height);
    // The part (width, height) of the render size the next frames draw their picture in,
    // or none for all of it. Needs a configured surface; does nothing when the render size
    // is capped (the picture then fills the capped target).
    bool set_picture_part(Gpu& gpu, std::optional<std::pair<uint32_t, uint32_t>> part) override;
    std::optional<std::pair<uint32_t, uint32_t>> picture_part() const { return part_; }
    // Records the upscale pass onto `surface_view` when a capped target exists.
    void upscale(WGPUCommandEncoder encoder, WGPUTextureView surface_view);

    bool configured() const { return configured_; }
    const SurfaceSettings& settings() const { return settings_; }
    bool capped() const { return capped_; }
    std::pair<uint32_t, uint32_t> capped_size() const { return capped_ ? capped_size_ : std::make_pair(0u, 0u); }
    WGPUTextureView capped_view() const { return capped_view_.get(); }
    // Whether a frame was dropped for want of a surface texture since the last call.
    bool take_surface_trouble() { return std::exchange(surface_trouble_, false); }
    // The surface could not be configured because it offers nothing any more: its window
    // system is gone (the display closed). No frame can be shown again.
    bool surface_gone() const { return surface_gone_; }

    std::optional<WGPUTextureView> acquire(Gpu& gpu) override;
    void finish(Gpu& gpu, WGPUCommandEncoder encoder) override;
    // Holds the finished frame back: presenting waits for the GPU to finish it and, on a
    // software device, copies it to the display, with the GPU idle meanwhile. The next
    // frame's early work goes first, and `deliver` then presents this one.
    void present(Gpu& gpu) override;
    void deliver(Gpu& gpu) override;
    std::optional<WGPUTextureView> overlay_target() override;

private:
    // The target of `width` x `height`, made unless it exists at that size.
    void ensure_target(Gpu& gpu, uint32_t width, uint32_t height);
    void drop_target();
    // Writes the share of the target the upscale reads.
    void write_part(Gpu& gpu);
    bool intermediate() const { return capped_ || part_.has_value(); }

    bool try_acquire(Gpu& gpu, WGPUSurfaceGetCurrentTextureStatus& status);
    void release_frame();

    BindGroupLayout layout_;
    PipelineLayout pipeline_layout_;
    ShaderModule shader_;
    RenderPipeline pipeline_;
    WGPUSampler sampler_ = nullptr;  // the Gpu's linear sampler

    WGPUSurface surface_ = nullptr;  // the surface this presenter configured
    bool configured_ = false;
    SurfaceSettings settings_;
    PresentChoice choice_ = PresentChoice::Fifo;

    // The target frames render into before the upscale: the capped target while the
    // render size differs from the surface's, else kept for frames drawn at a part.
    Texture capped_texture_;
    TextureView capped_view_;
    BindGroup capped_bind_group_;
    std::pair<uint32_t, uint32_t> capped_size_{0, 0};
    bool capped_ = false;
    std::pair<uint32_t, uint32_t> render_size_{1, 1};
    std::optional<std::pair<uint32_t, uint32_t>> part_;
    Buffer part_buffer_;  // the upscale's `part` uniform

    Texture frame_texture_;  // the acquired surface texture, until presented
    TextureView frame_view_;
    bool surface_trouble_ = false;
    bool surface_gone_ = false;
    bool held_ = false;  // frame_texture_ is finished and waits for `deliver`
};

}  // namespace vesmarin
