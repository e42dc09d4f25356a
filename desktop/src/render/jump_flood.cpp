// The jump flood's pipelines, jump buffers, bind groups and recording: the pass between
// rasterizing, which leaves the seeds, and shading, which reads the flooded texture.
#include "render/jump_flood.hpp"

#include "gpu/shaders.hpp"
#include "render/pass_support.hpp"

#include <bit>

namespace suvo {

namespace {

using F = binding::Flood;
using vesmarin::bind_buffer;
using vesmarin::bind_view;
using vesmarin::buffer_entry;
using vesmarin::make_bind_group;
using vesmarin::make_compute;
using vesmarin::make_layout;
using vesmarin::make_pipeline_layout;

// The jump buffer of a stride: buffer k holds stride 2^(k-1), so stride s is in buffer
// floor(log2 s) + 1.
uint32_t jump_index(int32_t stride) { return static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(stride))); }

}  // namespace

JumpFlood::JumpFlood(WGPUDevice device) {
    for (uint32_t k = 0; k < JUMP_BUFFERS; ++k)
        jump_[k] = vesmarin::create_buffer(device, "jump", 16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);

    const auto compute = WGPUShaderStage_Compute;
    module_ = vesmarin::create_shader(device, "flood", shader_text(Shader::Flood));
    const WGPUBindGroupLayoutEntry flood_entries[] = {
        buffer_entry(F::JUMP, compute, WGPUBufferBindingType_Uniform, 16),
        buffer_entry(F::SEEDS, compute, WGPUBufferBindingType_ReadOnlyStorage),
        buffer_entry(F::SPREAD, compute, WGPUBufferBindingType_Storage),
        storage_texture_entry(F::FLOODED, compute),
        buffer_entry(F::REACH, compute, WGPUBufferBindingType_ReadOnlyStorage)};
    layout_ = make_layout(device, "flood", flood_entries);
    pipeline_layout_ = make_pipeline_layout(device, "flood", layout_.get());
    flood_ = make_compute(device, pipeline_layout_.get(), module_.get(), "main");
    flood_last_ = make_compute(device, pipeline_layout_.get(), module_.get(), "last");
}

void JumpFlood::write_jumps(WGPUQueue queue, uint32_t width, uint32_t height) {
    for (uint32_t k = 0; k < JUMP_BUFFERS; ++k) {
        const int32_t pass[4] = {k == 0 ? 1 : 1 << (k - 1), static_cast<int32_t>(width), static_cast<int32_t>(height),
                                 0};
        wgpuQueueWriteBuffer(queue, jump_[k].get(), 0, pass, sizeof pass);
    }
}

void JumpFlood::bind(WGPUDevice device, RasterTargets& t) const {
    // Pass n (1-based) reads the first buffer and writes the second when n is odd, the
    // other way when even; the sixth pass writes seeds texture A instead (its buffer
    // binding, the first buffer, stays untouched).
    for (size_t n = 0; n < FLOOD_STRIDES.size(); ++n) {
        const bool odd = n % 2 == 0;
        const WGPUBindGroupEntry flood[] = {bind_buffer(F::JUMP, jump_[jump_index(FLOOD_STRIDES[n])].get()),
                                            bind_buffer(F::SEEDS, t.spread[odd ? 0 : 1].get()),
                                            bind_buffer(F::SPREAD, t.spread[odd ? 1 : 0].get()),
                                            bind_view(F::FLOODED, t.seed_view.get()),
                                            bind_buffer(F::REACH, t.reach.get())};
        t.flood[n] = make_bind_group(device, "flood", layout_.get(), flood);
    }
}

void JumpFlood::encode(WGPUCommandEncoder encoder, vesmarin::GpuTimer* timer, const RasterTargets& t, uint32_t width,
                       uint32_t height) const {
    auto pass = begin_compute(encoder, "flood", timer);
    for (size_t n = 0; n < t.flood.size(); ++n) {
        const bool last = n + 1 == t.flood.size();
        wgpuComputePassEncoderSetPipeline(pass.get(), last ? flood_last_.get() : flood_.get());
        wgpuComputePassEncoderSetBindGroup(pass.get(), 0, t.flood[n].get(), 0, nullptr);
        wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups(width, FLOOD_GROUP), groups(height, FLOOD_GROUP),
                                                 1);
    }
    wgpuComputePassEncoderEnd(pass.get());
}

}  // namespace suvo
