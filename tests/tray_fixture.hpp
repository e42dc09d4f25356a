// Shared by the rendering tests: one GPU for the test binary, small simulation buffers
// filled directly with contours drawn in pixel coordinates, and read-backs.
#pragma once

#include "tray_render.hpp"

#include "vesmarin/app.hpp"
#include "vesmarin/gpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace suvo::testing {

// Lets a test hand the tray renderer contours of its own making and read the results back on the
// CPU. A Scene collects polygons on the host, Tray::upload copies them into buffers laid out like
// the simulation's, Tray::raster records and submits the renderer's passes, and regions, cells and
// seeds fetch what those passes wrote. Upload and raster must name the same vertex store. The
// read-backs block until the GPU has delivered, so a test runs as plain sequential code.
inline constexpr uint32_t TEST_CAPACITY = 8192;  // vertices per store in the tests
// Neither Scene nor Tray checks these limits, so a scene must keep within both. A speck takes
// three vertices, so 2730 of them fill a vertex store long before the contours run out.
inline constexpr uint32_t TEST_CONTOURS = 4096;

// The test binary's one GPU: lavapipe here, the offscreen format Bgra8Unorm.
inline vesmarin::Gpu& shared_gpu() {
    static std::unique_ptr<vesmarin::Gpu> gpu = [] {
        vesmarin::AppConfig config;
        config.untagged_surface = true;
        auto made = vesmarin::create_gpu(nullptr, config);
        if (!made.gpu) std::fprintf(stderr, "no GPU for the tests: %s\n", made.error.c_str());
        return std::move(made.gpu);
    }();
    return *gpu;
}

// Collects GPU validation errors raised between construction and `take()`. (wgpu-native
// accepts only the validation and out-of-memory filters.)
class ErrorCatcher {
public:
    // Error scopes form a stack on the device, so each catcher needs exactly one take(), and
    // nested catchers must be taken in reverse order.
    explicit ErrorCatcher(vesmarin::Gpu& gpu) : gpu_(gpu) {
        wgpuDevicePushErrorScope(gpu_.device.get(), WGPUErrorFilter_Validation);
    }
    // Every error message caught, empty when there was none.
    std::string take() {
        std::string messages;
        // One pass for the one filter the constructor pushes; the numbers of pushes and pops have
        // to stay equal.
        for (int i = 0; i < 1; ++i) {
            struct Reply {
                bool done = false;
                std::string message;
            } reply;
            WGPUPopErrorScopeCallbackInfo info = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
            // In this mode the callback is delivered from wgpuInstanceProcessEvents, so the wait
            // below must keep calling it. Leaving the loop earlier would let the callback write
            // into a Reply that is gone.
            info.mode = WGPUCallbackMode_AllowProcessEvents;
            info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message, void* r, void*) {
                auto* reply = static_cast<Reply*>(r);
                reply->done = true;
                if (type != WGPUErrorType_NoError) reply->message = vesmarin::to_string(message);
            };
            info.userdata1 = &reply;
            wgpuDevicePopErrorScope(gpu_.device.get(), info);
            while (!reply.done) {
                wgpuDevicePoll(gpu_.device.get(), true, nullptr);
                wgpuInstanceProcessEvents(gpu_.instance.get());
            }
            messages += reply.message;
        }
        return messages;
    }

private:
    vesmarin::Gpu& gpu_;
};

// Copies through a staging buffer because WebGPU lets a MapRead buffer have no other usage than
// CopyDst, so a storage buffer cannot be mapped itself. The source needs CopySrc usage, and size
// must be a multiple of 4.
inline std::vector<uint8_t> read_buffer(vesmarin::Gpu& gpu, WGPUBuffer source, uint64_t size) {
    WGPUDevice device = gpu.device.get();
    auto staging = vesmarin::create_buffer(device, "readback", size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(device, &ed)};
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), source, 0, staging.get(), 0, size);
    WGPUCommandBufferDescriptor cd = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
    vesmarin::CommandBuffer commands{wgpuCommandEncoderFinish(encoder.get(), &cd)};
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu.queue.get(), 1, &raw);

    bool done = false;
    WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUMapAsyncStatus, WGPUStringView, void* flag, void*) { *static_cast<bool*>(flag) = true; };
    info.userdata1 = &done;
    wgpuBufferMapAsync(staging.get(), WGPUMapMode_Read, 0, size, info);
    while (!done) {
        wgpuDevicePoll(device, true, nullptr);
        wgpuInstanceProcessEvents(gpu.instance.get());
    }
    std::vector<uint8_t> bytes(size);
    const void* mapped = wgpuBufferGetConstMappedRange(staging.get(), 0, size);
    // The callback raises the flag whatever the status, so a failed map also ends the wait;
    // without a mapped range the bytes stay zero.
    if (mapped) std::memcpy(bytes.data(), mapped, size);
    wgpuBufferUnmap(staging.get());
    return bytes;
}

