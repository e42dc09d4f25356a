// Helpers of the simulation's GPU tests: one engine per suite on the test program's GPU
// (support/test_gpu.hpp, which also reads buffers back), and writing buffers directly.
#pragma once

#include "simulation/marbling.hpp"
#include "test_gpu.hpp"

#include "vesmarin/run/app.hpp"
#include "vesmarin/gpu/gpu.hpp"
#include "vesmarin/gpu/wgpu.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <numbers>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace testkit {

// The app's fixtures speak the app's types.
using namespace suvo;

// n points evenly around a circle, counter-clockwise from angle 0.
inline std::vector<Vec2> circle(Vec2 centre, double radius, uint32_t n) {
    std::vector<Vec2> points;
    for (uint32_t i = 0; i < n; ++i) {
        const double theta = 2.0 * std::numbers::pi * i / n;
        points.push_back({centre.x + radius * std::cos(theta), centre.y + radius * std::sin(theta)});
    }
    return points;
}


template <typename T>
void write_buffer(vesmarin::Gpu& gpu, WGPUBuffer buffer, uint64_t offset, std::span<const T> values) {
    wgpuQueueWriteBuffer(gpu.queue.get(), buffer, offset, values.data(), values.size_bytes());
}

template <typename T>
void write_value(vesmarin::Gpu& gpu, WGPUBuffer buffer, uint64_t offset, const T& value) {
    wgpuQueueWriteBuffer(gpu.queue.get(), buffer, offset, &value, sizeof(T));
}

inline StateRecord read_state(vesmarin::Gpu& gpu, Marbling& m) { return read_buffer<StateRecord>(gpu, m.state(), 0, 1)[0]; }

// A suite that shares one engine (about 300 MB of buffers) on the test program's GPU.
class EngineSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        engine_ = std::make_unique<Marbling>(test_gpu());
        if (!engine_->error().empty()) setup_error_ = engine_->error();
    }
    static void TearDownTestSuite() { engine_.reset(); }
    void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

    static vesmarin::Gpu& gpu() { return test_gpu(); }
    static Marbling& engine() { return *engine_; }

    static inline std::unique_ptr<Marbling> engine_;
    static inline std::string setup_error_;
};

}  // namespace testkit
