/*
 * Draws the marbled tray on the GPU from vertex, contour and state buffers it is handed. Compute
 * passes rasterize the contours into per-pixel buffers, plant seeds and spread them by a jump
 * flood; a full-screen draw then shades each pixel from the results. The constructor builds
 * pipelines that do not depend on size, and resize builds the buffers and bind groups that do, so
 * nothing is encoded before a resize has succeeded. Each frame needs encode_raster before the
 * shade draw, with the same ping. Each upload of the view record marks the paper buffer stale, and
 * the next encoding redoes it.
 */
#include "tray_render.hpp"

#include "marbling.hpp"
#include "shaders.hpp"
#include "vesmarin/app.hpp"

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
// Each of these arrays fills one 16-byte slot of the view record, so unused places stay as zeros
// to keep the four-float shape.
constexpr std::array<float, 4> SURFACE{0.1f, 0.06f, 0.0f, 0.0f};
constexpr std::array<float, 4> TEXTURE{0.05f, 0.07f, 0.08f, 0.0f};
constexpr float LIGHT_X = 0.035f;

constexpr uint32_t TILE = 8;                // seed, paper, "reach" tiles: 8 x 8
// The workgroups of seeding and of the flood are 16 x 16: a software GPU pays a fixed cost
// per workgroup that outweighs these passes' own work at 8 x 8.
constexpr uint32_t FLOOD_GROUP = 16;
constexpr uint32_t SWEEP_WORKGROUP = 64;    // one invocation per row

// CopyDst is needed because encode_raster_pass clears several of these buffers with
// wgpuCommandEncoderClearBuffer, which rejects a buffer without it.
constexpr WGPUBufferUsage TARGET_BUFFER_USAGE =
    WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;

// Rounds up so a partly filled last workgroup still covers the edge: 900 pixels in groups of 16
// give (900 + 15) / 16 = 57, not 56. A count of zero gives zero groups.
uint32_t groups(uint64_t count, uint32_t size) { return static_cast<uint32_t>((count + size - 1) / size); }

// Packs the floats one after another from offset, in the host's byte order. Nothing checks the end
// of the array, so the caller must keep offset + 4 * values.size() within VIEW_BYTES.
void put_floats(std::array<uint8_t, VIEW_BYTES>& bytes, size_t offset, std::initializer_list<float> values) {
    for (float v : values) {
        std::memcpy(bytes.data() + offset, &v, sizeof v);
        offset += sizeof v;
    }
}

std::array<float, 4> linear_colour(const Srgb8& c) {
    return {static_cast<float>(srgb_to_linear(c[0])), static_cast<float>(srgb_to_linear(c[1])),
            static_cast<float>(srgb_to_linear(c[2])), 1.0f};
}

// The jump buffer of a stride: buffer k holds stride 2^(k-1), so stride s is in buffer
// floor(log2 s) + 1.
uint32_t jump_index(int32_t stride) { return static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(stride))); }

// A min_size of 0 leaves the size check to each dispatch or draw; a nonzero one makes WebGPU check
// it once, when the bind group is created.
WGPUBindGroupLayoutEntry buffer_entry(uint32_t binding, WGPUShaderStage visibility, WGPUBufferBindingType type,
                                      uint64_t min_size = 0) {
    WGPUBindGroupLayoutEntry e{};
    e.binding = binding;
    e.visibility = visibility;
    e.buffer.type = type;
    e.buffer.minBindingSize = min_size;
    return e;
}

// Integer textures cannot be filtered, so the shader has to load texels by coordinate rather than
// sample them.
WGPUBindGroupLayoutEntry sampled_uint_entry(uint32_t binding, WGPUShaderStage visibility) {
    WGPUBindGroupLayoutEntry e{};
    e.binding = binding;
    e.visibility = visibility;
    e.texture.sampleType = WGPUTextureSampleType_Uint;
    e.texture.viewDimension = WGPUTextureViewDimension_2D;
    e.texture.multisampled = false;
    return e;
}

