#include "render/tray_renderer.hpp"

#include "simulation/marbling.hpp"
#include "gpu/shaders.hpp"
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

using R = binding::Raster;
using F = binding::Flood;
using S = binding::Shade;
using vesmarin::bind_buffer;
using vesmarin::bind_view;
using vesmarin::buffer_entry;
using vesmarin::make_bind_group;
using vesmarin::make_compute;
using vesmarin::make_layout;
using vesmarin::make_pipeline_layout;

uint32_t groups(uint64_t count, uint32_t size) { return static_cast<uint32_t>((count + size - 1) / size); }

// The jump buffer of a stride: buffer k holds stride 2^(k-1), so stride s is in buffer
// floor(log2 s) + 1.
uint32_t jump_index(int32_t stride) { return static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(stride))); }

WGPUBindGroupLayoutEntry sampled_uint_entry(uint32_t binding, WGPUShaderStage visibility) {
    return vesmarin::texture_entry(binding, visibility, WGPUTextureSampleType_Uint);
}

WGPUBindGroupLayoutEntry storage_texture_entry(uint32_t binding, WGPUShaderStage visibility) {
    WGPUBindGroupLayoutEntry e{};
    e.binding = binding;
    e.visibility = visibility;
    e.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
    e.storageTexture.format = WGPUTextureFormat_R32Uint;
    e.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
    return e;
}

vesmarin::ComputePass begin_compute(WGPUCommandEncoder encoder, const char* label, vesmarin::GpuTimer* timer) {
    auto writes = vesmarin::timestamp_writes(timer, label);
    WGPUComputePassDescriptor d = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
    d.label = sv(label);
    if (writes) d.timestampWrites = &*writes;
    return vesmarin::ComputePass{wgpuCommandEncoderBeginComputePass(encoder, &d)};
}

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

uint64_t overflow_counter_bytes(uint32_t height) { return (4ull * height + 15) / 16 * 16; }

