// The tray renderer: the "view" record, the frame-size-dependent targets, and the order
// in which the raster pass, the jump flood and the shading run over them. Each pass's own
// pipelines and recording are in raster_pass.cpp, jump_flood.cpp and shade_pass.cpp.
#include "render/tray_renderer.hpp"

#include "render/pass_support.hpp"
#include "simulation/marbling.hpp"
#include "vesmarin/run/app.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace suvo {

using vesmarin::sv;

namespace {

// Look constants of the tray: tone between drops, rim darkening, rim width in pixels;
// vignette and sheen; speckle, mottle and streak.
constexpr std::array<float, 4> LOOK{0.05f, 0.16f, 2.2f, 0.0f};
constexpr std::array<float, 4> SURFACE{0.1f, 0.06f, 0.0f, 0.0f};
constexpr std::array<float, 4> TEXTURE{0.05f, 0.07f, 0.08f, 0.0f};
constexpr float LIGHT_X = 0.035f;

constexpr WGPUBufferUsage TARGET_BUFFER_USAGE =
    WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;

}  // namespace

std::array<uint8_t, VIEW_BYTES> view_record(uint32_t width, uint32_t height, double time, const TrayLook& look,
                                            const PictureFrame& picture) {
    width = std::max<uint32_t>(width, 1);
    height = std::max<uint32_t>(height, 1);
    // A frame that is no tile is its own whole picture.
    const uint32_t whole_width = picture.whole_width ? picture.whole_width : width;
    const uint32_t whole_height = picture.whole_height ? picture.whole_height : height;
    const PaletteColours colours = colour_slots(look.base, look.inks);
    ViewRecord v;
    v.size[0] = static_cast<float>(width);
    v.size[1] = static_cast<float>(height);
    v.scale = static_cast<float>(std::min(whole_width, whole_height));
    v.frame = {static_cast<float>(picture.x), static_cast<float>(picture.y), static_cast<float>(whole_width),
               static_cast<float>(whole_height)};
    v.detail = {picture.detail > 0.0f ? picture.detail : 1.0f, 0.0f, 0.0f, 0.0f};
    v.time = static_cast<float>(time);
    v.base = colours.base;
    v.colors = colours.colors;
    v.look = LOOK;
    v.surface = SURFACE;
    v.texture = TEXTURE;
    v.light = {LIGHT_X, look.lines ? 1.0f : 0.0f, look.claims ? 1.0f : 0.0f, 0.0f};
    return std::bit_cast<std::array<uint8_t, VIEW_BYTES>>(v);
}

void write_view(WGPUQueue queue, WGPUBuffer view, uint32_t width, uint32_t height, double time,
                const TrayLook& look) {
    auto bytes = view_record(width, height, time, look);
    wgpuQueueWriteBuffer(queue, view, 0, bytes.data(), bytes.size());
}

