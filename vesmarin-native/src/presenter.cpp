/*
 * Draws frames either straight into the window surface's texture or, when the render size differs
 * from the surface size, into an offscreen texture that is then stretched over the surface.
 * configure has to come first, as acquire hands out no view before it; set_render_size then
 * creates or drops the offscreen target. In a frame, acquire takes the surface texture and returns
 * the view to draw into, finish records the upscale pass if there is a target, and present shows
 * the surface texture and lets it go.
 */
#include "vesmarin/presenter.hpp"

#include "vesmarin/runtime_shaders.hpp"

#include <algorithm>

namespace vesmarin {

// Any difference counts, larger or smaller. A render side of 0 is taken as 1, the same clamp
// set_render_size applies.
bool needs_capped_target(uint32_t render_width, uint32_t render_height, uint32_t surface_width, uint32_t surface_height) {
    return std::max<uint32_t>(render_width, 1) != surface_width || std::max<uint32_t>(render_height, 1) != surface_height;
}

// The sampler is a raw handle owned by the Gpu, so the Gpu has to keep it alive for as long as
// bind groups are made here. The pipeline is built for gpu.format, the format the capped texture
// uses too.
Presenter::Presenter(Gpu& gpu) : sampler_(gpu.linear_sampler.get()) {
    WGPUDevice device = gpu.device.get();
    const WGPUBindGroupLayoutEntry entries[2] = {
        texture_entry(0, WGPUShaderStage_Fragment, WGPUTextureSampleType_Float),
        sampler_entry(1, WGPUShaderStage_Fragment, WGPUSamplerBindingType_Filtering)};
    layout_ = make_layout(device, "vesmarin-upscale", entries);
    pipeline_layout_ = make_pipeline_layout(device, "vesmarin-upscale", layout_.get());
    shader_ = create_shader(device, "vesmarin-upscale", runtime_shader("upscale"));
    pipeline_ = make_render_pipeline(device, "vesmarin-upscale", pipeline_layout_.get(), shader_.get(), "vertex",
                                     "fragment", gpu.format);
}

// The frame's view and texture go before the surface is unconfigured. surface_ is a borrowed
// handle, so the Gpu's surface must still exist here.
Presenter::~Presenter() {
    release_frame();
    if (surface_ && configured_) wgpuSurfaceUnconfigure(surface_);
}

SurfaceSettings Presenter::configure(Gpu& gpu, uint32_t width, uint32_t height, PresentChoice choice, uint32_t latency) {
    // A held frame belongs to the old configuration, so it is dropped before the surface is
    // configured again.
    release_frame();
    choice_ = choice;
    settings_ = configure_surface(gpu, width, height, choice, latency);
    surface_ = gpu.surface.get();
    configured_ = true;
    // The capped target follows the surface: a size that was capped may now match.
    if (capped_view_ && !needs_capped_target(capped_size_.first, capped_size_.second, settings_.width, settings_.height)) {
        capped_bind_group_.reset();
        capped_view_.reset();
        capped_texture_.reset();
        capped_size_ = {0, 0};
    }
    return settings_;
}

void Presenter::set_render_size(Gpu& gpu, uint32_t width, uint32_t height) {
    width = std::max<uint32_t>(width, 1);
    height = std::max<uint32_t>(height, 1);
    if (!needs_capped_target(width, height, settings_.width, settings_.height)) {
        capped_bind_group_.reset();
        capped_view_.reset();
        capped_texture_.reset();
        capped_size_ = {0, 0};
        return;
    }
    // Asking again for the same size keeps the texture, so this can be called repeatedly without
    // allocating.
    if (capped_view_ && capped_size_ == std::make_pair(width, height)) return;

    WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
    td.label = sv("vesmarin-capped");
    td.dimension = WGPUTextureDimension_2D;
    td.size = {width, height, 1};
    td.format = gpu.format;
    // The texture is first drawn into as an attachment and then sampled by the upscale pass, hence
    // both usages.
    td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
    td.mipLevelCount = 1;
    td.sampleCount = 1;
    capped_texture_.reset(wgpuDeviceCreateTexture(gpu.device.get(), &td));
    capped_view_.reset(wgpuTextureCreateView(capped_texture_.get(), nullptr));

    const WGPUBindGroupEntry entries[2] = {bind_view(0, capped_view_.get()), bind_sampler(1, sampler_)};
    // The bind group refers to one particular view, so it is rebuilt whenever the texture is.
    capped_bind_group_ = make_bind_group(gpu.device.get(), "vesmarin-upscale", layout_.get(), entries);
    capped_size_ = {width, height};
}

void Presenter::upscale(WGPUCommandEncoder encoder, WGPUTextureView surface_view) {
    if (!capped_bind_group_ || !surface_view) return;
    RenderPass pass = begin_color_pass(encoder, surface_view, "vesmarin-upscale", WGPUColor{0.0, 0.0, 0.0, 1.0});
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, capped_bind_group_.get(), 0, nullptr);
    // Three vertices with no vertex buffer bound: the vertex stage has to work out positions from
    // the vertex index.
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());
}