// The R32Uint format here must equal the format of the "seeds" texture made in build_targets, or
// creating the bind groups fails.
WGPUBindGroupLayoutEntry storage_texture_entry(uint32_t binding, WGPUShaderStage visibility) {
    WGPUBindGroupLayoutEntry e{};
    e.binding = binding;
    e.visibility = visibility;
    e.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
    e.storageTexture.format = WGPUTextureFormat_R32Uint;
    e.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
    return e;
}

// Lets callers write the entries inline. The list's storage lives until the call's full expression
// ends, so the span over it must not be kept beyond that.
vesmarin::BindGroupLayout make_layout(WGPUDevice device, const char* label,
                                      std::initializer_list<WGPUBindGroupLayoutEntry> entries) {
    return vesmarin::make_layout(device, label, std::span(entries.begin(), entries.size()));
}

using vesmarin::bind_buffer;
using vesmarin::bind_view;
using vesmarin::make_compute;
using vesmarin::make_pipeline_layout;

vesmarin::BindGroup make_bind_group(WGPUDevice device, const char* label, WGPUBindGroupLayout layout,
                                    std::initializer_list<WGPUBindGroupEntry> entries) {
    return vesmarin::make_bind_group(device, label, layout, std::span(entries.begin(), entries.size()));
}

// The caller must end the returned pass itself. The label also names the pass to the timer; when
// timestamp_writes yields nothing, the pass runs untimed.
vesmarin::ComputePass begin_compute(WGPUCommandEncoder encoder, const char* label, vesmarin::GpuTimer* timer) {
    auto writes = vesmarin::timestamp_writes(timer, label);
    WGPUComputePassDescriptor d = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
    d.label = sv(label);
    // The descriptor only points at writes, which therefore has to stay alive until the begin call
    // below has returned.
    if (writes) d.timestampWrites = &*writes;
    return vesmarin::ComputePass{wgpuCommandEncoderBeginComputePass(encoder, &d)};
}

}  // namespace

