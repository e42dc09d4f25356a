// The GPU context: one instance, adapter, device and queue, with the frame format and
// the linear sampler every renderer shares.
//
// How to use it:
//   1. `auto made = create_gpu(nullptr, config);` (offscreen) or pass a SurfaceMaker
//      that creates the window's surface from the instance.
//   2. On success use `made.gpu->device.get()` etc.; on failure `made.error` holds the
//      text for the caller's message.
//   3. Watch `device_lost` once per frame; a set flag means: build a new Gpu.
//
// What it does NOT do: it never configures the surface by itself (see
// configure_surface) and never waits on the GPU.
#pragma once

#include "vesmarin/offscreen/images.hpp"
#include "vesmarin/cli/options.hpp"
#include "vesmarin/gpu/wgpu.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesmarin {

struct AppConfig;

// Creates the window's surface for an instance, or returns null and fills `error`.
using SurfaceMaker = std::function<WGPUSurface(WGPUInstance, std::string& error)>;

struct Gpu {
    // Declared first so it outlives the device: the device-lost callback may still fire
    // while the device is released.
    std::shared_ptr<std::atomic<bool>> device_lost = std::make_shared<std::atomic<bool>>(false);
    Instance instance;
    Surface surface;
    Adapter adapter;
    Device device;
    Queue queue;
    WGPUTextureFormat format = WGPUTextureFormat_BGRA8Unorm;
    Sampler linear_sampler;
    std::string adapter_name;
    WGPUBackendType backend = WGPUBackendType_Undefined;
    bool timestamps = false;  // the device was given TIMESTAMP_QUERY
    // What the device enforces. The GPU library aborts on a command buffer that uses an
    // object made past these, so sizes are checked against them before anything is made.
    WGPULimits limits = WGPU_LIMITS_INIT;

    Gpu() = default;
    Gpu(Gpu&&) noexcept = default;
    Gpu& operator=(Gpu&&) noexcept = default;
    ~Gpu();
};

struct GpuResult {
    std::unique_ptr<Gpu> gpu;
    std::string error;  // "no GPU adapter: ...", "no GPU device: ...", ...
};

GpuResult create_gpu(const SurfaceMaker* make_surface, const AppConfig& config);

// The device's features: every required one (or, when any is missing, the missing ones
// and nothing else), the optional ones the adapter has, and TIMESTAMP_QUERY whenever it
// has it; sorted, each once. `has` says whether the adapter offers a feature.
struct FeaturePlan {
    std::vector<WGPUFeatureName> features;
    std::vector<uint32_t> missing;  // required features the adapter lacks
};
FeaturePlan plan_features(const AppConfig& config, const std::function<bool(WGPUFeatureName)>& has);

// The format rules: with `untagged` the first of Bgra8Unorm, Rgba8Unorm, the first
// offered non-sRGB format, the first offered format; otherwise the sRGB variants first.
// None when nothing is offered.
std::optional<WGPUTextureFormat> choose_format(std::span<const WGPUTextureFormat> offered, bool untagged);
// The format of a run without a surface: the first preference.
WGPUTextureFormat offscreen_format(bool untagged);

// Present mode for a choice, and whether it had to fall back to Fifo.
struct PresentResolution {
    WGPUPresentMode mode = WGPUPresentMode_Fifo;
    bool fell_back = false;
    std::string requested;  // "Fifo", "Immediate", "Mailbox"
};
PresentResolution resolve_present_mode(PresentChoice choice, std::span<const WGPUPresentMode> offered);
// Alpha mode: Opaque when offered, else the first offered, else automatic.
WGPUCompositeAlphaMode choose_alpha_mode(std::span<const WGPUCompositeAlphaMode> offered);

struct SurfaceSettings {
    uint32_t width = 1, height = 1;
    WGPUPresentMode present_mode = WGPUPresentMode_Fifo;
    WGPUCompositeAlphaMode alpha_mode = WGPUCompositeAlphaMode_Auto;
    uint32_t latency = 2;
    // False when the surface offers nothing to configure (its window system is gone): it
    // was left as it was.
    bool usable = true;
};
// Configures the window's surface (width and height at least 1); prints the Fifo
// fallback line when the requested mode is not offered. Returns what was applied.
SurfaceSettings configure_surface(Gpu& gpu, uint32_t width, uint32_t height, PresentChoice choice, uint32_t latency);

// A layout entry for a buffer at `binding`, seen by the `visibility` stages. A
// `min_size` of 0 leaves the size to be checked when the bind group is made.
WGPUBindGroupLayoutEntry buffer_entry(uint32_t binding, WGPUShaderStage visibility, WGPUBufferBindingType type,
                                      uint64_t min_size = 0);

// Reading back, for captures, tests and tools (a frame never waits on the GPU): each
// submits one copy, waits for it and returns the bytes, or none when the copy could
// not be mapped (then `reason`, when given, receives the GPU library's words for it).
//   read_buffer:  `size` bytes of `buffer` from `offset` (both multiples of 4; the
//                 buffer needs CopySrc).
//   read_texture: a 2D texture with 4-byte texels (r32uint or an 8-bit RGBA/BGRA format),
//                 rows top to bottom, tightly packed (the texture needs CopySrc).
std::optional<std::vector<uint8_t>> read_buffer(const Gpu& gpu, WGPUBuffer buffer, uint64_t offset, uint64_t size,
                                                std::string* reason = nullptr);
std::optional<std::vector<uint8_t>> read_texture(const Gpu& gpu, WGPUTexture texture, uint32_t width, uint32_t height,
                                                 std::string* reason = nullptr);
// read_texture as an Image of that size, the texels' bytes as stored (BGRA stays BGRA).
std::optional<Image> read_texture_image(const Gpu& gpu, WGPUTexture texture, uint32_t width, uint32_t height,
                                        std::string* reason = nullptr);

// Catches the validation and out-of-memory errors of the GPU calls made while it is open.
// The GPU library aborts the process when a submitted command buffer uses an invalid
// object, so whoever makes objects that a frame will use opens a scope around them and
// reads it before the first submit.
//
//   ErrorScope scope(gpu);
//   ... create buffers, pipelines, bind groups ...
//   ScopeErrors errors = scope.close();   // waits for the device's answer
//
// A scope that is never closed is closed (and its errors dropped) when it goes away.
// Scopes nest: close them in the reverse order of opening.
struct ScopeErrors {
    std::string validation;     // the first validation error, first line only
    std::string out_of_memory;  // the first out-of-memory error, first line only
    bool any() const { return !validation.empty() || !out_of_memory.empty(); }
    // One line for the caller's message, empty when there is no error: out of memory
    // first (it says the most about the cause), each after its own lead-in.
    std::string describe(std::string_view out_of_memory_lead, std::string_view validation_lead) const;
};
class ErrorScope {
public:
    explicit ErrorScope(const Gpu& gpu);
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;
    ~ErrorScope();
    ScopeErrors close();

private:
    WGPUInstance instance_;
    WGPUDevice device_;
    bool open_ = true;
};

}  // namespace vesmarin
