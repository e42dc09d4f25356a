// Shared by the rendering tests: small simulation buffers filled directly with contours
// drawn in pixel coordinates, with a renderer on them (the GPU and the read-backs are
// the shared ones of support/test_gpu.hpp).
#pragma once

#include "test_gpu.hpp"
#include "render/tray_renderer.hpp"

#include "vesmarin/gpu/gpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace testkit {

// The app's fixtures speak the app's types.
using namespace suvo;

inline constexpr uint32_t TEST_CAPACITY = 8192;  // vertices per store in the tests
inline constexpr uint32_t TEST_CONTOURS = 4096;

struct Point {
    double x, y;
};

// Contours as the simulation would leave them, drawn in pixel coordinates of a
// width x height frame (origin top-left, y down) and stored in world coordinates.
class Scene {
public:
    Scene(uint32_t width, uint32_t height) : width_(width), height_(height), scale_(std::min(width, height)) {}

    // Adds a closed polygon; edges longer than `longest` pixels are split evenly, as the
    // simulation's refinement keeps them. Returns the contour's slot.
    uint32_t add(const std::vector<Point>& corners, int32_t parent = -1, uint32_t look = 0, double longest = 1.5) {
        const uint32_t slot = static_cast<uint32_t>(contours_.size());
        const uint32_t start = static_cast<uint32_t>(vertices_.size());
        double arc = 0.0;
        for (size_t i = 0; i < corners.size(); ++i) {
            Point a = corners[i], b = corners[(i + 1) % corners.size()];
            double length = std::hypot(b.x - a.x, b.y - a.y);
            int pieces = std::max(1, static_cast<int>(std::ceil(length / longest)));
            for (int k = 0; k < pieces; ++k) {
                double t = double(k) / pieces;
                Point p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
                vertices_.push_back({world_x(p.x), world_y(p.y), static_cast<float>(arc / scale_), float(slot)});
                arc += length / pieces;
            }
        }
        contours_.push_back({start, static_cast<uint32_t>(vertices_.size()) - start, parent, look});
        return slot;
    }

    // A ring of `count` vertices around (cx, cy) with radius r, in pixels.
    uint32_t add_circle(double cx, double cy, double r, int count, int32_t parent = -1, uint32_t look = 0) {
        std::vector<Point> ring;
        for (int i = 0; i < count; ++i) {
            double a = 2.0 * M_PI * i / count;
            ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        return add(ring, parent, look, 1e9);
    }

    // A tiny triangle inside pixel (column, row): every segment touches only that pixel.
    uint32_t add_speck(uint32_t column, uint32_t row) {
        double x = column + 0.5, y = row + 0.5;
        return add({{x - 0.2, y + 0.2}, {x + 0.2, y + 0.2}, {x, y - 0.2}}, -1, 0, 1e9);
    }

    float world_x(double px) const { return static_cast<float>((px - width_ / 2.0) / scale_); }
    float world_y(double py) const { return static_cast<float>((height_ / 2.0 - py) / scale_); }

    const std::vector<std::array<float, 4>>& vertices() const { return vertices_; }
    const std::vector<ContourRecord>& contours() const { return contours_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    uint32_t width_, height_;
    double scale_;
    std::vector<std::array<float, 4>> vertices_;
    std::vector<ContourRecord> contours_;
};

// The simulation's buffers, small, with a renderer on them.
class Tray {
public:
    explicit Tray(vesmarin::Gpu& gpu) : gpu_(gpu) {
        const auto usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;
        WGPUDevice device = gpu.device.get();
        vertices_[0] = vesmarin::create_buffer(device, "vertices", sizeof(VertexRecord) * TEST_CAPACITY, usage);
        vertices_[1] = vesmarin::create_buffer(device, "vertices", sizeof(VertexRecord) * TEST_CAPACITY, usage);
        contours_ = vesmarin::create_buffer(device, "contours", sizeof(ContourRecord) * TEST_CONTOURS, usage);
        state_ = vesmarin::create_buffer(device, "state", sizeof(StateRecord), usage);
        renderer_ = std::make_unique<TrayRenderer>(gpu, std::array{vertices_[0].get(), vertices_[1].get()},
                                                   contours_.get(), state_.get(), TEST_CAPACITY);
    }

    TrayRenderer& renderer() { return *renderer_; }

    // Puts the scene's contours into vertex store `ping` and sets the counts.
    void upload(const Scene& scene, uint32_t ping = 0) {
        WGPUQueue queue = gpu_.queue.get();
        const auto& v = scene.vertices();
        const auto& c = scene.contours();
        if (!v.empty()) wgpuQueueWriteBuffer(queue, vertices_[ping].get(), 0, v.data(), v.size() * sizeof(VertexRecord));
        if (!c.empty()) wgpuQueueWriteBuffer(queue, contours_.get(), 0, c.data(), c.size() * sizeof(ContourRecord));
        StateRecord state;
        state.vertex_count = static_cast<uint32_t>(v.size());
        state.contour_count = static_cast<uint32_t>(c.size());
        wgpuQueueWriteBuffer(queue, state_.get(), 0, &state, sizeof state);
    }

    // Overwrites the vertex count of "state" alone, as a simulation step would.
    void set_vertex_count(uint32_t count) {
        wgpuQueueWriteBuffer(gpu_.queue.get(), state_.get(), 0, &count, sizeof count);
    }

    // Runs the clears, the raster pass and the flood for vertex store `ping`.
    void raster(uint32_t ping = 0) {
        submit([&](WGPUCommandEncoder e) { renderer_->encode_raster(e, nullptr, ping); });
    }

    template <typename Record>
    void submit(Record record) {
        submit_and_wait(gpu_, record);
    }

    const RasterTargets& targets() { return *renderer_->targets(); }
    std::vector<uint32_t> regions() {
        auto& t = targets();
        return read_buffer<uint32_t>(gpu_, t.regions.get(), 0, size_t(t.width) * t.height);
    }
    std::vector<uint32_t> cells() {
        auto& t = targets();
        return read_buffer<uint32_t>(gpu_, t.cells.get(), 0, size_t(t.width) * t.height * CELL_WORDS);
    }
    std::vector<uint32_t> seeds() {
        auto& t = targets();
        return read_texels(gpu_, t.seeds.get(), t.width, t.height);
    }

private:
    vesmarin::Gpu& gpu_;
    std::array<vesmarin::Buffer, 2> vertices_;
    vesmarin::Buffer contours_;
    vesmarin::Buffer state_;
    std::unique_ptr<TrayRenderer> renderer_;
};

// Even-odd test of a point against a polygon (pixel coordinates), for expected regions.
inline bool inside_polygon(const std::vector<Point>& polygon, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point& a = polygon[i];
        const Point& b = polygon[j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

inline std::string region_picture(const std::vector<uint32_t>& regions, uint32_t width) {
    std::string text;
    for (size_t i = 0; i < regions.size(); ++i) {
        text += regions[i] == 0 ? '.' : static_cast<char>('0' + std::min<uint32_t>(regions[i], 9));
        if ((i + 1) % width == 0) text += '\n';
    }
    return text;
}

}  // namespace testkit