// Standard sRGB decoding to the range 0 to 1. The threshold falls between channels 10 (0.0392,
// divided by 12.92) and 11 (0.0431, through the power curve).
double srgb_to_linear(uint8_t channel) {
    double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Lays out the uniform record that the raster and shade modules bind at 0. Offsets are in bytes
// and must match the shaders' struct: size and time at 0, the base colour at 16, eight inks from
// 32, the look constants from 160, and light and flags at 208, ending at 224. Width and height are
// raised to at least 1, so a shader dividing by them never meets zero.
std::array<uint8_t, VIEW_BYTES> view_record(uint32_t width, uint32_t height, double time, const TrayLook& look) {
    width = std::max<uint32_t>(width, 1);
    height = std::max<uint32_t>(height, 1);
    std::array<uint8_t, VIEW_BYTES> bytes{};
    put_floats(bytes, 0, {static_cast<float>(width), static_cast<float>(height),
                          static_cast<float>(std::min(width, height)), static_cast<float>(time)});
    auto base = linear_colour(look.base);
    put_floats(bytes, 16, {base[0], base[1], base[2], base[3]});
    // Inks repeat to fill the eight slots: with three inks, slots 0 to 7 hold inks 0, 1, 2, 0, 1,
    // 2, 0, 1. Inks past the eighth are not uploaded.
    for (size_t i = 0; i < 8; ++i) {
        // Every slot a contour's look can name finds a colour; a palette without inks
        // (which the program never has) shows the bare tray instead of dividing by zero.
        auto c = look.inks.empty() ? base : linear_colour(look.inks[i % look.inks.size()]);
        put_floats(bytes, 32 + 16 * i, {c[0], c[1], c[2], c[3]});
    }
    put_floats(bytes, 160, {LOOK[0], LOOK[1], LOOK[2], LOOK[3]});
    put_floats(bytes, 176, {SURFACE[0], SURFACE[1], SURFACE[2], SURFACE[3]});
    put_floats(bytes, 192, {TEXTURE[0], TEXTURE[1], TEXTURE[2], TEXTURE[3]});
    // The two switches travel as 1.0 or 0.0 because the whole record is made of floats.
    put_floats(bytes, 208, {LIGHT_X, look.lines ? 1.0f : 0.0f, look.claims ? 1.0f : 0.0f, 0.0f});
    return bytes;
}

// The queue copies the bytes during the call, so the local array may go away afterwards. The new
// record is seen by command buffers submitted after this write, including ones already encoded.
void write_view(WGPUQueue queue, WGPUBuffer view, uint32_t width, uint32_t height, double time,
                const TrayLook& look) {
    auto bytes = view_record(width, height, time, look);
    wgpuQueueWriteBuffer(queue, view, 0, bytes.data(), bytes.size());
}

// One 32-bit counter per row, padded to a multiple of 16 bytes: 900 rows take 3600 bytes, 901 rows
// take 3604 padded to 3616. build_targets sizes the buffer with this and encode_raster_pass clears
// exactly this much, so both must keep using it.
uint64_t overflow_counter_bytes(uint32_t height) { return (4ull * height + 15) / 16 * 16; }

// Builds everything that is independent of the tray's size. The buffers passed in are bound again
// on each rebuild of the targets, so they must stay usable for as long as resize may be called.
// Failures do not throw: the error scope gathers them into build_error_, which keeps resize from
// building targets.
TrayRenderer::TrayRenderer(vesmarin::Gpu& gpu, std::array<WGPUBuffer, 2> vertices, WGPUBuffer contours,
                           WGPUBuffer state, uint32_t vertex_capacity)
    : gpu_(gpu), vertices_(vertices), contours_(contours), state_(state), vertex_capacity_(vertex_capacity) {
    WGPUDevice device = gpu_.device.get();
    WGPUQueue queue = gpu_.queue.get();
    vesmarin::ErrorScope scope(gpu_);

    view_ = vesmarin::create_buffer(device, "view", VIEW_BYTES, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    // The strides are written once and chosen later by bind group, so no uniform changes between
    // flood passes. Buffer 0 is special-cased because 1 << -1 is undefined; jump_index never picks
    // it for a positive stride. Stride 4, for example, has bit width 3, and buffer 3 holds 1 << 2
    // = 4.
    for (uint32_t k = 0; k < JUMP_BUFFERS; ++k) {
        jump_[k] = vesmarin::create_buffer(device, "jump", 16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
        int32_t stride[4] = {k == 0 ? 1 : 1 << (k - 1), 0, 0, 0};
        wgpuQueueWriteBuffer(queue, jump_[k].get(), 0, stride, sizeof stride);
    }

    const auto compute = WGPUShaderStage_Compute;
    const auto fragment = WGPUShaderStage_Fragment;

    // Rasterization.
    raster_module_ = vesmarin::create_shader(device, "raster", shader_text("raster"));
    // Binding numbers are shared by the entry points of the raster module, so a number means the
    // same resource in each of its layouts. Events, margins and overflow are writable here at 6, 7
    // and 9, and the sweep reads them through separate read-only bindings 12, 13 and 14.
    raster_layout_ = make_layout(device, "raster",
                                 {buffer_entry(0, compute, WGPUBufferBindingType_Uniform, VIEW_BYTES),
                                  buffer_entry(1, compute, WGPUBufferBindingType_ReadOnlyStorage),
                                  buffer_entry(2, compute, WGPUBufferBindingType_ReadOnlyStorage),
                                  buffer_entry(3, compute, WGPUBufferBindingType_Storage),
                                  buffer_entry(4, compute, WGPUBufferBindingType_ReadOnlyStorage, 32),
                                  storage_texture_entry(5, compute),
                                  buffer_entry(6, compute, WGPUBufferBindingType_Storage),
                                  buffer_entry(7, compute, WGPUBufferBindingType_Storage),
                                  buffer_entry(8, compute, WGPUBufferBindingType_Storage),
                                  buffer_entry(9, compute, WGPUBufferBindingType_Storage)});
    raster_pipeline_layout_ = make_pipeline_layout(device, "raster", raster_layout_.get());
    measure_ = make_compute(device, raster_pipeline_layout_.get(), raster_module_.get(), "measure");
    rasterize_ = make_compute(device, raster_pipeline_layout_.get(), raster_module_.get(), "rasterize");
    raster_arguments_ = vesmarin::create_buffer(
        device, "raster arguments", 16,
        WGPUBufferUsage_Storage | WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
    // The first three words are the workgroup counts of an indirect dispatch; starting at 0, 1, 1
    // they dispatch nothing until `size` has run. The fourth lies beyond what the dispatch reads
    // and carries the vertex capacity to the shader.
    const uint32_t arguments[4] = {0, 1, 1, vertex_capacity_};
    wgpuQueueWriteBuffer(queue, raster_arguments_.get(), 0, arguments, sizeof arguments);
    // The arguments buffer has a bind group of its own because WebGPU refuses a dispatch that uses
    // one buffer both as indirect arguments and as writable storage. Adding it to the raster
    // layout would break measure and rasterize.
    sizes_layout_ = make_layout(device, "raster sizes",
                                {buffer_entry(4, compute, WGPUBufferBindingType_ReadOnlyStorage, 32),
                                 buffer_entry(11, compute, WGPUBufferBindingType_Storage, 16)});
    sizes_pipeline_layout_ = make_pipeline_layout(device, "raster sizes", sizes_layout_.get());
    sizes_ = make_compute(device, sizes_pipeline_layout_.get(), raster_module_.get(), "size");
    sizes_group_ = make_bind_group(device, "raster sizes", sizes_layout_.get(),
                                   {bind_buffer(4, state_), bind_buffer(11, raster_arguments_.get())});
    // One layout serves both `seed` and `reachable`, so the two dispatches can run back to back on
    // the same bind group.
    seed_layout_ = make_layout(device, "seed",
                               {buffer_entry(0, compute, WGPUBufferBindingType_Uniform, VIEW_BYTES),
                                buffer_entry(3, compute, WGPUBufferBindingType_Storage),
                                storage_texture_entry(5, compute),
                                buffer_entry(10, compute, WGPUBufferBindingType_Storage),
                                buffer_entry(15, compute, WGPUBufferBindingType_Storage)});
    seed_pipeline_layout_ = make_pipeline_layout(device, "seed", seed_layout_.get());
    seed_ = make_compute(device, seed_pipeline_layout_.get(), raster_module_.get(), "seed");
    reachable_ = make_compute(device, seed_pipeline_layout_.get(), raster_module_.get(), "reachable");
    sweep_layout_ = make_layout(device, "sweep",
                                {buffer_entry(0, compute, WGPUBufferBindingType_Uniform, VIEW_BYTES),
                                 buffer_entry(8, compute, WGPUBufferBindingType_Storage),
                                 buffer_entry(12, compute, WGPUBufferBindingType_ReadOnlyStorage),
                                 buffer_entry(13, compute, WGPUBufferBindingType_ReadOnlyStorage),
                                 buffer_entry(14, compute, WGPUBufferBindingType_ReadOnlyStorage)});
    sweep_pipeline_layout_ = make_pipeline_layout(device, "sweep", sweep_layout_.get());
    sweep_ = make_compute(device, sweep_pipeline_layout_.get(), raster_module_.get(), "sweep");

    // Jump flood.
    flood_module_ = vesmarin::create_shader(device, "flood", shader_text("flood"));
    // Both flood pipelines use this layout, so each pass binds the whole set, including whichever
    // output its entry point leaves alone.
    flood_layout_ = make_layout(device, "flood",
                                {buffer_entry(0, compute, WGPUBufferBindingType_Uniform, 16),
                                 buffer_entry(1, compute, WGPUBufferBindingType_ReadOnlyStorage),
                                 buffer_entry(2, compute, WGPUBufferBindingType_Storage),
                                 storage_texture_entry(3, compute),
                                 buffer_entry(4, compute, WGPUBufferBindingType_ReadOnlyStorage)});
    flood_pipeline_layout_ = make_pipeline_layout(device, "flood", flood_layout_.get());
    flood_ = make_compute(device, flood_pipeline_layout_.get(), flood_module_.get(), "main");
    flood_last_ = make_compute(device, flood_pipeline_layout_.get(), flood_module_.get(), "last");

    // Shading.
    shade_module_ = vesmarin::create_shader(device, "shade", shader_text("shade"));
    shade_layout_ = make_layout(
        device, "shade",
        {buffer_entry(0, WGPUShaderStage_Vertex | fragment, WGPUBufferBindingType_Uniform, VIEW_BYTES),
         buffer_entry(1, fragment, WGPUBufferBindingType_ReadOnlyStorage),
         buffer_entry(2, fragment, WGPUBufferBindingType_ReadOnlyStorage), sampled_uint_entry(3, fragment),
         buffer_entry(4, fragment, WGPUBufferBindingType_ReadOnlyStorage),
         buffer_entry(5, fragment, WGPUBufferBindingType_ReadOnlyStorage),
         buffer_entry(6, fragment, WGPUBufferBindingType_ReadOnlyStorage)});
    shade_pipeline_layout_ = make_pipeline_layout(device, "shade", shade_layout_.get());
    // The `paper` entry point lives in the shade module: it writes the paper buffer at binding 7,
    // while the fragment stage reads the same buffer at 6 as read-only.
    paper_layout_ = make_layout(device, "paper",
                                {buffer_entry(0, compute, WGPUBufferBindingType_Uniform, VIEW_BYTES),
                                 buffer_entry(7, compute, WGPUBufferBindingType_Storage)});
    paper_pipeline_layout_ = make_pipeline_layout(device, "paper", paper_layout_.get());
    paper_ = make_compute(device, paper_pipeline_layout_.get(), shade_module_.get(), "paper");

    shade_ = vesmarin::make_full_screen_pipeline(device, "shade", shade_pipeline_layout_.get(), shade_module_.get(),
                                                 "vertexMain", "fragmentMain", gpu_.format);

    // The scope must close after the last pipeline is made, or later failures would go unrecorded.
    // An empty string means success, which is what resize tests.
    build_error_ = scope.close().describe(NO_ROOM, "the tray's shaders could not be built: ");
    write_current_view(0.0);
}

// The paper pass binds the view record, so any upload makes its stored result out of date. The
// suvo:: prefix is required: inside the class, the member write_view hides the free function.
void TrayRenderer::write_current_view(double time) {
    paper_stale_ = true;
    suvo::write_view(gpu_.queue.get(), view_.get(), width_, height_, time, look_);
}

// The look is kept so that a later resize can upload it again without being given it.
void TrayRenderer::write_view(const TrayLook& look, double time) {
    look_ = look;
    write_current_view(time);
}

// Returns true when the targets had to be rebuilt, whether or not that succeeded; error() tells
// the outcome. Missing targets count as a reason, so a failed build is tried again on the next
// call even at the same size. The new size is stored first because build_targets and the view
// upload both read it.
bool TrayRenderer::resize(uint32_t width, uint32_t height, double time) {
    width = std::max<uint32_t>(width, 1);
    height = std::max<uint32_t>(height, 1);
    bool rebuild = !targets_ || width != width_ || height != height_;
    width_ = width;
    height_ = height;
    if (rebuild) {
        targets_.reset();  // drop the old targets before making the new ones
        // Targets built on broken pipelines would only carry the fault into a submit.
        if (build_error_.empty()) build_targets();
    }
    write_current_view(time);
    return rebuild;
}

// Assembles all size-dependent resources in a local and moves it into targets_ only if the scope
// caught no error, so targets_ is either complete or empty. Expects width_ and height_ to be at
// least 1, which resize ensures.
void TrayRenderer::build_targets() {
    WGPUDevice device = gpu_.device.get();
    // Widened to 64 bits so the byte counts below cannot wrap: at 16384 x 16384 the paper buffer's
    // 16 * w * h is 2^32, which would become 0 in 32 bits.
    const uint64_t w = width_, h = height_;
    vesmarin::ErrorScope scope(gpu_);
    RasterTargets t;
    t.width = width_;
    t.height = height_;
    t.cells = vesmarin::create_buffer(device, "cells", 4 * CELL_WORDS * w * h, TARGET_BUFFER_USAGE);
    t.events = vesmarin::create_buffer(device, "events", 4 * EVENT_SLOTS * w * h, TARGET_BUFFER_USAGE);
    t.margins = vesmarin::create_buffer(device, "margins", 4 * MARGIN_SLOTS * h, TARGET_BUFFER_USAGE);
    t.regions = vesmarin::create_buffer(device, "regions", 4 * w * h, TARGET_BUFFER_USAGE);
    // The row counters come first, then room for SPILLED_PER_ROW pairs of 8 bytes for each row.
    // The padded counter block fixes where the pairs start.
    t.overflow = vesmarin::create_buffer(device, "overflow", overflow_counter_bytes(height_) + 8 * SPILLED_PER_ROW * h,
                                         TARGET_BUFFER_USAGE);
    t.paper = vesmarin::create_buffer(device, "paper", 16 * w * h, TARGET_BUFFER_USAGE);
    {
        WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
        d.label = sv("seeds");
        // The compute passes write this texture through the storage binding and the shade pass
        // reads it as a sampled one, so both usages are needed.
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
    // One word per 8 x 8 tile, with partial tiles at the edges counted: 1440 x 900 pixels make 180
    // x 113 = 20340 tiles, or 81360 bytes.
    t.reach = vesmarin::create_buffer(device, "reach", 4ull * groups(w, TILE) * groups(h, TILE), TARGET_BUFFER_USAGE);
    WGPUTextureView seeds_a = t.seed_view.get();

    // Raster and shade exist twice, differing only in which of the two vertex buffers they bind;
    // ping selects the pair, so switching buffers needs no new bind groups.
    for (size_t i = 0; i < 2; ++i) {
        t.raster[i] = make_bind_group(
            device, "raster", raster_layout_.get(),
            {bind_buffer(0, view_.get()), bind_buffer(1, vertices_[i]), bind_buffer(2, contours_),
             bind_buffer(3, t.cells.get()), bind_buffer(4, state_), bind_view(5, seeds_a),
             bind_buffer(6, t.events.get()), bind_buffer(7, t.margins.get()), bind_buffer(8, t.regions.get()),
             bind_buffer(9, t.overflow.get())});
        t.shade[i] = make_bind_group(device, "shade", shade_layout_.get(),
                                     {bind_buffer(0, view_.get()), bind_buffer(1, vertices_[i]),
                                      bind_buffer(2, contours_), bind_view(3, seeds_a),
                                      bind_buffer(4, t.cells.get()), bind_buffer(5, t.regions.get()),
                                      bind_buffer(6, t.paper.get())});
    }
    // Binding 10 is spread[0], the same buffer the first flood pass reads, so the seeding feeds
    // the flood directly.
    t.seed = make_bind_group(device, "seed", seed_layout_.get(),
                             {bind_buffer(0, view_.get()), bind_buffer(3, t.cells.get()), bind_view(5, seeds_a),
                              bind_buffer(10, t.spread[0].get()), bind_buffer(15, t.reach.get())});
    t.sweep = make_bind_group(device, "sweep", sweep_layout_.get(),
                              {bind_buffer(0, view_.get()), bind_buffer(8, t.regions.get()),
                               bind_buffer(12, t.events.get()), bind_buffer(13, t.margins.get()),
                               bind_buffer(14, t.overflow.get())});
    t.paper_writer = make_bind_group(device, "paper", paper_layout_.get(),
                                     {bind_buffer(0, view_.get()), bind_buffer(7, t.paper.get())});
    // Pass n (1-based) reads the first buffer and writes the second when n is odd, the
    // other way when even; the sixth pass writes seeds texture A instead (its buffer
    // binding, the first buffer, stays untouched).
    for (size_t n = 0; n < FLOOD_STRIDES.size(); ++n) {
        // n counts from 0 while the passes count from 1, so n = 0 is pass 1: it reads spread[0]
        // and writes spread[1]. Input and output must differ, since WebGPU rejects one buffer
        // bound as both read-only and writable in a dispatch.
        bool odd = n % 2 == 0;
        t.flood[n] = make_bind_group(device, "flood", flood_layout_.get(),
                                     {bind_buffer(0, jump_[jump_index(FLOOD_STRIDES[n])].get()),
                                      bind_buffer(1, t.spread[odd ? 0 : 1].get()),
                                      bind_buffer(2, t.spread[odd ? 1 : 0].get()), bind_view(3, seeds_a),
                                      bind_buffer(4, t.reach.get())});
    }
    char size[48];
    std::snprintf(size, sizeof size, "the tray's %ux%u buffers could not be made: ", width_, height_);
    targets_error_ = scope.close().describe(NO_ROOM, size);
    // A frame that used them would end in the GPU library's abort at submit; without
    // targets nothing is rasterized or shaded.
    if (targets_error_.empty()) targets_ = std::move(t);
}

// A build error takes precedence because it also prevents the targets from being built. Empty
// means neither step has recorded a failure.
const std::string& TrayRenderer::error() const { return build_error_.empty() ? targets_error_ : build_error_; }

// The order matters: the raster pass fills the seeds, the first spread buffer and the reach tiles
// that the flood starts from.
void TrayRenderer::encode_raster(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer, uint32_t ping) {
    encode_raster_pass(encoder, timer, ping);
    encode_flood(encoder, timer);
}

// Opens a compute pass of its own, so no other pass may be open on the encoder. The stale flag
// drops when the work is recorded, not when it runs: an encoder discarded without a submit would
// leave the old paper in use until the next view write.
void TrayRenderer::encode_paper(WGPUCommandEncoder encoder) {
    if (!targets_ || !paper_stale_) return;
    RasterTargets& t = *targets_;
    auto pass = begin_compute(encoder, "paper", nullptr);
    wgpuComputePassEncoderSetPipeline(pass.get(), paper_.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.paper_writer.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(t.width, TILE), groups(t.height, TILE), 1);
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
    // counters are cleared; the pairs beyond a counter are never read.
    wgpuCommandEncoderClearBuffer(encoder, t.cells.get(), 0, WGPU_WHOLE_SIZE);
    // Clears are encoder commands and are not allowed inside a pass, so all of them come before
    // begin_compute. They give each rasterization empty buffers instead of the last frame's
    // contents.
    wgpuCommandEncoderClearBuffer(encoder, t.events.get(), 0, WGPU_WHOLE_SIZE);
    wgpuCommandEncoderClearBuffer(encoder, t.margins.get(), 0, WGPU_WHOLE_SIZE);
    wgpuCommandEncoderClearBuffer(encoder, t.overflow.get(), 0, overflow_counter_bytes(t.height));
    wgpuCommandEncoderClearBuffer(encoder, t.reach.get(), 0, WGPU_WHOLE_SIZE);

    auto pass = begin_compute(encoder, "raster", timer);
    // Sized from the live vertex count, which only the GPU knows: `size` turns it into
    // workgroup counts that the two per-vertex dispatches read as their arguments.
    wgpuComputePassEncoderSetPipeline(pass.get(), sizes_.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, sizes_group_.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), 1, 1, 1);
    // Replaces the sizes group in slot 0, since the two layouts are incompatible. The low bit of
    // ping picks the vertex buffer, and the later shade draw must be given the same one.
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.raster[ping & 1].get(), 0, nullptr);
    wgpuComputePassEncoderSetPipeline(pass.get(), measure_.get());
    // Reads the three counts from byte 0 of the buffer `size` has just written; dispatches in one
    // pass see the storage writes of those before them.
    wgpuComputePassEncoderDispatchWorkgroupsIndirect(pass.get(), raster_arguments_.get(), 0);
    wgpuComputePassEncoderSetPipeline(pass.get(), rasterize_.get());
    wgpuComputePassEncoderDispatchWorkgroupsIndirect(pass.get(), raster_arguments_.get(), 0);
    // Seeding binds the cells the rasterization has filled, so it has to follow both indirect
    // dispatches.
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.seed.get(), 0, nullptr);
    wgpuComputePassEncoderSetPipeline(pass.get(), seed_.get());
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(t.width, FLOOD_GROUP), groups(t.height, FLOOD_GROUP), 1);
    wgpuComputePassEncoderSetPipeline(pass.get(), reachable_.get());
    // Rounds up twice, from pixels to tiles and then from tiles to workgroups of 8 x 8 tiles: 1440
    // x 900 gives 180 x 113 tiles and 23 x 15 workgroups.
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(groups(t.width, TILE), TILE),
                                             groups(groups(t.height, TILE), TILE), 1);
    wgpuComputePassEncoderSetPipeline(pass.get(), sweep_.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.sweep.get(), 0, nullptr);
    // Comes after rasterize because it reads the events, margins and overflow written there. With
    // 64 rows to a workgroup, 900 rows need 15.
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(t.height, SWEEP_WORKGROUP), 1, 1);
    wgpuComputePassEncoderEnd(pass.get());
}

