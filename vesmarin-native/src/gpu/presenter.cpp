// Presenting frames on a window's surface, stretching a smaller render target when the
// frame was drawn at part of its size.
#include "vesmarin/gpu/presenter.hpp"

#include "vesmarin/gpu/runtime_shaders.hpp"

#include <algorithm>

namespace vesmarin {

// Draws each frame either straight onto the surface texture or into an offscreen target that a
// one-triangle pass then stretches over the surface. configure comes first, since set_render_size
// and set_picture_part compare against the settings it stores. A frame then runs through acquire,
// the caller's passes, finish and present. present merely marks the frame as held; deliver hands
// it to the surface at the start of the next acquire or configure. Sizes are compared after
// raising a zero render width or height to 1.
bool needs_capped_target(uint32_t render_width, uint32_t render_height, uint32_t surface_width, uint32_t surface_height) {
    return std::max<uint32_t>(render_width, 1) != surface_width || std::max<uint32_t>(render_height, 1) != surface_height;
}

// The sampler is borrowed from gpu, so gpu has to outlive the presenter.
Presenter::Presenter(Gpu& gpu) : sampler_(gpu.linear_sampler.get()) {
    WGPUDevice device = gpu.device.get();
    // Binding numbers and kinds must agree with the entries ensure_target binds. The 16 bytes of
    // binding 2 are the four floats written by write_part.
    const WGPUBindGroupLayoutEntry entries[3] = {
        texture_entry(0, WGPUShaderStage_Fragment, WGPUTextureSampleType_Float),
        sampler_entry(1, WGPUShaderStage_Fragment, WGPUSamplerBindingType_Filtering),
        buffer_entry(2, WGPUShaderStage_Fragment, WGPUBufferBindingType_Uniform, 16)};
    layout_ = make_layout(device, "vesmarin-upscale", entries);
    pipeline_layout_ = make_pipeline_layout(device, "vesmarin-upscale", layout_.get());
    shader_ = create_shader(device, "vesmarin-upscale", runtime_shader("upscale"));
    pipeline_ = make_render_pipeline(device, "vesmarin-upscale", pipeline_layout_.get(), shader_.get(), "vertex",
                                     "fragment", gpu.format);
    // The buffer lives as long as the presenter, so a new part takes a queue write and no new bind
    // group.
    part_buffer_ = create_buffer(device, "vesmarin-upscale", 16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
}

// A frame still held is dropped here, not shown. Its texture and view are let go before the
// surface is unconfigured.
Presenter::~Presenter() {
    release_frame();
    if (surface_ && configured_) wgpuSurfaceUnconfigure(surface_);
}

SurfaceSettings Presenter::configure(Gpu& gpu, uint32_t width, uint32_t height, PresentChoice choice, uint32_t latency) {
    deliver(gpu);  // the frame was drawn for the old size; it is shown as it would have been
    choice_ = choice;
    // The size kept is the one configure_surface reports in settings_, and later comparisons use
    // that one, not the width and height asked for.
    settings_ = configure_surface(gpu, width, height, choice, latency);
    surface_ = gpu.surface.get();
    configured_ = settings_.usable;
    if (!configured_) surface_gone_ = true;
    // The capped target follows the surface: a size that was capped may now match.
    if (capped_ && !needs_capped_target(capped_size_.first, capped_size_.second, settings_.width, settings_.height)) {
        // For example, an 800x600 target on a surface that has become 800x600 needs no stretching.
        // Capping is turned off here but not on; set_render_size does that.
        capped_ = false;
        part_.reset();
        drop_target();
    }
    return settings_;
}

// Run this after configure, as the choice between target and surface depends on settings_. Any
// picture part is forgotten, so the caller has to set it again.
void Presenter::set_render_size(Gpu& gpu, uint32_t width, uint32_t height) {
    width = std::max<uint32_t>(width, 1);
    height = std::max<uint32_t>(height, 1);
    render_size_ = {width, height};
    part_.reset();
    capped_ = needs_capped_target(width, height, settings_.width, settings_.height);
    if (capped_) {
        ensure_target(gpu, width, height);
        return;
    }
    // Frames go straight to the surface; a target kept for pictures drawn at a part stays
    // only while it has the render size.
    if (capped_size_ != render_size_) drop_target();
}

// Tells whether the frame can be drawn as asked. With a 1000x500 render size, a 500x250 part gives
// true and 1200x500 gives false. A refusal also clears the earlier part, and parts are refused
// while the target is capped.
bool Presenter::set_picture_part(Gpu& gpu, std::optional<std::pair<uint32_t, uint32_t>> part) {
    // All of the render size is no part: the frame goes straight to the surface.
    if (!part || *part == render_size_) {
        part_.reset();
        return true;
    }
    if (capped_ || !configured_ || part->first > render_size_.first || part->second > render_size_.second ||
        part->first == 0 || part->second == 0) {
        part_.reset();
        return false;
    }
    ensure_target(gpu, render_size_.first, render_size_.second);
    // A target just built by ensure_target was written with the old part_, so a changed part needs
    // its own write after the assignment.
    if (part_ != part) {
        part_ = part;
        write_part(gpu);
    }
    return true;
}

void Presenter::ensure_target(Gpu& gpu, uint32_t width, uint32_t height) {
    if (capped_view_ && capped_size_ == std::make_pair(width, height)) return;

    WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
    td.label = sv("vesmarin-capped");
    td.dimension = WGPUTextureDimension_2D;
    td.size = {width, height, 1};
    td.format = gpu.format;
    // The target is first drawn into as an attachment and then sampled by the upscale pass, so it
    // needs both usages.
    td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
    td.mipLevelCount = 1;
    td.sampleCount = 1;
    capped_texture_.reset(wgpuDeviceCreateTexture(gpu.device.get(), &td));
    capped_view_.reset(wgpuTextureCreateView(capped_texture_.get(), nullptr));

    // A bind group is tied to the view it was made with, so a new target needs a new one.
    const WGPUBindGroupEntry entries[3] = {bind_view(0, capped_view_.get()), bind_sampler(1, sampler_),
                                           bind_buffer(2, part_buffer_.get())};
    capped_bind_group_ = make_bind_group(gpu.device.get(), "vesmarin-upscale", layout_.get(), entries);
    // The size must be stored before write_part, which divides by it and returns early while it is
    // zero.
    capped_size_ = {width, height};
    write_part(gpu);
}

// The zero size makes write_part do nothing, and it can't equal a render size, whose sides are at
// least 1. The empty view makes ensure_target build afresh.
void Presenter::drop_target() {
    capped_bind_group_.reset();
    capped_view_.reset();
    capped_texture_.reset();
    capped_size_ = {0, 0};
}

void Presenter::write_part(Gpu& gpu) {
    if (capped_size_.first == 0 || capped_size_.second == 0) return;
    const float w = static_cast<float>(capped_size_.first), h = static_cast<float>(capped_size_.second);
    // Holds the part as a fraction of the target, then half a texel in the same units. A 500x250
    // part of a 1000x500 target gives 0.5, 0.5, 0.0005, 0.001.
    const float extent[4] = {part_ ? static_cast<float>(part_->first) / w : 1.0f,
                             part_ ? static_cast<float>(part_->second) / h : 1.0f, 0.5f / w, 0.5f / h};
    // Queue writes land before command buffers submitted later, so a part changed between
    // recording and submitting a frame would alter that frame's upscale.
    wgpuQueueWriteBuffer(gpu.queue.get(), part_buffer_.get(), 0, extent, sizeof extent);
}

void Presenter::upscale(WGPUCommandEncoder encoder, WGPUTextureView surface_view) {
    if (!capped_bind_group_ || !surface_view) return;
    // No clear: the triangle covers the surface, and a software GPU would write it twice.
    RenderPass pass = begin_color_pass(encoder, surface_view, "vesmarin-upscale", std::nullopt);
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, capped_bind_group_.get(), 0, nullptr);
    // No vertex buffer is bound; the vertex shader has to make the three corners from the vertex
    // index.
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());
}

