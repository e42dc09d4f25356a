// Thin C++ ownership for the WebGPU C API (wgpu-native).
//
// How to use it:
//   1. Wrap every handle you create in its owner type: `Buffer b{wgpuDeviceCreateBuffer(...)}`.
//   2. Pass `b.get()` to the C API; the owner calls the matching Release when it dies.
//   3. Owners move but never copy: one clear owner per GPU object.
//   4. `sv("label")` makes the WGPUStringView the C API wants for labels and WGSL.
//
// What it does NOT do: no hidden device, no reference counting of our own, no error
// handling (GPU errors reach the uncaptured-error callback of the Gpu).
#pragma once

#include <webgpu/webgpu.h>
#include <webgpu/wgpu.h>

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vesmarin {

template <typename T, void (*Release)(T)>
class Handle {
public:
    Handle() = default;
    explicit Handle(T handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }

    void reset(T handle = nullptr) {
        if (handle_) Release(handle_);
        handle_ = handle;
    }
    T release() { return std::exchange(handle_, nullptr); }
    T get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    T handle_ = nullptr;
};

using Instance = Handle<WGPUInstance, wgpuInstanceRelease>;
using Adapter = Handle<WGPUAdapter, wgpuAdapterRelease>;
using Device = Handle<WGPUDevice, wgpuDeviceRelease>;
using Queue = Handle<WGPUQueue, wgpuQueueRelease>;
using Surface = Handle<WGPUSurface, wgpuSurfaceRelease>;
using Buffer = Handle<WGPUBuffer, wgpuBufferRelease>;
using Texture = Handle<WGPUTexture, wgpuTextureRelease>;
using TextureView = Handle<WGPUTextureView, wgpuTextureViewRelease>;
using Sampler = Handle<WGPUSampler, wgpuSamplerRelease>;
using ShaderModule = Handle<WGPUShaderModule, wgpuShaderModuleRelease>;
using BindGroupLayout = Handle<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease>;
using BindGroup = Handle<WGPUBindGroup, wgpuBindGroupRelease>;
using PipelineLayout = Handle<WGPUPipelineLayout, wgpuPipelineLayoutRelease>;
using ComputePipeline = Handle<WGPUComputePipeline, wgpuComputePipelineRelease>;
using RenderPipeline = Handle<WGPURenderPipeline, wgpuRenderPipelineRelease>;
using CommandEncoder = Handle<WGPUCommandEncoder, wgpuCommandEncoderRelease>;
using CommandBuffer = Handle<WGPUCommandBuffer, wgpuCommandBufferRelease>;
using ComputePass = Handle<WGPUComputePassEncoder, wgpuComputePassEncoderRelease>;
using RenderPass = Handle<WGPURenderPassEncoder, wgpuRenderPassEncoderRelease>;
using QuerySet = Handle<WGPUQuerySet, wgpuQuerySetRelease>;

inline WGPUStringView sv(std::string_view text) { return WGPUStringView{text.data(), text.size()}; }
inline WGPUStringView sv(const char* text) { return WGPUStringView{text, WGPU_STRLEN}; }
inline std::string to_string(WGPUStringView view) {
    if (!view.data) return {};
    if (view.length == WGPU_STRLEN) return std::string(view.data);
    return std::string(view.data, view.length);
}

// Name of a texture format as the runtime reports it ("Bgra8Unorm", "Rgba8UnormSrgb", ...).
std::string format_name(WGPUTextureFormat format);
// Whether the format applies the sRGB transfer on write.
bool format_is_srgb(WGPUTextureFormat format);
// Backend names as reported in the header and "[stats]" lines ("Vulkan", "Metal", ...).
std::string backend_name(WGPUBackendType backend);
// Present mode names ("Fifo", "Immediate", "Mailbox", ...).
std::string present_mode_name(WGPUPresentMode mode);

// Helpers that keep call sites short.
Buffer create_buffer(WGPUDevice device, const char* label, uint64_t size, WGPUBufferUsage usage);
ShaderModule create_shader(WGPUDevice device, const char* label, std::string_view wgsl);
// A sampler clamped to the edge, filtering by `filter` within a level and by `mipmap`
// between levels.
Sampler make_sampler(WGPUDevice device, const char* label, WGPUFilterMode filter,
                     WGPUMipmapFilterMode mipmap = WGPUMipmapFilterMode_Nearest);
// A 2D texture of one mip level and one sample.
Texture create_texture(WGPUDevice device, const char* label, uint32_t width, uint32_t height, WGPUTextureFormat format,
                       WGPUTextureUsage usage);
// Finishes `encoder` and submits its commands on their own; does not wait for them.
void submit(WGPUQueue queue, WGPUCommandEncoder encoder);
// Begins a render pass on one colour target: cleared to `clear` first, or drawing over
// what the target holds when `clear` is empty. `writes` (may be null) is read during the
// call only.
RenderPass begin_color_pass(WGPUCommandEncoder encoder, WGPUTextureView target, const char* label,
                            std::optional<WGPUColor> clear, const WGPUPassTimestampWrites* writes = nullptr);
// Layouts, bind groups and compute pipelines with their labels; a compute pipeline is
// labelled with its entry point.
BindGroupLayout make_layout(WGPUDevice device, const char* label, std::span<const WGPUBindGroupLayoutEntry> entries);
// A pipeline layout of the bind groups in order, or of one group (the common case).
PipelineLayout make_pipeline_layout(WGPUDevice device, const char* label, std::span<const WGPUBindGroupLayout> groups);
PipelineLayout make_pipeline_layout(WGPUDevice device, const char* label, WGPUBindGroupLayout layout);
BindGroup make_bind_group(WGPUDevice device, const char* label, WGPUBindGroupLayout layout,
                          std::span<const WGPUBindGroupEntry> entries);
// `constants` sets the module's pipeline-overridable constants for this pipeline.
ComputePipeline make_compute(WGPUDevice device, WGPUPipelineLayout layout, WGPUShaderModule module, const char* entry,
                             std::span<const WGPUConstantEntry> constants = {});
// A triangle-list pipeline without culling into one colour target of `format`, all
// channels written. Without `blend` the fragment replaces the target; without `vertices`
// there are no vertex buffers (a full-screen triangle made from the vertex index), with it
// the one buffer it describes. Both are read during the call only.
RenderPipeline make_render_pipeline(WGPUDevice device, const char* label, WGPUPipelineLayout layout,
                                    WGPUShaderModule module, const char* vertex_entry, const char* fragment_entry,
                                    WGPUTextureFormat format, const WGPUBlendState* blend = nullptr,
                                    const WGPUVertexBufferLayout* vertices = nullptr);
// Bind group entries: a buffer (whole, or its first `size` bytes) or a texture view.
WGPUBindGroupEntry bind_buffer(uint32_t binding, WGPUBuffer buffer, uint64_t size = WGPU_WHOLE_SIZE);
WGPUBindGroupEntry bind_view(uint32_t binding, WGPUTextureView view);
WGPUBindGroupEntry bind_sampler(uint32_t binding, WGPUSampler sampler);
// Layout entries for a sampled 2D texture (not multisampled) and for a sampler.
WGPUBindGroupLayoutEntry texture_entry(uint32_t binding, WGPUShaderStage visibility, WGPUTextureSampleType sample);
WGPUBindGroupLayoutEntry sampler_entry(uint32_t binding, WGPUShaderStage visibility, WGPUSamplerBindingType type);
// Blocks until the queue has finished everything submitted so far (tests, offscreen runs).
void wait_idle(WGPUDevice device);

// What an asynchronous read mapping answered, shared with its callback: an owner dropped
// while the mapping is pending (device loss, shutdown) leaves the callback nothing dangling.
struct MapAnswer {
    std::atomic<bool> ready{false};     // the mapping succeeded
    std::atomic<bool> answered{false};  // the callback ran, whatever its outcome
};
// Maps the first `size` bytes of `buffer` for reading without waiting: the answer comes
// with a later poll of the device, or by itself.
std::shared_ptr<MapAnswer> map_for_reading(WGPUBuffer buffer, uint64_t size);

}  // namespace vesmarin
