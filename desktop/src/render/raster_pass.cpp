// The "raster" compute pass of the tray: its pipelines, its bind groups over the targets
// and its recording. Kept apart from the flood and the shading, which only read what it
// leaves in the targets.
#include "render/raster_pass.hpp"

#include "gpu/gpu_contract.hpp"
#include "gpu/shaders.hpp"
#include "render/pass_support.hpp"

namespace suvo {

namespace {

using R = binding::Raster;
using vesmarin::bind_buffer;
using vesmarin::bind_view;
using vesmarin::buffer_entry;
using vesmarin::make_bind_group;
using vesmarin::make_compute;
using vesmarin::make_layout;
using vesmarin::make_pipeline_layout;

constexpr WGPUShaderStage COMPUTE = WGPUShaderStage_Compute;
constexpr uint64_t STATE_WORDS_READ = 32;  // `counts`: the first eight words of "state"

}  // namespace

// The shader module comes first because each builder takes its pipelines' entry points from it.
// Layouts, pipelines and the two small argument buffers are made here once; bind groups that name
// frame-sized targets are left to `bind`, so new targets need no new pipelines.
RasterPass::RasterPass(WGPUDevice device, WGPUQueue queue, WGPUBuffer state, uint32_t vertex_capacity) {
    module_ = vesmarin::create_shader(device, "raster", shader_text(Shader::Raster));
    build_rasterize(device, queue, state, vertex_capacity);
    build_seeds(device);
    build_near_lists(device);
    build_sweep(device);
}

// `sizes_group_` holds on to the `state` buffer given here, while the raster groups take theirs
// from the TrayBuffers passed to `bind`. Calling `bind` again therefore does not move the sizing
// step to another state buffer.
void RasterPass::build_rasterize(WGPUDevice device, WGPUQueue queue, WGPUBuffer state, uint32_t vertex_capacity) {
    // `measure` and `rasterize` share this layout, so `encode` sets one bind group for both. It
    // has eight storage buffers, which is WebGPU's default limit per shader stage; a ninth would
    // need a device created with a higher limit. The uniform buffer and the storage texture count
    // against limits of their own.
    const WGPUBindGroupLayoutEntry raster_entries[] = {
        buffer_entry(R::VIEW, COMPUTE, WGPUBufferBindingType_Uniform, VIEW_BYTES),
        buffer_entry(R::VERTICES, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(R::CONTOURS, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(R::CELLS, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(R::COUNTS, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage, STATE_WORDS_READ),
        storage_texture_entry(R::FLOODED, COMPUTE),
        buffer_entry(R::EVENTS, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(R::MARGINS, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(R::REGIONS, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(R::OVERFLOW, COMPUTE, WGPUBufferBindingType_Storage)};
    raster_layout_ = make_layout(device, "raster", raster_entries);
    raster_pipeline_layout_ = make_pipeline_layout(device, "raster", raster_layout_.get());
    measure_ = make_compute(device, raster_pipeline_layout_.get(), module_.get(), "measure");
    rasterize_ = make_compute(device, raster_pipeline_layout_.get(), module_.get(), "rasterize");
    // Storage lets `size` write the workgroup counts, Indirect lets the dispatches read them, and
    // CopyDst allows the initial write below.
    raster_arguments_ = vesmarin::create_buffer(
        device, "raster arguments", 16,
        WGPUBufferUsage_Storage | WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
    // An indirect dispatch reads the first three words as x, y and z, so a zero x runs nothing
    // until `size` has filled it in. The fourth word carries the vertex capacity to the shader.
    // This is written once and `encode` does not clear the buffer, since a clear would also wipe
    // the capacity.
    const uint32_t arguments[4] = {0, 1, 1, vertex_capacity};
    wgpuQueueWriteBuffer(queue, raster_arguments_.get(), 0, arguments, sizeof arguments);
    // The arguments have a small layout of their own instead of a place in the raster layout:
    // WebGPU forbids a buffer to be writable storage and the indirect source in the same dispatch.
    const WGPUBindGroupLayoutEntry sizes_entries[] = {
        buffer_entry(R::COUNTS, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage, STATE_WORDS_READ),
        buffer_entry(R::ARGUMENTS, COMPUTE, WGPUBufferBindingType_Storage, sizeof arguments)};
    sizes_layout_ = make_layout(device, "raster sizes", sizes_entries);
    sizes_pipeline_layout_ = make_pipeline_layout(device, "raster sizes", sizes_layout_.get());
    sizes_ = make_compute(device, sizes_pipeline_layout_.get(), module_.get(), "size");
    const WGPUBindGroupEntry sizes_bindings[] = {bind_buffer(R::COUNTS, state),
                                                 bind_buffer(R::ARGUMENTS, raster_arguments_.get())};
    sizes_group_ = make_bind_group(device, "raster sizes", sizes_layout_.get(), sizes_bindings);
}

void RasterPass::build_seeds(WGPUDevice device) {
    // Shared by `seed` and `reachable`, which run one after the other on the same bind group. The
    // cells that the raster layout binds as writable are read-only from here on.
    const WGPUBindGroupLayoutEntry seed_entries[] = {
        buffer_entry(R::VIEW, COMPUTE, WGPUBufferBindingType_Uniform, VIEW_BYTES),
        buffer_entry(R::CELLS_READ, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage),
        storage_texture_entry(R::FLOODED, COMPUTE),
        buffer_entry(R::SEED_WORDS, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(R::REACH, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(R::TOUCHED, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(R::NEAR_COUNTER, COMPUTE, WGPUBufferBindingType_Storage, 16)};
    seed_layout_ = make_layout(device, "seed", seed_entries);
    seed_pipeline_layout_ = make_pipeline_layout(device, "seed", seed_layout_.get());
    seed_ = make_compute(device, seed_pipeline_layout_.get(), module_.get(), "seed");
    reachable_ = make_compute(device, seed_pipeline_layout_.get(), module_.get(), "reachable");
}

void RasterPass::build_near_lists(WGPUDevice device) {
    // These 16 bytes play three parts within a frame: the counter bound for `seed`, the value
    // `nearSize` works on in place, and the arguments of the indirect `gather` dispatch. They
    // belong to the pass and not to the targets, because their size does not depend on the frame.
    near_arguments_ = vesmarin::create_buffer(device, "near arguments", 16,
                                              WGPUBufferUsage_Storage | WGPUBufferUsage_Indirect | WGPUBufferUsage_CopyDst);
    // A single read-write binding: the count goes in and the workgroup counts come out in the same
    // buffer, so nothing is copied between the two steps.
    const WGPUBindGroupLayoutEntry near_sizes_entries[] = {
        buffer_entry(R::NEAR_SIZES, COMPUTE, WGPUBufferBindingType_Storage, 16)};
    near_sizes_layout_ = make_layout(device, "near sizes", near_sizes_entries);
    near_sizes_pipeline_layout_ = make_pipeline_layout(device, "near sizes", near_sizes_layout_.get());
    near_sizes_ = make_compute(device, near_sizes_pipeline_layout_.get(), module_.get(), "nearSize");
    const WGPUBindGroupEntry near_sizes_bindings[] = {bind_buffer(R::NEAR_SIZES, near_arguments_.get())};
    near_sizes_group_ = make_bind_group(device, "near sizes", near_sizes_layout_.get(), near_sizes_bindings);
    // NEAR_COUNT is read-only here because the same buffer is also the indirect source of this
    // dispatch. WebGPU allows those two uses together only while neither of them writes.
    const WGPUBindGroupLayoutEntry gather_entries[] = {
        buffer_entry(R::VIEW, COMPUTE, WGPUBufferBindingType_Uniform, VIEW_BYTES),
        buffer_entry(R::CELLS_READ, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(R::NEAR, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(R::NEAR_MORE, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(R::TOUCHED_READ, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(R::NEAR_COUNT, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage, 16)};
    gather_layout_ = make_layout(device, "gather", gather_entries);
    gather_pipeline_layout_ = make_pipeline_layout(device, "gather", gather_layout_.get());
    gather_ = make_compute(device, gather_pipeline_layout_.get(), module_.get(), "gather");
}

// Only "regions" is writable. The other three storage bindings are the events, margins and
// overflow buffers that the raster layout binds as writable, now read through separate read-only
// bindings.
void RasterPass::build_sweep(WGPUDevice device) {
    const WGPUBindGroupLayoutEntry sweep_entries[] = {
        buffer_entry(R::VIEW, COMPUTE, WGPUBufferBindingType_Uniform, VIEW_BYTES),
        buffer_entry(R::REGIONS, COMPUTE, WGPUBufferBindingType_Storage),
        buffer_entry(R::EVENT_SLOTS, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(R::MARGIN_SLOTS, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(R::SPILLS, COMPUTE, WGPUBufferBindingType_ReadOnlyStorage)};
    sweep_layout_ = make_layout(device, "sweep", sweep_entries);
    sweep_pipeline_layout_ = make_pipeline_layout(device, "sweep", sweep_layout_.get());
    sweep_ = make_compute(device, sweep_pipeline_layout_.get(), module_.get(), "sweep");
}

// Bind groups refer to particular buffers and views, so this has to run again whenever the targets
// or the tray's buffers are recreated. The groups are stored in `t`, next to the resources they
// name, which is why the pass itself stays const.
void RasterPass::bind(WGPUDevice device, RasterTargets& t, const TrayBuffers& buffers) const {
    WGPUTextureView seeds_a = t.seed_view.get();
    // The two groups differ only in their vertex buffer. `encode` picks one by the parity of
    // `ping`, so swapping the vertex buffers costs no new bind group.
    for (size_t i = 0; i < 2; ++i) {
        const WGPUBindGroupEntry raster[] = {
            bind_buffer(R::VIEW, buffers.view),         bind_buffer(R::VERTICES, buffers.vertices[i]),
            bind_buffer(R::CONTOURS, buffers.contours), bind_buffer(R::CELLS, t.cells.get()),
            bind_buffer(R::COUNTS, buffers.state),      bind_view(R::FLOODED, seeds_a),
            bind_buffer(R::EVENTS, t.events.get()),     bind_buffer(R::MARGINS, t.margins.get()),
            bind_buffer(R::REGIONS, t.regions.get()),   bind_buffer(R::OVERFLOW, t.overflow.get())};
        t.raster[i] = make_bind_group(device, "raster", raster_layout_.get(), raster);
    }
    // The touched pixels are listed in the flood's second buffer, which its first pass
    // writes only after `gather` has read the list.
    const WGPUBindGroupEntry seed[] = {bind_buffer(R::VIEW, buffers.view),
                                       bind_buffer(R::CELLS_READ, t.cells.get()),
                                       bind_view(R::FLOODED, seeds_a),
                                       bind_buffer(R::SEED_WORDS, t.spread[0].get()),
                                       bind_buffer(R::REACH, t.reach.get()),
                                       bind_buffer(R::TOUCHED, t.spread[1].get()),
                                       bind_buffer(R::NEAR_COUNTER, near_arguments_.get())};
    // The seed words go into spread[0], the buffer JumpFlood's first pass binds as its input, so
    // they reach the flood without a copy.
    t.seed = make_bind_group(device, "seed", seed_layout_.get(), seed);
    // The near lists go into "events" once the sweep has read its crossings.
    const WGPUBindGroupEntry gather[] = {bind_buffer(R::VIEW, buffers.view),
                                         bind_buffer(R::CELLS_READ, t.cells.get()),
                                         bind_buffer(R::NEAR, t.events.get()),
                                         bind_buffer(R::NEAR_MORE, t.near.get()),
                                         bind_buffer(R::TOUCHED_READ, t.spread[1].get()),
                                         bind_buffer(R::NEAR_COUNT, near_arguments_.get())};
    t.gather = make_bind_group(device, "gather", gather_layout_.get(), gather);
    const WGPUBindGroupEntry sweep[] = {bind_buffer(R::VIEW, buffers.view), bind_buffer(R::REGIONS, t.regions.get()),
                                        bind_buffer(R::EVENT_SLOTS, t.events.get()),
                                        bind_buffer(R::MARGIN_SLOTS, t.margins.get()),
                                        bind_buffer(R::SPILLS, t.overflow.get())};
    t.sweep = make_bind_group(device, "sweep", sweep_layout_.get(), sweep);
}

// Records the whole pass in a fixed order: clears, sizing, measure, rasterize, sweep, seed,
// reachable, near sizing, gather. Later steps reuse buffers that earlier ones have finished with,
// so they cannot be reordered freely. The flood has to be recorded after this, since it overwrites
// the touched list in spread[1]. `width` and `height` are the active size and must fit within the
// allocated targets.
void RasterPass::encode(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer, const RasterTargets& t, uint32_t ping,
                        uint32_t width, uint32_t height) const {
    // "regions" needs no clear: the sweep writes every pixel. Of "overflow" only the row
    // counters are cleared; the pairs beyond a counter are never read. The passes lay
    // their pixels out at the active size, so only that much of each buffer is in use:
    // a frame at a quarter of the size clears a sixteenth (whole, these are tens of MB).
    const uint64_t w = width, h = height;
    // Clears are encoder commands and cannot be recorded inside a compute pass, so they all come
    // before `begin_compute`. The factor 4 turns 32-bit words into bytes, which also keeps each
    // size a multiple of 4, as WebGPU requires. `w` and `h` are 64-bit so that the products are
    // too.
    wgpuCommandEncoderClearBuffer(encoder, t.cells.get(), 0, 4 * CELL_WORDS * w * h);
    wgpuCommandEncoderClearBuffer(encoder, t.events.get(), 0, 4 * EVENT_SLOTS * w * h);
    // Margins are kept per row, so the width plays no part in this size.
    wgpuCommandEncoderClearBuffer(encoder, t.margins.get(), 0, 4 * MARGIN_SLOTS * h);
    wgpuCommandEncoderClearBuffer(encoder, t.overflow.get(), 0, overflow_counter_bytes(height));
    // One word per tile. `groups` serves as a division that rounds up, so a partial tile at the
    // right or bottom edge is cleared as well.
    wgpuCommandEncoderClearBuffer(encoder, t.reach.get(), 0, 4ull * groups(width, TILE) * groups(height, TILE));
    // The previous frame left its dispatch arguments here, and the count has to start from zero
    // instead.
    wgpuCommandEncoderClearBuffer(encoder, near_arguments_.get(), 0, WGPU_WHOLE_SIZE);

    auto pass = begin_compute(encoder, "raster", timer);
    // Sized from the live vertex count, which only the GPU knows: `size` turns it into
    // workgroup counts that the two per-vertex dispatches read as their arguments.
    wgpuComputePassEncoderSetPipeline(pass.get(), sizes_.get());
    // This group binds the arguments as writable storage, so it must be replaced before the
    // indirect dispatches read them; the raster group set next takes its slot.
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, sizes_group_.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), 1, 1, 1);
    // Only the lowest bit of `ping` matters: a running counter works as well as 0 or 1, and 3
    // selects group 1. The group stays bound for both `measure` and `rasterize`, as their
    // pipelines share a layout.
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.raster[ping & 1].get(), 0, nullptr);
    wgpuComputePassEncoderSetPipeline(pass.get(), measure_.get());
    wgpuComputePassEncoderDispatchWorkgroupsIndirect(pass.get(), raster_arguments_.get(), 0);
    wgpuComputePassEncoderSetPipeline(pass.get(), rasterize_.get());
    wgpuComputePassEncoderDispatchWorkgroupsIndirect(pass.get(), raster_arguments_.get(), 0);
    // The sweep reads the crossings in "events" before `seed` writes the near lists there.
    wgpuComputePassEncoderSetPipeline(pass.get(), sweep_.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.sweep.get(), 0, nullptr);
    // Counted over the rows alone, with no dispatch dimension for the width: the work is divided
    // by row, not by pixel.
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(height, SWEEP_WORKGROUP), 1, 1);
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.seed.get(), 0, nullptr);
    wgpuComputePassEncoderSetPipeline(pass.get(), seed_.get());
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(width, FLOOD_GROUP), groups(height, FLOOD_GROUP), 1);
    wgpuComputePassEncoderSetPipeline(pass.get(), reachable_.get());
    // The inner `groups` turns pixels into tiles and the outer one turns tiles into workgroups of
    // TILE by TILE tiles. Both round up, so the tiles at the edges are covered.
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(groups(width, TILE), TILE),
                                             groups(groups(height, TILE), TILE), 1);
    // The near lists, over the touched pixels alone: sized on the GPU from their count.
    wgpuComputePassEncoderSetPipeline(pass.get(), near_sizes_.get());
    // `seed` has to be finished by now, because this step overwrites the count it left with the
    // arguments for `gather`.
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, near_sizes_group_.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), 1, 1, 1);
    wgpuComputePassEncoderSetPipeline(pass.get(), gather_.get());
    // Besides giving `gather` its inputs, this takes the group with the writable view of
    // `near_arguments_` out of slot 0, which the indirect dispatch below requires.
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.gather.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroupsIndirect(pass.get(), near_arguments_.get(), 0);
    // The encoder accepts no other commands while a pass is open, so this must come before the
    // flood is recorded on it.
    wgpuComputePassEncoderEnd(pass.get());
}

}  // namespace suvo