void Presenter::release_frame() {
    held_ = false;
    frame_view_.reset();
    frame_texture_.reset();
}

bool Presenter::try_acquire(Gpu& gpu, WGPUSurfaceGetCurrentTextureStatus& status) {
    WGPUSurfaceTexture st = WGPU_SURFACE_TEXTURE_INIT;
    wgpuSurfaceGetCurrentTexture(gpu.surface.get(), &st);
    status = st.status;
    // Ownership is taken before the status is checked, so a texture that came with a failing
    // status is released on return.
    Texture texture{st.texture};
    if (status != WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal &&
        status != WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal)
        return false;
    if (!texture) return false;
    frame_view_.reset(wgpuTextureCreateView(texture.get(), nullptr));
    frame_texture_ = std::move(texture);
    return static_cast<bool>(frame_view_);
}

// The earlier frame is presented first, because a surface has one current texture at a time. The
// view returned is borrowed and lasts until the frame or target is released; nullopt means there
// is nothing to draw into this time.
std::optional<WGPUTextureView> Presenter::acquire(Gpu& gpu) {
    deliver(gpu);
    if (!gpu.surface || !configured_) {
        surface_trouble_ = true;
        return std::nullopt;
    }
    WGPUSurfaceGetCurrentTextureStatus status{};
    bool ok = try_acquire(gpu, status);
    // Other failures, such as a timeout, skip the frame without configuring again.
    if (!ok && (status == WGPUSurfaceGetCurrentTextureStatus_Outdated || status == WGPUSurfaceGetCurrentTextureStatus_Lost)) {
        // The window changed under the surface (or the swapchain went away): configure it
        // again at the size we know and try once more.
        settings_ = configure_surface(gpu, settings_.width, settings_.height, choice_, settings_.latency);
        if (!settings_.usable) {
            configured_ = false;
            surface_gone_ = true;
            surface_trouble_ = true;
            return std::nullopt;
        }
        ok = try_acquire(gpu, status);
    }
    if (!ok) {
        surface_trouble_ = true;
        return std::nullopt;
    }
    // The surface view stays in frame_view_, where finish finds it as the destination of the
    // upscale.
    if (intermediate()) return capped_view_.get();
    return frame_view_.get();
}

// Record this after the passes that draw the picture, since the upscale samples what they left in
// the target. Frames drawn straight to the surface need nothing here.
void Presenter::finish(Gpu&, WGPUCommandEncoder encoder) {
    if (intermediate() && frame_view_) upscale(encoder, frame_view_.get());
}

// Gives the surface itself while a part is set, so overlays can be drawn at full surface size.
// Draw them after finish, whose triangle would otherwise cover them.
std::optional<WGPUTextureView> Presenter::overlay_target() {
    if (part_ && frame_view_) return frame_view_.get();
    return std::nullopt;
}

// The frame's commands must be submitted before the next acquire or configure, where the held
// texture is really presented.
void Presenter::present(Gpu& gpu) {
    held_ = frame_texture_ && gpu.surface;
    if (!held_) release_frame();
}

// A frame that was acquired but not passed to present is released unseen. A second call does
// nothing, as held_ is already cleared.
void Presenter::deliver(Gpu& gpu) {
    if (held_ && frame_texture_ && gpu.surface) wgpuSurfacePresent(gpu.surface.get());
    held_ = false;
    release_frame();
}

}  // namespace vesmarin