TrayRenderer::TrayRenderer(vesmarin::Gpu& gpu, std::array<WGPUBuffer, 2> vertices, WGPUBuffer contours,
                           WGPUBuffer state, uint32_t vertex_capacity)
    : gpu_(gpu), vertices_(vertices), contours_(contours), state_(state), vertex_capacity_(vertex_capacity) {
    WGPUDevice device = gpu_.device.get();
    WGPUQueue queue = gpu_.queue.get();
    vesmarin::ErrorScope scope(gpu_);

    view_ = vesmarin::create_buffer(device, "view", VIEW_BYTES, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    for (uint32_t k = 0; k < JUMP_BUFFERS; ++k)
        jump_[k] = vesmarin::create_buffer(device, "jump", 16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    write_jumps();

    const auto compute = WGPUShaderStage_Compute;
    const auto fragment = WGPUShaderStage_Fragment;
    constexpr uint64_t STATE_WORDS_READ = 32;  // `counts`: the first eight words of "state"

    // Rasterization.
    raster_module_ = vesmarin::create_shader(device, "raster", shader_text(Shader::Raster));
    const WGPUBindGroupLayoutEntry raster_entries[] = {
        buffer_entry(R::VIEW, compute, WGPUBufferBindingType_Uniform, VIEW_BYTES),
        buffer_entry(R::VERTICES, compute, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(R::CONTOURS, compute, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(R::CELLS, compute, WGPUBufferBindingType_Storage),
        buffer_entry(R::COUNTS, compute, WGPUBufferBindingType_ReadOnlyStorage, STATE_WORDS_READ),
        storage_texture_entry(R::FLOODED, compute),
        buffer_entry(R::EVENTS, compute, WGPUBufferBindingType_Storage),
        buffer_entry(R::MARGINS, compute, WGPUBufferBindingType_Storage),
        buffer_entry(R::REGIONS, compute, WGPUBufferBindingType_Storage),
        buffer_entry(R::OVERFLOW, compute, WGPUBufferBindingType_Storage)};
    raster_layout_ = make_layout(device, "raster", raster_entries);
    raster_pipeline_layout_ = make_pipeline_layout(device, "raster", raster_layout_.get());
    measure_ = make_compute(device, raster_pipeline_layout_.get(), raster_module_.get(), "measure");
    rasterize_ = make_compute(device, raster_pipeline_layout_.get(), raster_module_.get(), "rasterize");
    raster_arguments_ = vesmarin::create_buffer(
        device, "raster arguments", 16,
        WGPUBufferUsage_Storage | WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
    const uint32_t arguments[4] = {0, 1, 1, vertex_capacity_};
    wgpuQueueWriteBuffer(queue, raster_arguments_.get(), 0, arguments, sizeof arguments);
    const WGPUBindGroupLayoutEntry sizes_entries[] = {
        buffer_entry(R::COUNTS, compute, WGPUBufferBindingType_ReadOnlyStorage, STATE_WORDS_READ),
        buffer_entry(R::ARGUMENTS, compute, WGPUBufferBindingType_Storage, sizeof arguments)};
    sizes_layout_ = make_layout(device, "raster sizes", sizes_entries);
    sizes_pipeline_layout_ = make_pipeline_layout(device, "raster sizes", sizes_layout_.get());
    sizes_ = make_compute(device, sizes_pipeline_layout_.get(), raster_module_.get(), "size");
    const WGPUBindGroupEntry sizes_bindings[] = {bind_buffer(R::COUNTS, state_),
                                                 bind_buffer(R::ARGUMENTS, raster_arguments_.get())};
    sizes_group_ = make_bind_group(device, "raster sizes", sizes_layout_.get(), sizes_bindings);
    const WGPUBindGroupLayoutEntry seed_entries[] = {
        buffer_entry(R::VIEW, compute, WGPUBufferBindingType_Uniform, VIEW_BYTES),
        buffer_entry(R::CELLS_READ, compute, WGPUBufferBindingType_ReadOnlyStorage),
        storage_texture_entry(R::FLOODED, compute),
        buffer_entry(R::SEED_WORDS, compute, WGPUBufferBindingType_Storage),
        buffer_entry(R::REACH, compute, WGPUBufferBindingType_Storage),
        buffer_entry(R::TOUCHED, compute, WGPUBufferBindingType_Storage),
        buffer_entry(R::NEAR_COUNTER, compute, WGPUBufferBindingType_Storage, 16)};
    seed_layout_ = make_layout(device, "seed", seed_entries);
    seed_pipeline_layout_ = make_pipeline_layout(device, "seed", seed_layout_.get());
    seed_ = make_compute(device, seed_pipeline_layout_.get(), raster_module_.get(), "seed");
    reachable_ = make_compute(device, seed_pipeline_layout_.get(), raster_module_.get(), "reachable");
    near_arguments_ = vesmarin::create_buffer(device, "near arguments", 16,
                                              WGPUBufferUsage_Storage | WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst);
    const WGPUBindGroupLayoutEntry near_sizes_entries[] = {
        buffer_entry(R::NEAR_SIZES, compute, WGPUBufferBindingType_Storage, 16)};
    near_sizes_layout_ = make_layout(device, "near sizes", near_sizes_entries);
    near_sizes_pipeline_layout_ = make_pipeline_layout(device, "near sizes", near_sizes_layout_.get());
    near_sizes_ = make_compute(device, near_sizes_pipeline_layout_.get(), raster_module_.get(), "nearSize");
    const WGPUBindGroupEntry near_sizes_bindings[] = {bind_buffer(R::NEAR_SIZES, near_arguments_.get())};
    near_sizes_group_ = make_bind_group(device, "near sizes", near_sizes_layout_.get(), near_sizes_bindings);
    const WGPUBindGroupLayoutEntry gather_entries[] = {
        buffer_entry(R::VIEW, compute, WGPUBufferBindingType_Uniform, VIEW_BYTES),
        buffer_entry(R::CELLS_READ, compute, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(R::NEAR, compute, WGPUBufferBindingType_Storage),
        buffer_entry(R::NEAR_MORE, compute, WGPUBufferBindingType_Storage),
        buffer_entry(R::TOUCHED_READ, compute, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(R::NEAR_COUNT, compute, WGPUBufferBindingType_ReadOnlyStorage, 16)};
    gather_layout_ = make_layout(device, "gather", gather_entries);
    gather_pipeline_layout_ = make_pipeline_layout(device, "gather", gather_layout_.get());
    gather_ = make_compute(device, gather_pipeline_layout_.get(), raster_module_.get(), "gather");
    const WGPUBindGroupLayoutEntry sweep_entries[] = {
        buffer_entry(R::VIEW, compute, WGPUBufferBindingType_Uniform, VIEW_BYTES),
        buffer_entry(R::REGIONS, compute, WGPUBufferBindingType_Storage),
        buffer_entry(R::EVENT_SLOTS, compute, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(R::MARGIN_SLOTS, compute, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(R::SPILLS, compute, WGPUBufferBindingType_ReadOnlyStorage)};
    sweep_layout_ = make_layout(device, "sweep", sweep_entries);
    sweep_pipeline_layout_ = make_pipeline_layout(device, "sweep", sweep_layout_.get());
    sweep_ = make_compute(device, sweep_pipeline_layout_.get(), raster_module_.get(), "sweep");

    // Jump flood.
    flood_module_ = vesmarin::create_shader(device, "flood", shader_text(Shader::Flood));
    const WGPUBindGroupLayoutEntry flood_entries[] = {
        buffer_entry(F::JUMP, compute, WGPUBufferBindingType_Uniform, 16),
        buffer_entry(F::SEEDS, compute, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(F::SPREAD, compute, WGPUBufferBindingType_Storage),
        storage_texture_entry(F::FLOODED, compute),
        buffer_entry(F::REACH, compute, WGPUBufferBindingType_ReadOnlyStorage)};
    flood_layout_ = make_layout(device, "flood", flood_entries);
    flood_pipeline_layout_ = make_pipeline_layout(device, "flood", flood_layout_.get());
    flood_ = make_compute(device, flood_pipeline_layout_.get(), flood_module_.get(), "main");
    flood_last_ = make_compute(device, flood_pipeline_layout_.get(), flood_module_.get(), "last");

    // Shading.
    shade_module_ = vesmarin::create_shader(device, "shade", shader_text(Shader::Shade));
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
    const WGPUBindGroupLayoutEntry paper_entries[] = {
        buffer_entry(S::VIEW, compute, WGPUBufferBindingType_Uniform, VIEW_BYTES),
        buffer_entry(S::PAPER_OUT, compute, WGPUBufferBindingType_Storage)};
    paper_layout_ = make_layout(device, "paper", paper_entries);
    paper_pipeline_layout_ = make_pipeline_layout(device, "paper", paper_layout_.get());
    paper_ = make_compute(device, paper_pipeline_layout_.get(), shade_module_.get(), "paper");

    shade_ = vesmarin::make_render_pipeline(device, "shade", shade_pipeline_layout_.get(), shade_module_.get(),
                                            "vertexMain", "fragmentMain", gpu_.format);

    build_error_ = scope.close().describe(NO_ROOM, "the tray's shaders could not be built: ");
    write_current_view(0.0);
}

void TrayRenderer::write_current_view(double time) {
    paper_stale_ = true;
    needs_raster_ = true;
    auto bytes = view_record(active_width_, active_height_, time, look_, picture_);
    wgpuQueueWriteBuffer(gpu_.queue.get(), view_.get(), 0, bytes.data(), bytes.size());
}

void TrayRenderer::write_jumps() {
    for (uint32_t k = 0; k < JUMP_BUFFERS; ++k) {
        const int32_t pass[4] = {k == 0 ? 1 : 1 << (k - 1), static_cast<int32_t>(active_width_),
                                 static_cast<int32_t>(active_height_), 0};
        wgpuQueueWriteBuffer(gpu_.queue.get(), jump_[k].get(), 0, pass, sizeof pass);
    }
}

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
    t.cells = vesmarin::create_buffer(device, "cells", 4 * CELL_WORDS * w * h, TARGET_BUFFER_USAGE);
    t.events = vesmarin::create_buffer(device, "events", 4 * EVENT_SLOTS * w * h, TARGET_BUFFER_USAGE);
    t.near = vesmarin::create_buffer(device, "near", 4 * EVENT_SLOTS * w * h, TARGET_BUFFER_USAGE);
    t.margins = vesmarin::create_buffer(device, "margins", 4 * MARGIN_SLOTS * h, TARGET_BUFFER_USAGE);
    t.regions = vesmarin::create_buffer(device, "regions", 4 * w * h, TARGET_BUFFER_USAGE);
    t.overflow = vesmarin::create_buffer(device, "overflow", overflow_counter_bytes(height_) + 8 * SPILLED_PER_ROW * h,
                                         TARGET_BUFFER_USAGE);
    t.paper = vesmarin::create_buffer(device, "paper", 16 * w * h, TARGET_BUFFER_USAGE);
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
        t.seed_view.reset(wgpuTextureCreateView(t.seeds.get(), nullptr));
    }
    for (auto& buffer : t.spread) buffer = vesmarin::create_buffer(device, "spread", 4 * w * h, TARGET_BUFFER_USAGE);
    t.reach = vesmarin::create_buffer(device, "reach", 4ull * groups(w, TILE) * groups(h, TILE), TARGET_BUFFER_USAGE);
    WGPUTextureView seeds_a = t.seed_view.get();

    for (size_t i = 0; i < 2; ++i) {
        const WGPUBindGroupEntry raster[] = {
            bind_buffer(R::VIEW, view_.get()),         bind_buffer(R::VERTICES, vertices_[i]),
            bind_buffer(R::CONTOURS, contours_),       bind_buffer(R::CELLS, t.cells.get()),
            bind_buffer(R::COUNTS, state_),            bind_view(R::FLOODED, seeds_a),
            bind_buffer(R::EVENTS, t.events.get()),    bind_buffer(R::MARGINS, t.margins.get()),
            bind_buffer(R::REGIONS, t.regions.get()),  bind_buffer(R::OVERFLOW, t.overflow.get())};
        t.raster[i] = make_bind_group(device, "raster", raster_layout_.get(), raster);
        const WGPUBindGroupEntry shade[] = {
            bind_buffer(S::VIEW, view_.get()),        bind_buffer(S::VERTICES, vertices_[i]),
            bind_buffer(S::CONTOURS, contours_),      bind_view(S::SEEDS, seeds_a),
            bind_buffer(S::REGIONS, t.regions.get()),
            bind_buffer(S::PAPER_LOOK, t.paper.get()), bind_buffer(S::NEAR, t.events.get()),
            bind_buffer(S::NEAR_MORE, t.near.get())};
        t.shade[i] = make_bind_group(device, "shade", shade_layout_.get(), shade);
    }
    // The touched pixels are listed in the flood's second buffer, which its first pass
    // writes only after `gather` has read the list.
    const WGPUBindGroupEntry seed[] = {bind_buffer(R::VIEW, view_.get()),
                                       bind_buffer(R::CELLS_READ, t.cells.get()),
                                       bind_view(R::FLOODED, seeds_a),
                                       bind_buffer(R::SEED_WORDS, t.spread[0].get()),
                                       bind_buffer(R::REACH, t.reach.get()),
                                       bind_buffer(R::TOUCHED, t.spread[1].get()),
                                       bind_buffer(R::NEAR_COUNTER, near_arguments_.get())};
    t.seed = make_bind_group(device, "seed", seed_layout_.get(), seed);
    // The near lists go into "events" once the sweep has read its crossings.
    const WGPUBindGroupEntry gather[] = {bind_buffer(R::VIEW, view_.get()),
                                         bind_buffer(R::CELLS_READ, t.cells.get()),
                                         bind_buffer(R::NEAR, t.events.get()),
                                         bind_buffer(R::NEAR_MORE, t.near.get()),
                                         bind_buffer(R::TOUCHED_READ, t.spread[1].get()),
                                         bind_buffer(R::NEAR_COUNT, near_arguments_.get())};
    t.gather = make_bind_group(device, "gather", gather_layout_.get(), gather);
    const WGPUBindGroupEntry sweep[] = {bind_buffer(R::VIEW, view_.get()), bind_buffer(R::REGIONS, t.regions.get()),
                                        bind_buffer(R::EVENT_SLOTS, t.events.get()),
                                        bind_buffer(R::MARGIN_SLOTS, t.margins.get()),
                                        bind_buffer(R::SPILLS, t.overflow.get())};
    t.sweep = make_bind_group(device, "sweep", sweep_layout_.get(), sweep);
    const WGPUBindGroupEntry paper[] = {bind_buffer(S::VIEW, view_.get()), bind_buffer(S::PAPER_OUT, t.paper.get())};
    t.paper_writer = make_bind_group(device, "paper", paper_layout_.get(), paper);
    // Pass n (1-based) reads the first buffer and writes the second when n is odd, the
    // other way when even; the sixth pass writes seeds texture A instead (its buffer
    // binding, the first buffer, stays untouched).
    for (size_t n = 0; n < FLOOD_STRIDES.size(); ++n) {
        const bool odd = n % 2 == 0;
        const WGPUBindGroupEntry flood[] = {bind_buffer(F::JUMP, jump_[jump_index(FLOOD_STRIDES[n])].get()),
                                            bind_buffer(F::SEEDS, t.spread[odd ? 0 : 1].get()),
                                            bind_buffer(F::SPREAD, t.spread[odd ? 1 : 0].get()),
                                            bind_view(F::FLOODED, seeds_a), bind_buffer(F::REACH, t.reach.get())};
        t.flood[n] = make_bind_group(device, "flood", flood_layout_.get(), flood);
    }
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
    RasterTargets& t = *targets_;
    auto pass = begin_compute(encoder, "paper", nullptr);
    wgpuComputePassEncoderSetPipeline(pass.get(), paper_.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.paper_writer.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(active_width_, TILE), groups(active_height_, TILE), 1);
    wgpuComputePassEncoderEnd(pass.get());
    paper_stale_ = false;
}

void TrayRenderer::encode_raster_pass(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer, uint32_t ping) {
    if (!targets_) return;
    // Every view write asks for a rasterization, so a caller that records the shade draw
    // into a pass of its own still finds the paper current.
    encode_paper(encoder);
    RasterTargets& t = *targets_;
    // "regions" needs no clear: the sweep writes every pixel. Of "overflow" only the row
    // counters are cleared; the pairs beyond a counter are never read. The passes lay
    // their pixels out at the active size, so only that much of each buffer is in use:
    // a frame at a quarter of the size clears a sixteenth (whole, these are tens of MB).
    const uint64_t w = active_width_, h = active_height_;
    wgpuCommandEncoderClearBuffer(encoder, t.cells.get(), 0, 4 * CELL_WORDS * w * h);
    wgpuCommandEncoderClearBuffer(encoder, t.events.get(), 0, 4 * EVENT_SLOTS * w * h);
    wgpuCommandEncoderClearBuffer(encoder, t.margins.get(), 0, 4 * MARGIN_SLOTS * h);
    wgpuCommandEncoderClearBuffer(encoder, t.overflow.get(), 0, overflow_counter_bytes(active_height_));
    wgpuCommandEncoderClearBuffer(encoder, t.reach.get(), 0,
                                  4ull * groups(active_width_, TILE) * groups(active_height_, TILE));
    wgpuCommandEncoderClearBuffer(encoder, near_arguments_.get(), 0, WGPU_WHOLE_SIZE);

    auto pass = begin_compute(encoder, "raster", timer);
    // Sized from the live vertex count, which only the GPU knows: `size` turns it into
    // workgroup counts that the two per-vertex dispatches read as their arguments.
    wgpuComputePassEncoderSetPipeline(pass.get(), sizes_.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, sizes_group_.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), 1, 1, 1);
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.raster[ping & 1].get(), 0, nullptr);
    wgpuComputePassEncoderSetPipeline(pass.get(), measure_.get());
    wgpuComputePassEncoderDispatchWorkgroupsIndirect(pass.get(), raster_arguments_.get(), 0);
    wgpuComputePassEncoderSetPipeline(pass.get(), rasterize_.get());
    wgpuComputePassEncoderDispatchWorkgroupsIndirect(pass.get(), raster_arguments_.get(), 0);
    // The sweep reads the crossings in "events" before `seed` writes the near lists there.
    wgpuComputePassEncoderSetPipeline(pass.get(), sweep_.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.sweep.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(active_height_, SWEEP_WORKGROUP), 1, 1);
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.seed.get(), 0, nullptr);
    wgpuComputePassEncoderSetPipeline(pass.get(), seed_.get());
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(active_width_, FLOOD_GROUP),
                                             groups(active_height_, FLOOD_GROUP), 1);
    wgpuComputePassEncoderSetPipeline(pass.get(), reachable_.get());
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(groups(active_width_, TILE), TILE),
                                             groups(groups(active_height_, TILE), TILE), 1);
    // The near lists, over the touched pixels alone: sized on the GPU from their count.
    wgpuComputePassEncoderSetPipeline(pass.get(), near_sizes_.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, near_sizes_group_.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), 1, 1, 1);
    wgpuComputePassEncoderSetPipeline(pass.get(), gather_.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.gather.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroupsIndirect(pass.get(), near_arguments_.get(), 0);
    wgpuComputePassEncoderEnd(pass.get());
}

void TrayRenderer::encode_flood(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer) {
    if (!targets_) return;
    RasterTargets& t = *targets_;
    auto pass = begin_compute(encoder, "flood", timer);
    for (size_t n = 0; n < t.flood.size(); ++n) {
        const bool last = n + 1 == t.flood.size();
        wgpuComputePassEncoderSetPipeline(pass.get(), last ? flood_last_.get() : flood_.get());
        wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.flood[n].get(), 0, nullptr);
        wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(active_width_, FLOOD_GROUP),
                                                 groups(active_height_, FLOOD_GROUP), 1);
    }
    wgpuComputePassEncoderEnd(pass.get());
}

void TrayRenderer::encode_shade(WGPURenderPassEncoder pass, uint32_t ping) {
    if (!targets_) return;
    // A part of the target: the pass's pixels are the active frame's.
    if (active_width_ != width_ || active_height_ != height_) {
        wgpuRenderPassEncoderSetViewport(pass, 0.0f, 0.0f, static_cast<float>(active_width_),
                                         static_cast<float>(active_height_), 0.0f, 1.0f);
        wgpuRenderPassEncoderSetScissorRect(pass, 0, 0, active_width_, active_height_);
    }
    wgpuRenderPassEncoderSetPipeline(pass, shade_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 0, targets_->shade[ping & 1].get(), 0, nullptr);
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    if (active_width_ != width_ || active_height_ != height_) {
        wgpuRenderPassEncoderSetViewport(pass, 0.0f, 0.0f, static_cast<float>(width_), static_cast<float>(height_),
                                         0.0f, 1.0f);
        wgpuRenderPassEncoderSetScissorRect(pass, 0, 0, width_, height_);
    }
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