TrayRenderer::TrayRenderer(vesmarin::Gpu& gpu, std::array<WGPUBuffer, 2> vertices, WGPUBuffer contours,
                           WGPUBuffer state, uint32_t vertex_capacity)
    : gpu_(gpu), vertices_(vertices), contours_(contours), state_(state), vertex_capacity_(vertex_capacity) {
    WGPUDevice device = gpu_.device.get();
    // The passes are built inside this one scope, so a failure of any of them is caught
    // here and said in one line.
    vesmarin::ErrorScope scope(gpu_);

    view_ = vesmarin::create_buffer(device, "view", VIEW_BYTES, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    flood_ = JumpFlood(device);
    write_jumps();
    raster_ = RasterPass(device, gpu_.queue.get(), state_, vertex_capacity_);
    shade_ = ShadePass(device, gpu_.format);

    build_error_ = scope.close().describe(NO_ROOM, "the tray's shaders could not be built: ");
    write_current_view(0.0);
}

void TrayRenderer::write_current_view(double time) {
    paper_stale_ = true;
    needs_raster_ = true;
    picture_current_ = false;
    part_view_written_ = false;
    time_ = time;
    auto bytes = view_record(active_width_, active_height_, time, look_, picture_);
    wgpuQueueWriteBuffer(gpu_.queue.get(), view_.get(), 0, bytes.data(), bytes.size());
}

void TrayRenderer::write_jumps() { flood_.write_jumps(gpu_.queue.get(), active_width_, active_height_); }

bool TrayRenderer::set_active_size(uint32_t width, uint32_t height, double time) {
    width = std::clamp<uint32_t>(width, 1, width_);
    height = std::clamp<uint32_t>(height, 1, height_);
    if (width == active_width_ && height == active_height_) return false;
    active_width_ = width;
    active_height_ = height;
    write_jumps();
    write_current_view(time);
    return true;
}

void TrayRenderer::set_picture(const PictureFrame& picture, double time) {
    picture_ = picture;
    write_current_view(time);
}

void TrayRenderer::write_view(const TrayLook& look, double time) {
    look_ = look;
    write_current_view(time);
}

bool TrayRenderer::resize(uint32_t width, uint32_t height, double time) {
    width = std::max<uint32_t>(width, 1);
    height = std::max<uint32_t>(height, 1);
    bool rebuild = !targets_ || width != width_ || height != height_;
    width_ = width;
    height_ = height;
    active_width_ = width;
    active_height_ = height;
    write_jumps();
    if (rebuild) {
        targets_.reset();  // drop the old targets before making the new ones
        // Targets built on broken pipelines would only carry the fault into a submit.
        if (build_error_.empty()) build_targets();
    }
    write_current_view(time);
    return rebuild;
}

void TrayRenderer::build_targets() {
    WGPUDevice device = gpu_.device.get();
    const uint64_t w = width_, h = height_;
    vesmarin::ErrorScope scope(gpu_);
    RasterTargets t;
    t.width = width_;
    t.height = height_;
    // Every buffer counted as it is made: the memory the targets hold.
    const auto buffer = [&](const char* label, uint64_t size) {
        t.bytes += size;
        return vesmarin::create_buffer(device, label, size, TARGET_BUFFER_USAGE);
    };
    t.cells = buffer("cells", 4 * CELL_WORDS * w * h);
    t.events = buffer("events", 4 * EVENT_SLOTS * w * h);
    t.near = buffer("near", 4 * EVENT_SLOTS * w * h);
    t.margins = buffer("margins", 4 * MARGIN_SLOTS * h);
    t.regions = buffer("regions", 4 * w * h);
    t.overflow = buffer("overflow", overflow_counter_bytes(height_) + 8 * SPILLED_PER_ROW * h);
    t.paper = buffer("paper", 16 * w * h);
    {
        WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
        d.label = sv("seeds");
        d.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_StorageBinding | WGPUTextureUsage_CopySrc;
        d.dimension = WGPUTextureDimension_2D;
        d.size = {width_, height_, 1};
        d.format = WGPUTextureFormat_R32Uint;
        d.mipLevelCount = 1;
        d.sampleCount = 1;
        t.seeds.reset(wgpuDeviceCreateTexture(device, &d));
        t.bytes += 4 * w * h;
        t.seed_view.reset(wgpuTextureCreateView(t.seeds.get(), nullptr));
    }
    for (auto& spread : t.spread) spread = buffer("spread", 4 * w * h);
    t.picture = vesmarin::create_texture(
        device, "tray picture", width_, height_, gpu_.format,
        WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc);
    t.bytes += 4 * w * h;
    t.picture_view.reset(wgpuTextureCreateView(t.picture.get(), nullptr));
    picture_current_ = false;
    t.reach = buffer("reach", 4ull * groups(w, TILE) * groups(h, TILE));
    const TrayBuffers buffers = tray_buffers();
    raster_.bind(device, t, buffers);
    flood_.bind(device, t);
    shade_.bind(device, t, buffers);
    char size[48];
    std::snprintf(size, sizeof size, "the tray's %ux%u buffers could not be made: ", width_, height_);
    targets_error_ = scope.close().describe(NO_ROOM, size);
    // A frame that used them would end in the GPU library's abort at submit; without
    // targets nothing is rasterized or shaded.
    if (targets_error_.empty()) targets_ = std::move(t);
}

const std::string& TrayRenderer::error() const { return build_error_.empty() ? targets_error_ : build_error_; }

void TrayRenderer::encode_raster(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer, uint32_t ping) {
    if (!targets_) return;
    encode_raster_pass(encoder, timer, ping);
    encode_flood(encoder, timer);
    needs_raster_ = false;
}

void TrayRenderer::encode_paper(WGPUCommandEncoder encoder) {
    if (!targets_ || !paper_stale_) return;
    shade_.encode_paper(encoder, *targets_, active_width_, active_height_);
    paper_stale_ = false;
}

void TrayRenderer::encode_raster_pass(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer, uint32_t ping) {
    if (!targets_) return;
    if (part_view_written_) restore_frame_view();
    // Every view write asks for a rasterization, so a caller that records the shade draw
    // into a pass of its own still finds the paper current.
    encode_paper(encoder);
    raster_.encode(encoder, timer, *targets_, ping, active_width_, active_height_);
}

void TrayRenderer::encode_flood(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer) {
    if (!targets_) return;
    flood_.encode(encoder, timer, *targets_, active_width_, active_height_);
}

void TrayRenderer::encode_shade(WGPURenderPassEncoder pass, uint32_t ping) {
    if (!targets_) return;
    shade_.encode(pass, *targets_, ping, active_width_, active_height_);
}

void TrayRenderer::restore_frame_view() {
    auto bytes = view_record(active_width_, active_height_, time_, look_, picture_);
    wgpuQueueWriteBuffer(gpu_.queue.get(), view_.get(), 0, bytes.data(), bytes.size());
    write_jumps();
    part_view_written_ = false;
}

void TrayRenderer::ink_moved_in(const PixelBox& moved) {
    needs_raster_ = true;
    moved_ = moved_.joined(moved);
}

void TrayRenderer::encode_picture(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer, uint32_t ping) {
    if (!targets_) return;
    const bool same_size = picture_width_ == active_width_ && picture_height_ == active_height_;
    if (picture_current_ && same_size && !needs_raster_) return;
    const int32_t w = static_cast<int32_t>(active_width_), h = static_cast<int32_t>(active_height_);
    // A part is drawn only where everything else of the picture still holds: the same
    // view, the same size, ink that moved in a known box, and a frame that is the whole
    // picture (a tile of a print has a picture of its own).
    if (picture_current_ && same_size && !moved_everywhere_ && part_share_ > 0.0 && picture_.whole_width == 0 &&
        picture_.whole_height == 0) {
        const PixelBox kept = moved_.grown(static_cast<int32_t>(FLOOD_REACH) + 2).clamped(w, h);
        if (kept.empty()) {  // the ink moved outside the frame alone
            needs_raster_ = false;
            moved_ = {};
            return;
        }
        // The part is rasterized with the margin the flood needs, from a corner on the
        // flood's 8-pixel tiles as the whole frame's.
        PixelBox drawn = kept.grown(static_cast<int32_t>(FLOOD_REACH)).clamped(w, h);
        drawn.x0 -= drawn.x0 % static_cast<int32_t>(TILE);
        drawn.y0 -= drawn.y0 % static_cast<int32_t>(TILE);
        if (static_cast<double>(drawn.area()) <= part_share_ * static_cast<double>(int64_t{w} * h)) {
            encode_part(encoder, timer, ping, kept, drawn);
            return;
        }
    }
    encode_raster(encoder, timer, ping);
    vesmarin::RenderPass pass = begin_picture_pass(encoder, timer);
    shade_.encode(pass.get(), *targets_, ping, active_width_, active_height_);
    wgpuRenderPassEncoderEnd(pass.get());
    picture_current_ = true;
    picture_width_ = active_width_;
    picture_height_ = active_height_;
    moved_everywhere_ = false;
    moved_ = {};
    last_part_ = {};
    parts_since_whole_ = false;
    ++wholes_drawn_;
}

vesmarin::RenderPass TrayRenderer::begin_picture_pass(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer) {
    // No clear: the pixels outside what is shaded are the picture kept from before.
    auto writes = vesmarin::timestamp_writes(timer, "shade");
    return vesmarin::begin_color_pass(encoder, targets_->picture_view.get(), "shade", std::nullopt,
                                      writes ? &*writes : nullptr);
}

void TrayRenderer::encode_part(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer, uint32_t ping,
                               const PixelBox& kept, const PixelBox& drawn) {
    const uint32_t frame[4] = {static_cast<uint32_t>(drawn.x0), static_cast<uint32_t>(drawn.y0),
                               static_cast<uint32_t>(drawn.x1 - drawn.x0), static_cast<uint32_t>(drawn.y1 - drawn.y0)};
    const uint32_t keep[4] = {static_cast<uint32_t>(kept.x0), static_cast<uint32_t>(kept.y0),
                              static_cast<uint32_t>(kept.x1 - kept.x0), static_cast<uint32_t>(kept.y1 - kept.y0)};
    // The part is a frame of its own placed in the picture, as a tile of a print is: every
    // pixel computes with the values the whole would. Its shading draws at its place in
    // the kept picture and reads the whole picture's paper there.
    const PictureFrame place{frame[0], frame[1], active_width_, active_height_, picture_.detail};
    ViewRecord v = std::bit_cast<ViewRecord>(view_record(frame[2], frame[3], time_, look_, place));
    v.detail[1] = static_cast<float>(frame[0]);
    v.detail[2] = static_cast<float>(frame[1]);
    v.detail[3] = static_cast<float>(active_width_);
    wgpuQueueWriteBuffer(gpu_.queue.get(), view_.get(), 0, &v, sizeof v);
    flood_.write_jumps(gpu_.queue.get(), frame[2], frame[3]);
    part_view_written_ = true;

    raster_.encode(encoder, timer, *targets_, ping, frame[2], frame[3]);
    flood_.encode(encoder, timer, *targets_, frame[2], frame[3]);
    vesmarin::RenderPass pass = begin_picture_pass(encoder, timer);
    shade_.encode_part(pass.get(), *targets_, ping, frame, keep);
    wgpuRenderPassEncoderEnd(pass.get());
    needs_raster_ = false;
    moved_ = {};
    last_part_ = kept;
    ++parts_drawn_;
    parts_since_whole_ = true;
    part_pixels_ += static_cast<uint64_t>(drawn.area());
}

void TrayRenderer::encode_present(WGPURenderPassEncoder pass) {
    if (!targets_ || !picture_current_) return;
    shade_.encode_present(pass, *targets_, picture_width_, picture_height_);
}

vesmarin::RenderPass TrayRenderer::begin_shade_pass(WGPUCommandEncoder encoder, WGPUTextureView target,
                                                    vesmarin::GpuTimer* timer, uint32_t ping) {
    encode_paper(encoder);
    auto writes = vesmarin::timestamp_writes(timer, "shade");
    // No clear: the shade's triangle writes every pixel of the frame, and nothing reads
    // the target beyond it. A software GPU would clear the whole target first, sixteen
    // times the pixels of a frame at a quarter of the size.
    vesmarin::RenderPass pass =
        vesmarin::begin_color_pass(encoder, target, "shade", std::nullopt, writes ? &*writes : nullptr);
    encode_shade(pass.get(), ping);
    return pass;
}

}  // namespace suvo