// Here count is in elements of T, not bytes. T must be trivially copyable, since the bytes are
// copied straight into it.
template <typename T>
std::vector<T> read_words(vesmarin::Gpu& gpu, WGPUBuffer source, uint64_t count) {
    auto bytes = read_buffer(gpu, source, count * sizeof(T));
    std::vector<T> words(count);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

// A 2D texture with 4-byte texels (r32uint or an 8-bit RGBA format), rows top to bottom.
inline std::vector<uint32_t> read_texels(vesmarin::Gpu& gpu, WGPUTexture texture, uint32_t width, uint32_t height) {
    WGPUDevice device = gpu.device.get();
    // Texture-to-buffer copies need rows aligned to 256 bytes: a width of 100 gives 400 bytes,
    // rounded up to 512, while 64 gives exactly 256.
    const uint32_t row_bytes = (width * 4 + 255) / 256 * 256;
    const uint64_t size = uint64_t(row_bytes) * height;
    // Not mappable itself: it takes the texture copy, and CopySrc lets read_buffer copy it on.
    auto staging = vesmarin::create_buffer(device, "readback", size, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(device, &ed)};
    WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    from.texture = texture;
    WGPUTexelCopyBufferInfo to = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    to.buffer = staging.get();
    to.layout.bytesPerRow = row_bytes;
    to.layout.rowsPerImage = height;
    WGPUExtent3D extent{width, height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &from, &to, &extent);
    WGPUCommandBufferDescriptor cd = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
    vesmarin::CommandBuffer commands{wgpuCommandEncoderFinish(encoder.get(), &cd)};
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu.queue.get(), 1, &raw);
    auto bytes = read_buffer(gpu, staging.get(), size);
    std::vector<uint32_t> texels(size_t(width) * height);
    // Drops the row padding. At width 100, row 3 starts at byte 1536 of the copy but at texel 300
    // of the result.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(texels.data() + size_t(y) * width, bytes.data() + size_t(y) * row_bytes, width * 4);
    return texels;
}

struct Point {
    double x, y;
};

// Contours as the simulation would leave them, drawn in pixel coordinates of a
// width x height frame (origin top-left, y down) and stored in world coordinates.
class Scene {
public:
    // The shorter side becomes one world unit, so an 800 x 500 frame spans -0.8 to 0.8 across and
    // -0.5 to 0.5 upwards.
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
            // A 10 px edge with longest 1.5 gives ceil(6.67) = 7 pieces of about 1.43 px. At least
            // one piece is kept, so an edge of no length still adds its starting corner.
            int pieces = std::max(1, static_cast<int>(std::ceil(length / longest)));
            // The edge's end is left out because the next edge starts with it; the last edge wraps
            // round to corner 0, which closes the ring without a doubled vertex.
            for (int k = 0; k < pieces; ++k) {
                double t = double(k) / pieces;
                Point p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
                // The third value is the arc length from the first corner in world units, and the
                // fourth ties the vertex to its contour's slot.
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
        // The huge limit turns splitting off, so the ring has exactly count vertices.
        return add(ring, parent, look, 1e9);
    }

    // A tiny triangle inside pixel (column, row): every segment touches only that pixel.
    uint32_t add_speck(uint32_t column, uint32_t row) {
        // For pixel (3, 5) the corners are (3.3, 5.7), (3.7, 5.7) and (3.5, 5.3), at least 0.3 px
        // from the pixel's borders.
        double x = column + 0.5, y = row + 0.5;
        return add({{x - 0.2, y + 0.2}, {x + 0.2, y + 0.2}, {x, y - 0.2}}, -1, 0, 1e9);
    }

    float world_x(double px) const { return static_cast<float>((px - width_ / 2.0) / scale_); }
    // Flips the axis, since pixels count downwards and world y points up: in a 500 px high, wider
    // frame, 125 becomes 0.25.
    float world_y(double py) const { return static_cast<float>((height_ / 2.0 - py) / scale_); }

