// Helpers of the simulation's GPU tests: one GPU context and one engine per suite, and
// reading buffers back (which the program itself never does).
#pragma once

#include "marbling.hpp"

#include "vesmarin/app.hpp"
#include "vesmarin/gpu.hpp"
#include "vesmarin/wgpu.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <numbers>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace suvo::testing {

// n points evenly around a circle, counter-clockwise from angle 0.
inline std::vector<Vec2> circle(Vec2 centre, double radius, uint32_t n) {
    std::vector<Vec2> points;
    for (uint32_t i = 0; i < n; ++i) {
        // The product starts with a double, so the division by n isn't an integer one. The last
        // point stops one step short of the full turn and the first isn't repeated: n = 4 gives 0,
        // 90, 180 and 270 degrees.
        const double theta = 2.0 * std::numbers::pi * i / n;
        points.push_back({centre.x + radius * std::cos(theta), centre.y + radius * std::sin(theta)});
    }
    return points;
}


inline std::unique_ptr<vesmarin::Gpu> make_test_gpu(std::string& error) {
    vesmarin::AppConfig config;
    config.untagged_surface = true;
    auto made = vesmarin::create_gpu(nullptr, config);
    error = made.error;
    return std::move(made.gpu);
}

// Copies the range into a staging buffer, maps that and blocks until the reply comes. T has to be
// trivially copyable, `buffer` needs CopySrc usage, and `offset` must be a multiple of 4.
template <typename T>
std::vector<T> read_buffer(vesmarin::Gpu& gpu, WGPUBuffer buffer, uint64_t offset, size_t count) {
    // WebGPU copies whole 4-byte words: three 2-byte values are 6 bytes and become 8. The source
    // must hold the rounded range.
    const uint64_t bytes = (uint64_t{count} * sizeof(T) + 3) & ~uint64_t{3};
    std::vector<T> out(count);
    if (count == 0) return out;
    vesmarin::Buffer staging =
        vesmarin::create_buffer(gpu.device.get(), "readback", bytes, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    WGPUCommandEncoderDescriptor d = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu.device.get(), &d)};
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), buffer, offset, staging.get(), 0, bytes);
    vesmarin::CommandBuffer commands{wgpuCommandEncoderFinish(encoder.get(), nullptr)};
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu.queue.get(), 1, &raw);

    // Lives on this stack frame while the callback holds its address, so the function must not
    // return before `done` is set.
    struct Reply {
        bool done = false;
        bool ok = false;
    } reply;
    WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* r, void*) {
        static_cast<Reply*>(r)->done = true;
        static_cast<Reply*>(r)->ok = status == WGPUMapAsyncStatus_Success;
    };
    info.userdata1 = &reply;
    wgpuBufferMapAsync(staging.get(), WGPUMapMode_Read, 0, bytes, info);
    while (!reply.done) {
        wgpuDevicePoll(gpu.device.get(), true, nullptr);
        wgpuInstanceProcessEvents(gpu.instance.get());
    }
    // `out` was sized at the start, so a failed mapping still returns `count` zeroed values.
    if (!reply.ok) {
        ADD_FAILURE() << "a buffer could not be read back";
        return out;
    }
    const void* mapped = wgpuBufferGetConstMappedRange(staging.get(), 0, bytes);
    // Copies the bytes of the values, not the rounded size, which could run past the end of `out`.
    std::memcpy(out.data(), mapped, count * sizeof(T));
    wgpuBufferUnmap(staging.get());
    return out;
}

// T can't be deduced from a vector through the span, so such callers name it:
// write_buffer<float>(...). The offset and the byte size must be multiples of 4.
template <typename T>
void write_buffer(vesmarin::Gpu& gpu, WGPUBuffer buffer, uint64_t offset, std::span<const T> values) {
    wgpuQueueWriteBuffer(gpu.queue.get(), buffer, offset, values.data(), values.size_bytes());
}

template <typename T>
void write_value(vesmarin::Gpu& gpu, WGPUBuffer buffer, uint64_t offset, const T& value) {
    wgpuQueueWriteBuffer(gpu.queue.get(), buffer, offset, &value, sizeof(T));
}

inline StateRecord read_state(vesmarin::Gpu& gpu, Marbling& m) { return read_buffer<StateRecord>(gpu, m.state(), 0, 1)[0]; }

// A suite that shares one GPU context and one engine (about 300 MB of buffers).
class EngineSuite : public ::testing::Test {
protected:
    // A failure is only noted here; SetUp then fails each test with the reason.
    static void SetUpTestSuite() {
        std::string error;
        gpu_ = make_test_gpu(error);
        if (!gpu_) {
            setup_error_ = "no GPU: " + error;
            return;
        }
        engine_ = std::make_unique<Marbling>(*gpu_);
        if (!engine_->error().empty()) setup_error_ = engine_->error();
    }
    static void TearDownTestSuite() {
        // The engine was built on the GPU context, so it goes first.
        engine_.reset();
        gpu_.reset();
    }
    // A failed assertion here skips the test body, so gpu() and engine() aren't reached with null
    // pointers.
    void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

    static vesmarin::Gpu& gpu() { return *gpu_; }
    static Marbling& engine() { return *engine_; }

    // Static because gtest makes a new fixture object for each test. What one test leaves in the
    // engine is there for the next.
    static inline std::unique_ptr<vesmarin::Gpu> gpu_;
    static inline std::unique_ptr<Marbling> engine_;
    static inline std::string setup_error_;
};

}  // namespace suvo::testing