void Presenter::release_frame() {
    frame_view_.reset();
    frame_texture_.reset();
}

// One attempt at taking the surface texture. The status is passed back so that acquire can tell
// which failures are worth a retry.
bool Presenter::try_acquire(Gpu& gpu, WGPUSurfaceGetCurrentTextureStatus& status) {
    WGPUSurfaceTexture st = WGPU_SURFACE_TEXTURE_INIT;
    wgpuSurfaceGetCurrentTexture(gpu.surface.get(), &st);
    status = st.status;
    // Wrapped before the status is checked, so a texture that came with a failing status is
    // released on return.
    Texture texture{st.texture};
    if (status != WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal &&
        status != WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal)
        return false;
    if (!texture) return false;
    frame_view_.reset(wgpuTextureCreateView(texture.get(), nullptr));
    frame_texture_ = std::move(texture);
    return static_cast<bool>(frame_view_);
}

// The returned view stays owned by the presenter. A surface frame is held even when the capped
// view is returned, because finish needs it as the upscale destination.
std::optional<WGPUTextureView> Presenter::acquire(Gpu& gpu) {
    release_frame();
    if (!gpu.surface || !configured_) {
        surface_trouble_ = true;
        return std::nullopt;
    }
    WGPUSurfaceGetCurrentTextureStatus status{};
    bool ok = try_acquire(gpu, status);
    // Only these two statuses lead to a second attempt; others, such as a timeout, give up at once
    // and set surface_trouble_.
    if (!ok && (status == WGPUSurfaceGetCurrentTextureStatus_Outdated || status == WGPUSurfaceGetCurrentTextureStatus_Lost)) {
        // The window changed under the surface (or the swapchain went away): configure it
        // again at the size we know and try once more.
        settings_ = configure_surface(gpu, settings_.width, settings_.height, choice_, settings_.latency);
        ok = try_acquire(gpu, status);
    }
    if (!ok) {
        surface_trouble_ = true;
        return std::nullopt;
    }
    if (capped_view_) return capped_view_.get();
    return frame_view_.get();
}

// Must be recorded after the scene's own passes and before the encoder is submitted, since it
// samples what they drew. Without a capped target it records nothing.
void Presenter::finish(Gpu&, WGPUCommandEncoder encoder) {
    if (capped_view_ && frame_view_) upscale(encoder, frame_view_.get());
}

void Presenter::present(Gpu& gpu) {
    // Presents only if acquire left a frame, so a call after a failed acquire does nothing to the
    // surface.
    if (frame_texture_ && gpu.surface) wgpuSurfacePresent(gpu.surface.get());
    release_frame();
}

}  // namespace vesmarin
