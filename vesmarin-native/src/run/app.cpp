// The pieces of the app interface the runtime and apps share: render sizes and their
// limits, the system facts, and the render frame handed to an app.
#include "vesmarin/run/app.hpp"

#include "vesmarin/gpu/timer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

namespace vesmarin {

uint32_t render_pixels(float logical, float scale) {
    double v = std::round(static_cast<double>(logical) * static_cast<double>(scale));
    if (!(v >= 1.0)) return 1;  // also NaN
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

Metrics compute_metrics(float logical_width, float logical_height, float scale,
                        std::optional<float> max_scale, std::optional<RemRule> rem_rule) {
    Metrics m;
    m.logical_width = logical_width;
    m.logical_height = logical_height;
    m.render_scale = (max_scale && !std::isnan(*max_scale)) ? std::fmin(scale, *max_scale) : scale;
    m.render_width = render_pixels(logical_width, m.render_scale);
    m.render_height = render_pixels(logical_height, m.render_scale);
    if (rem_rule) {
        float d = logical_width <= rem_rule->width_threshold ? rem_rule->narrow_divisor : rem_rule->wide_divisor;
        m.rem = logical_width / d * 10.0f;
    } else {
        m.rem = 16.0f;
    }
    return m;
}

uint64_t max_render_pixels(const WGPULimits& limits, uint32_t pixel_bytes) {
    if (pixel_bytes == 0) return std::numeric_limits<uint64_t>::max();
    uint64_t bytes = std::min<uint64_t>(limits.maxBufferSize, limits.maxStorageBufferBindingSize);
    return bytes / pixel_bytes;
}

bool render_size_fits(uint32_t width, uint32_t height, const WGPULimits& limits, uint32_t pixel_bytes) {
    if (width > limits.maxTextureDimension2D || height > limits.maxTextureDimension2D) return false;
    return uint64_t{width} * height <= max_render_pixels(limits, pixel_bytes);
}

Metrics fit_metrics(Metrics m, const WGPULimits& limits, uint32_t pixel_bytes) {
    if (render_size_fits(m.render_width, m.render_height, limits, pixel_bytes)) return m;
    // The largest scale the limits allow, from the logical size; rounding may still land
    // a pixel over, so it then steps down a hair at a time.
    double lw = std::max(1.0, static_cast<double>(m.logical_width));
    double lh = std::max(1.0, static_cast<double>(m.logical_height));
    double side = static_cast<double>(limits.maxTextureDimension2D);
    double area = static_cast<double>(max_render_pixels(limits, pixel_bytes));
    double scale = std::min({static_cast<double>(m.render_scale), side / lw, side / lh, std::sqrt(area / (lw * lh))});
    if (!(scale > 0.0)) scale = 0.0;
    for (int tries = 0; tries < 64; ++tries) {
        m.render_scale = static_cast<float>(scale);
        m.render_width = render_pixels(m.logical_width, m.render_scale);
        m.render_height = render_pixels(m.logical_height, m.render_scale);
        if (render_size_fits(m.render_width, m.render_height, limits, pixel_bytes)) break;
        scale *= 0.999;
    }
    return m;
}

SystemInfo measure_system() {
    SystemInfo info;
    unsigned n = std::thread::hardware_concurrency();
    info.cpu_count = n == 0 ? 4 : n;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemTotal:") {
            info.memory_gib = static_cast<double>(kib) * 1024.0 / 1073741824.0;
            break;
        }
    }
    return info;
}

RenderFrame::RenderFrame(Gpu& gpu, TargetProvider& provider, GpuTimer* timer, overlay::Overlay* overlay, bool draws)
    : gpu_(gpu), provider_(provider), timer_(timer), overlay_(draws ? overlay : nullptr), draws_(draws) {
    WGPUCommandEncoderDescriptor d = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    d.label = sv("vesmarin-frame");
    encoder_.reset(wgpuDeviceCreateCommandEncoder(gpu.device.get(), &d));
}

std::optional<WGPUTextureView> RenderFrame::target() {
    if (asked_ || !draws_) return target_;
    asked_ = true;
    // Submit the early work (the app's passes that do not touch the target) so the GPU
    // starts on it while we wait for the target.
    vesmarin::submit(gpu_.queue.get(), encoder_.get());
    // The frame before this one goes to the screen now, while the GPU works on that.
    provider_.deliver(gpu_);
    auto start = std::chrono::steady_clock::now();
    target_ = provider_.acquire(gpu_);
    acquire_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    WGPUCommandEncoderDescriptor d = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    d.label = sv("vesmarin-frame");
    encoder_.reset(wgpuDeviceCreateCommandEncoder(gpu_.device.get(), &d));
    return target_;
}

std::optional<WGPUPassTimestampWrites> timestamp_writes(GpuTimer* timer, const char* label) {
    if (!timer) return std::nullopt;
    return timer->timestamp_writes(label);
}

}  // namespace vesmarin