    // Four 4-byte fields without padding. upload() copies these records as raw bytes, 16 to a
    // contour, so the layout must stay as the renderer reads it.
    struct ContourRecord {
        uint32_t start, count;
        int32_t parent;
        uint32_t look;
    };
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
        vertices_[0] = vesmarin::create_buffer(device, "vertices", 16ull * TEST_CAPACITY, usage);
        vertices_[1] = vesmarin::create_buffer(device, "vertices", 16ull * TEST_CAPACITY, usage);
        contours_ = vesmarin::create_buffer(device, "contours", 16ull * TEST_CONTOURS, usage);
        state_ = vesmarin::create_buffer(device, "state", 48, usage);
        renderer_ = std::make_unique<TrayRenderer>(gpu, std::array{vertices_[0].get(), vertices_[1].get()},
                                                   contours_.get(), state_.get(), TEST_CAPACITY);
    }

    TrayRenderer& renderer() { return *renderer_; }

    // Puts the scene's contours into vertex store `ping` and sets the counts.
    void upload(const Scene& scene, uint32_t ping = 0) {
        WGPUQueue queue = gpu_.queue.get();
        const auto& v = scene.vertices();
        const auto& c = scene.contours();
        // An empty scene skips the writes, since there is nothing to copy, but its zero counts
        // still go out below and so empty the tray.
        if (!v.empty()) wgpuQueueWriteBuffer(queue, vertices_[ping].get(), 0, v.data(), v.size() * 16);
        if (!c.empty()) wgpuQueueWriteBuffer(queue, contours_.get(), 0, c.data(), c.size() * 16);
        // Words 0 and 1 are the vertex and contour counts; the other ten become zero. Two specks
        // give 6, 2, 0 and so on. The 12 words match the 48 bytes of the state buffer.
        uint32_t state[12] = {static_cast<uint32_t>(v.size()), static_cast<uint32_t>(c.size())};
        wgpuQueueWriteBuffer(queue, state_.get(), 0, state, sizeof state);
    }

    // Overwrites the vertex count of "state" alone, as a simulation step would.
    void set_vertex_count(uint32_t count) {
        wgpuQueueWriteBuffer(gpu_.queue.get(), state_.get(), 0, &count, sizeof count);
    }

    // Runs the clears, the raster pass and the flood for vertex store `ping`.
    void raster(uint32_t ping = 0) {
        submit([&](WGPUCommandEncoder e) { renderer_->encode_raster(e, nullptr, ping); });
    }

    // Calls record with an open encoder, then finishes and submits it and waits on the device. The
    // callable must end any pass it begins, and must neither finish the encoder nor keep it.
    template <typename Record>
    void submit(Record record) {
        WGPUCommandEncoderDescriptor ed = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
        vesmarin::CommandEncoder encoder{wgpuDeviceCreateCommandEncoder(gpu_.device.get(), &ed)};
        record(encoder.get());
        WGPUCommandBufferDescriptor cd = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
        vesmarin::CommandBuffer commands{wgpuCommandEncoderFinish(encoder.get(), &cd)};
        WGPUCommandBuffer raw = commands.get();
        wgpuQueueSubmit(gpu_.queue.get(), 1, &raw);
        vesmarin::wait_idle(gpu_.device.get());
    }

    // The renderer must have created its targets before this or any read-back below is called, as
    // the result is dereferenced directly.
    const RasterTargets& targets() { return *renderer_->targets(); }
    std::vector<uint32_t> regions() {
        auto& t = targets();
        return read_words<uint32_t>(gpu_, t.regions.get(), uint64_t(t.width) * t.height);
    }
    std::vector<uint32_t> cells() {
        auto& t = targets();
        return read_words<uint32_t>(gpu_, t.cells.get(), uint64_t(t.width) * t.height * CELL_WORDS);
    }
    // Unlike regions and cells, the seeds are a texture, so they need the copy that removes row
    // padding.
    std::vector<uint32_t> seeds() {
        auto& t = targets();
        return read_texels(gpu_, t.seeds.get(), t.width, t.height);
    }

private:
    vesmarin::Gpu& gpu_;
    std::array<vesmarin::Buffer, 2> vertices_;
    vesmarin::Buffer contours_;
    vesmarin::Buffer state_;
    // Declared after the buffers whose raw handles it was given, so it is destroyed before them.
    std::unique_ptr<TrayRenderer> renderer_;
};

// Even-odd test of a point against a polygon (pixel coordinates), for expected regions.
inline bool inside_polygon(const std::vector<Point>& polygon, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point& a = polygon[i];
        const Point& b = polygon[j];
        // The first test is true only when the edge's ends lie on different sides of y, so a
        // horizontal edge never reaches the division, and a corner exactly at y is not counted
        // twice where the outline passes through. For the square from (0, 0) to (4, 4) and the
        // point (1, 2), only the edge at x = 4 lies to the right: one flip, so inside.
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

// Draws region numbers as text for failure messages, with 0 as a dot and anything above 9 as 9.
// The values 0, 1, 12, 0 at width 2 give the rows ".1" and "9.". The width must not be zero.
inline std::string region_picture(const std::vector<uint32_t>& regions, uint32_t width) {
    std::string text;
    for (size_t i = 0; i < regions.size(); ++i) {
        text += regions[i] == 0 ? '.' : static_cast<char>('0' + std::min<uint32_t>(regions[i], 9));
        if ((i + 1) % width == 0) text += '\n';
    }
    return text;
}

}  // namespace suvo::testing