// Runs the strides in order, each pass reading what the previous one wrote, as the bind groups
// alternate the two spread buffers. Recording them in another order would read stale buffers.
void TrayRenderer::encode_flood(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer) {
    if (!targets_) return;
    RasterTargets& t = *targets_;
    auto pass = begin_compute(encoder, "flood", timer);
    for (size_t n = 0; n < t.flood.size(); ++n) {
        const bool last = n + 1 == t.flood.size();
        // Only the final pass uses the `last` entry point, whose result goes to the seeds texture
        // that shading reads.
        wgpuComputePassEncoderSetPipeline(pass.get(), last ? flood_last_.get() : flood_.get());
        wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.flood[n].get(), 0, nullptr);
        wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(t.width, FLOOD_GROUP), groups(t.height, FLOOD_GROUP),
                                                 1);
    }
    wgpuComputePassEncoderEnd(pass.get());
}

// Records into a pass the caller has opened, whose colour format must match gpu_.format. Without
// targets it draws nothing, leaving whatever the pass was cleared to.
void TrayRenderer::encode_shade(WGPURenderPassEncoder pass, uint32_t ping) {
    if (!targets_) return;
    wgpuRenderPassEncoderSetPipeline(pass, shade_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 0, targets_->shade[ping & 1].get(), 0, nullptr);
    // Three vertices make a single triangle covering the screen; no vertex buffer is bound, so the
    // vertex stage derives them from the index.
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

// Returns the pass still open after the shade draw, so the caller can draw on top and must end it
// before finishing the encoder.
vesmarin::RenderPass TrayRenderer::begin_shade_pass(WGPUCommandEncoder encoder, WGPUTextureView target,
                                                    vesmarin::GpuTimer* timer, uint32_t ping) {
    // Must precede the render pass, since a compute pass cannot start inside one. If encode_raster
    // has already refreshed the paper, this records nothing.
    encode_paper(encoder);
    WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    color.view = target;
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
    // Opaque black shows only when there are no targets to shade from; otherwise the full-screen
    // draw covers it.
    color.clearValue = {0.0, 0.0, 0.0, 1.0};
    auto writes = vesmarin::timestamp_writes(timer, "shade");
    WGPURenderPassDescriptor d = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    d.label = sv("shade");
    d.colorAttachmentCount = 1;
    d.colorAttachments = &color;
    if (writes) d.timestampWrites = &*writes;
    vesmarin::RenderPass pass{wgpuCommandEncoderBeginRenderPass(encoder, &d)};
    encode_shade(pass.get(), ping);
    return pass;
}

}  // namespace suvo
